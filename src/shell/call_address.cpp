/*
 * Accepts a call's address only when both parts have the expected form, testing the token before
 * the number.
 */
#include "shell/call_address.hpp"

#include <string_view>

namespace tavilund {
namespace {

constexpr std::size_t kTokenDigits = 32;
constexpr std::uint64_t kLargestId = (std::uint64_t{1} << 53) - 1;

bool is_token(std::string_view text) {
  return text.size() == kTokenDigits &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

Result<CallAddress, std::string> read_call_address(const nlohmann::json& message) {
  auto page = message.find("page");
  if (page == message.end() || !page->is_string() ||
      !is_token(page->get_ref<const std::string&>())) {
    return err(std::string("\"page\" must be the page's token"));
  }
  auto id = message.find("id");
  // A JavaScript number with no fraction may arrive as either integer kind.
  const bool whole = id != message.end() && (id->is_number_unsigned() || id->is_number_integer());
  // The first test keeps get() away from values that are no integers. The signed test then stops
  // -1, which read as unsigned would wrap to a huge number; 2^53 passes it and fails the upper
  // bound.
  if (!whole || id->get<std::int64_t>() < 1 || id->get<std::uint64_t>() > kLargestId) {
    return err(std::string("\"id\" must be the call's number"));
  }
  return CallAddress{page->get<std::string>(), id->get<std::uint64_t>()};
}

}  // namespace tavilund
