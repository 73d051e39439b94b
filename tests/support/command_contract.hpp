// The command contract as the tests read it: src/commands/command_contract.json,
// every command the page can call with its argument keys, their types and an
// example value each, the events each one sends, and every event the page
// listens to.
//
// Thread-safety: load_command_contract() reads the file once; the result is
// shared read-only.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace tavilund::testing {

struct ContractArg {
  std::string key;
  std::string type;  // "string", "integer", "boolean", a record name; "[]" after it for a list
  bool optional = false;
  nlohmann::json example;
};

struct ContractCommand {
  std::string name;
  std::string host;  // "core" or "shell"
  std::vector<ContractArg> args;
  std::vector<std::string> sends;   // the events the command sends while it runs
  std::vector<std::string> errors;  // the kinds of error it answers, besides any call's

  // The argument object of every key with its example value.
  nlohmann::json example_args() const;
};

// The described commands in the file's order, or why the file could not be
// read ($TAVILUND_SOURCE_DIR's copy when set, else the one beside this source).
const Result<std::vector<ContractCommand>, std::string>& load_command_contract();

struct ContractEvent {
  std::string name;
  std::string host;     // "core" or "shell"
  std::string payload;  // the page's TypeScript type of the payload
};

// The described events in the file's order, or why the file could not be read.
const Result<std::vector<ContractEvent>, std::string>& load_contract_events();

// One kind of error an answer can carry, and the fields it names.
struct ContractErrorKind {
  std::string name;
  std::vector<std::string> fields;
};

struct ContractErrors {
  std::vector<ContractErrorKind> kinds;  // in the file's order
  std::vector<std::string> any_call;     // the kinds any call may answer
};

// The described error kinds, or why the file could not be read.
const Result<ContractErrors, std::string>& load_contract_errors();

// Whether `value` is of the JSON kind that `type` describes (for a record:
// an object; for a list: an array whose elements are of the kind).
bool is_of_type(const nlohmann::json& value, const std::string& type);

// A JSON value that no reader of `type` accepts.
nlohmann::json value_of_another_type(const std::string& type);

}  // namespace tavilund::testing
