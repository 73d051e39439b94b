// One command call read from its JSON text: the headless host's request lines
// and the page's messages. The text goes through the project's reader
// (lib/json_document.hpp): nesting is limited, and no object anywhere in a
// call may hold a key twice.
//
//   a repeated top-level key          refuses the whole call
//   a repeated argument key, or a     refuses that argument: reading it gives
//   key repeated inside an argument   "duplicate field `KEY`" (the repeated key)
//
// A call may carry secrets. The reader copies each string into the call's
// tree and zeroes its own buffers behind it (lib/json_reader.hpp says what the
// parser keeps that cannot be reached); the text itself is the caller's to
// wipe.
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/call_args.hpp"
#include "lib/result.hpp"

namespace tavilund {

inline constexpr std::string_view kNotAnObjectText = "expected an object";

// Why a text is no call: its kind, and the reason as text.
struct CallTextError {
  enum class Kind {
    NotAnObject,  // valid JSON, but no object (reason: kNotAnObjectText)
    Refused,      // not JSON, or an object that is no call
  };
  Kind kind = Kind::Refused;
  std::string reason;
};

struct CallText {
  nlohmann::json message;  // the top-level object, without "args"
  CallArgs args;           // "args"; an empty object when it is missing or null
  // The exact text of "id" when it is a number ("8e0", "18446744073709551616"),
  // for an answer that echoes it; empty otherwise.
  std::string id_text;
};

// Returns the call, or why the text is none (the reason without a prefix):
//   Refused: the reader's text ("recursion limit exceeded at line 1 column 140", ...)
//   NotAnObject: kNotAnObjectText
//   Refused: "duplicate field `KEY`" (a top-level key given twice)
//   Refused: "\"args\" must be an object"
Result<CallText, CallTextError> read_call_text(std::string_view text);

}  // namespace tavilund
