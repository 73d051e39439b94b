// What a command answers: the JSON of its result, or one error text, and the
// conversion of an operation's result into that answer.
//
// Thread-safety: functions without state.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/errors.hpp"
#include "lib/result.hpp"

namespace tavilund {

// A command's outcome: its result as JSON (null for none), or one error text.
// The JSON keeps its keys in insertion order: records are answered with the
// key order they are stored and documented with.
using CommandJson = nlohmann::ordered_json;
using CommandResult = Result<CommandJson, std::string>;

// A command's result as an answer: the value as JSON (Unit: null), or the
// error's display text (a std::string error passes unchanged).
template <typename T, typename E>
CommandResult to_answer(Result<T, E> r) {
  if (!r.ok()) {
    if constexpr (std::is_same_v<E, std::string>) {
      return err(std::move(r).error());
    } else {
      return err(display(r.error()));
    }
  }
  if constexpr (std::is_same_v<T, Unit>) {
    return CommandJson(nullptr);
  } else {
    return CommandJson(std::move(r).value());
  }
}

// An answer from JSON text an operation wrote itself, keeping its key order.
// Text that does not parse (never expected: our writers emit valid JSON)
// answers "IO error: background task failed".
CommandResult json_text_answer(const std::string& text);

}  // namespace tavilund
