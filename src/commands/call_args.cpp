#include "commands/call_args.hpp"

#include "crypto/secret_text.hpp"

namespace tavilund {

namespace {

// Call trees are as deep as the reader lets them be (lib/json_document.hpp).
void wipe_strings(nlohmann::json& v) noexcept {
  if (v.is_string()) {
    wipe_text(v.get_ref<std::string&>());
  } else if (v.is_structured()) {
    for (auto& child : v) wipe_strings(child);
  }
}

}  // namespace

void CallArgs::wipe() noexcept { wipe_strings(object); }

CallArgs& CallArgs::operator=(const CallArgs& other) {
  if (this != &other) {
    wipe();
    object = other.object;
    refused = other.refused;
  }
  return *this;
}

CallArgs& CallArgs::operator=(CallArgs&& other) noexcept {
  if (this != &other) {
    wipe();
    object = std::move(other.object);
    refused = std::move(other.refused);
  }
  return *this;
}

}  // namespace tavilund
