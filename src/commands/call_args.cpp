#include "commands/call_args.hpp"

#include "crypto/secret_text.hpp"

namespace tavilund {

namespace {

// Call trees are as deep as the reader lets them be (lib/json_document.hpp).
// Only nlohmann's accessors that cannot throw: it runs in a destructor.
void wipe_strings(nlohmann::json& v) noexcept {
  if (auto* text = v.get_ptr<nlohmann::json::string_t*>()) {
    wipe_text(*text);
  } else if (auto* object = v.get_ptr<nlohmann::json::object_t*>()) {
    for (auto& [key, child] : *object) wipe_strings(child);
  } else if (auto* array = v.get_ptr<nlohmann::json::array_t*>()) {
    for (auto& child : *array) wipe_strings(child);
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
