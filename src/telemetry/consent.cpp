#include "telemetry/consent.hpp"

#include <cstdint>
#include <fstream>
#include <sstream>

#include "lib/json_utf8.hpp"
#include "platform/known_folders.hpp"
#include "platform/private_file.hpp"

namespace tavilund {
namespace {

bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = json::detail::utf8_sequence_length(text, i);
    if (len == 0) len = 1;
    const std::uint32_t c =
        len == 1 ? static_cast<unsigned char>(text[i]) : json::detail::utf8_decode(text, i, len);
    if (!is_unicode_space(c)) {
      if (begin == text.size()) begin = i;
      end = i + len;
    }
    i += len;
  }
  if (begin == text.size()) return {};
  return std::string(text.substr(begin, end - begin));
}

std::optional<std::filesystem::path> telemetry_consent_path() {
  auto roaming = roaming_app_data_folder();
  if (!roaming) return {};
  return *roaming / "tavilund" / "telemetry.txt";
}

std::string read_telemetry_consent() {
  auto path = telemetry_consent_path();
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return {};
  const std::string text = std::move(buffer).str();
  if (!json::detail::utf8_valid(text)) return {};
  return trim_unicode_space(text);
}

const std::string& release_name() {
  static const std::string name = std::string("tavilund") + "@" + "1.1.3";
  return name;
}

Status<std::string> write_telemetry_consent(std::string_view value) {
  if (value != "on" && value != "off") return err(std::string("invalid consent value"));
  auto path = telemetry_consent_path();
  if (!path) return err(std::string("no config dir"));
  auto made = create_folders(path->parent_path(), 0700);
  if (!made.ok()) return err(made.error().description);
  auto written = replace_file_contents(*path, value, 0644);
  if (!written.ok()) return err(written.error().description);
  return kOk;
}

}  // namespace tavilund
