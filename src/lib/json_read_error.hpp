// What a failed read of a record answers: the reader's message and, for text
// input, where reading stopped. Worded and placed as lib/json_reader.hpp says.
//
// Thread-safety: a plain value.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "lib/result.hpp"

namespace tavilund::json {

// A read failure: the reader's message and, for text input, where reading
// stopped (line 0: no position).
struct ReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // message, plus " at line L column C" when the error has a position.
  std::string text() const;

  // Unpositioned errors in the reader's wording; the decoder adds the position.
  static ReadError custom(std::string message) { return {std::move(message)}; }
  static ReadError missing_field(std::string_view name);    // "missing field `name`"
  static ReadError duplicate_field(std::string_view name);  // "duplicate field `name`"
  // "invalid length N, expected <expecting>"
  static ReadError invalid_length(std::size_t length, std::string_view expecting);
  // "unknown variant `v`, expected `a` or `b`" / "expected one of `a`, `b`, `c`"
  static ReadError unknown_variant(std::string_view variant,
                                   std::span<const std::string_view> expected);

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <typename T>
using ReadResult = Result<T, ReadError>;
using ReadStatus = Status<ReadError>;

}  // namespace tavilund::json
