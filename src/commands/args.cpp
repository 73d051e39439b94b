/*
 * Looks up keys for the typed reads and keeps only the first failure's text, which makes later
 * reads return defaults.
 */
#include "commands/args.hpp"

namespace tavilund {

const nlohmann::json* Args::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  const auto it = object_.find(std::string(key));
  if (it == object_.end()) return nullptr;
  return &*it;
}

void Args::fail(std::string_view key, std::string_view reason) {
  if (!error_) error_ = argument_error_text(command_, key, reason);
}

}  // namespace tavilund
