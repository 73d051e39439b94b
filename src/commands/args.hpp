// Reading a call's arguments. Args::get<T>(key) reads the key's value with
// T's codec from lib/json_reader.hpp (std::string, bool, integers,
// std::optional<T>, vectors, records with their own codec via get(key,
// codec)). A missing key fails with "command NAME missing required key KEY";
// a value of the wrong type with the reader's reason; both as "invalid args
// `KEY` for command `NAME`: REASON". For a std::optional<T> a missing key or
// null is none. Only the first failure is kept; later reads then return
// default values and the body never runs. The Args keeps the keys asked for
// (keys_read()), so the command contract's test can hold each command's reads
// against the keys it describes.
//
// Thread-safety: an Args belongs to one call on one thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/call_args.hpp"
#include "commands/call_errors.hpp"
#include "lib/json_reader.hpp"

namespace tavilund {

namespace detail {
template <typename X>
struct IsOptional : std::false_type {};
template <typename X>
struct IsOptional<std::optional<X>> : std::true_type {};
}  // namespace detail

// Reads a call's arguments by key, keeping the first failure.
class Args {
 public:
  // `args` must outlive the Args; a value that is not an object has no keys.
  Args(std::string_view command, const CallArgs& args)
      : command_(command), object_(args.object), refused_(args.refused) {}

  // The argument `key` read with T's default codec. Returns the value, or T{}
  // after recording the failure (also when an earlier read failed).
  template <typename T>
  requires json::HasDefaultCodec<T> T get(std::string_view key) {
    return get(key, json::CodecFor<T>::get());
  }

  // The argument `key` read with `codec` (e.g. a record's Record<T>).
  template <json::CodecType C>
  typename C::value_type get(std::string_view key, const C& codec) {
    using V = typename C::value_type;
    static_assert(std::is_default_constructible_v<V>);
    keys_read_.emplace_back(key);
    if (error_) return V{};
    if (auto refusal = refused_.find(key); refusal != refused_.end()) {
      fail(key, refusal->second);
      return V{};
    }
    const nlohmann::json* value = find(key);
    if (value == nullptr) {
      if constexpr (detail::IsOptional<V>::value) {
        return V{};
      } else {
        fail(key, missing_key_reason(command_, key));
        return V{};
      }
    }
    auto r = json::read_arg(*value, codec);
    if (!r.ok()) {
      fail(key, r.error());
      return V{};
    }
    return std::move(r).value();
  }

  bool ok() const { return !error_.has_value(); }
  // The full argument error text of the first failure; only when !ok().
  const std::string& error() const { return *error_; }
  // Every key asked for so far, in the order asked, failed reads included.
  const std::vector<std::string>& keys_read() const { return keys_read_; }

 private:
  const nlohmann::json* find(std::string_view key) const;
  void fail(std::string_view key, std::string_view reason);

  std::string command_;
  const nlohmann::json& object_;
  const std::map<std::string, std::string, std::less<>>& refused_;
  std::optional<std::string> error_;
  std::vector<std::string> keys_read_;
};

}  // namespace tavilund
