// What a command answers: the JSON of its result, or one error (its text,
// kind and fields: commands/command_error.hpp), and the conversion of an
// operation's result into that answer.
//
// A result is either a value built with nlohmann (CommandJson) or JSON text
// an operation wrote itself with the project's writer (RawJson). Ready text
// is sent on to the page and the headless host as it is, never parsed again;
// both kinds are written by append_to() in the compact layout.
//
// Thread-safety: plain values and functions without state.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/command_error.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"

namespace tavilund {

// The JSON keeps its keys in insertion order: records are answered with the
// key order they are stored and documented with.
using CommandJson = nlohmann::ordered_json;

// Compact JSON text written whole by lib/json_writer.hpp (valid by its
// construction: every string escaped, every object and array closed).
struct RawJson {
  std::string text;
};

// A command's result as JSON (null for none).
class CommandAnswer {
 public:
  CommandAnswer(CommandJson value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
  CommandAnswer(RawJson text) : v_(std::move(text)) {}        // NOLINT: implicit on purpose

  // Appends the answer's compact JSON text to `out`: ready text as it is, a
  // value as json::write() writes it.
  void append_to(std::string& out) const;
  // The answer's compact JSON text.
  std::string dump() const;
  // The answer as a value (ready text is parsed, keeping its key order).
  CommandJson to_json() const;

  friend bool operator==(const CommandAnswer& a, const CommandJson& b) { return a.to_json() == b; }

 private:
  std::variant<CommandJson, RawJson> v_;
};

// A command's outcome: its answer, or one error. Built from a CommandJson, a
// RawJson or err(e) of anything a CommandError is built from (a text, an
// AppError, …).
class [[nodiscard]] CommandResult : public Result<CommandAnswer, CommandError> {
 public:
  using Base = Result<CommandAnswer, CommandError>;
  CommandResult(CommandAnswer answer) : Base(std::move(answer)) {}             // NOLINT: implicit
  CommandResult(CommandJson value) : Base(CommandAnswer(std::move(value))) {}  // NOLINT
  CommandResult(RawJson text) : Base(CommandAnswer(std::move(text))) {}        // NOLINT
  template <typename F>
  requires std::is_constructible_v<CommandError, F> CommandResult(Err<F> e)
      : Base(std::move(e)) {}  // NOLINT: implicit
};

// "IO error: background task failed", kind internal: the answer of a command
// or facility handler that threw, or whose task could not be started.
CommandError background_failure();

// A command's result as an answer: the value as JSON (Unit: null), or the
// error with its display text and kind (a std::string error: kind message).
template <typename T, typename E>
CommandResult to_answer(Result<T, E> r) {
  if (!r.ok()) return err(CommandError(std::move(r).error()));
  if constexpr (std::is_same_v<T, Unit>) {
    return CommandJson(nullptr);
  } else {
    return CommandJson(std::move(r).value());
  }
}

}  // namespace tavilund
