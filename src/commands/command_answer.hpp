// What a command answers: the JSON of its result, or one error text, and the
// conversion of an operation's result into that answer.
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

// A command's outcome: its answer, or one error text. Built from a
// CommandJson, a RawJson or err(text).
class [[nodiscard]] CommandResult : public Result<CommandAnswer, std::string> {
 public:
  using Base = Result<CommandAnswer, std::string>;
  CommandResult(CommandAnswer answer) : Base(std::move(answer)) {}             // NOLINT: implicit
  CommandResult(CommandJson value) : Base(CommandAnswer(std::move(value))) {}  // NOLINT
  CommandResult(RawJson text) : Base(CommandAnswer(std::move(text))) {}        // NOLINT
  template <typename F>
  requires std::is_constructible_v<std::string, F> CommandResult(Err<F> e)
      : Base(std::move(e)) {}  // NOLINT: implicit
};

// "IO error: background task failed": the answer of a command or facility
// handler that threw, or whose task could not be started.
std::string background_failure_text();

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

}  // namespace tavilund
