// The string members of the arguments a page's call carries.
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace tavilund {

// The string `object[key]`, or `fallback` where it is absent or not a string.
inline std::string text_member(const nlohmann::json& object, const char* key,
                               std::string fallback = {}) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

}  // namespace tavilund
