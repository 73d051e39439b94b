// A call's argument object, which may carry secrets.
//
// Thread-safety: a CallArgs is a value; copies are independent.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace tavilund {

// A call's arguments: the argument object, and the refusals of arguments whose
// value the channel could not take as sent: an argument key given twice, or a
// key repeated somewhere inside its value. Reading such an argument fails with
// its reason ("duplicate field `bucket`"); an argument that the command does
// not read is ignored like any unknown key.
//
// Arguments may be secrets (a passphrase, a secret key): every string value
// in the tree (not the keys, which are names) is wiped when the CallArgs goes
// or is assigned over, in every copy (a task's body holds one); a move leaves
// nothing behind.
struct CallArgs {
  CallArgs(nlohmann::json args = nlohmann::json::object(),  // NOLINT: implicit on purpose
           std::map<std::string, std::string, std::less<>> refused_args = {})
      : object(std::move(args)), refused(std::move(refused_args)) {}
  CallArgs(const nlohmann::ordered_json& args)  // NOLINT: implicit on purpose
      : object(args) {}
  ~CallArgs() { wipe(); }
  CallArgs(const CallArgs&) = default;
  CallArgs(CallArgs&&) noexcept = default;  // the source is left null
  CallArgs& operator=(const CallArgs& other);
  CallArgs& operator=(CallArgs&& other) noexcept;

  // Overwrites every string value in `object` with zeros and empties it.
  void wipe() noexcept;

  nlohmann::json object;
  std::map<std::string, std::string, std::less<>> refused;  // key -> reason
};

}  // namespace tavilund
