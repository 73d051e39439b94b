// JSON text read through nlohmann's SAX parser, with what every reader here
// adds to it: positions (" at line L column C") from byte offsets, nesting
// limited to 127 arrays/objects ("recursion limit exceeded"), no byte order
// mark, nothing but white space (space, tab, CR, LF) after the value, and
// syntax errors in the readers' wording ("expected value", "EOF while parsing
// an object", "trailing characters", "invalid unicode code point", ...).
//
// A sink gets each event with `end`, the byte offset just past its token:
//   null(end), boolean(b, end), number_unsigned(u, end),
//   number_integer(i, end) (negative integers, and 0 for "-0"),
//   number_float(d, end), string(s, end), key(s, end) (copy what you keep of
//   s: it is zeroed once the sink returns),
//   start_object(end), end_object(end), start_array(end), end_array(end).
// Events stop at the first error, which parse() then returns.
//
// Positions: line is 1-based; column counts the bytes of that line up to and
// including the byte where reading stopped (0 when it stopped at the line's
// start).
//
// Secrets (texts may hold passphrases and keys): the string handed to
// string() and key() is the lexer's own buffer, which it reuses for every
// string; once the sink has returned it is zeroed. After the first string it
// is made as big as the text (up to kTokenReserve), so it never grows again
// and never leaves a smaller copy behind in freed memory; only a first string
// longer than 15 bytes, or one longer than kTokenReserve, can. What the code
// cannot reach: nlohmann's lexer also copies the raw bytes of each token into
// a second buffer of its own (for its error texts), restarted at every token
// and freed unwiped when the reading ends, so what later, shorter tokens did
// not overwrite of a long one stays in freed memory until the heap reuses it;
// and when reading stops inside a string, that string stays in the lexer's
// buffers and is quoted in the text of the parser's error (which the reader
// does not pass on).
//
// Thread-safety: pure functions; a sink is used by the calling thread only.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <sodium.h>
#include <nlohmann/json.hpp>

#include "lib/json_reader.hpp"

namespace tavilund::json::sax {

inline constexpr std::size_t kMaxDepth = 127;

// `message` at the place where reading stopped after `offset` bytes.
ReadError positioned(std::string_view text, std::size_t offset, std::string message);

// The lexer's string buffer is made this big (or as big as the text): a
// string up to this length never makes it grow.
inline constexpr std::size_t kTokenReserve = std::size_t{64} << 10;

namespace detail {

// Where the parser stood when it refused a token, as the events so far show
// it: the last event and the innermost open array or object.
struct ParserState {
  enum class Last : std::uint8_t { Nothing, OpenObject, OpenArray, Key, Value };
  enum class Inside : std::uint8_t { Nothing, Object, Array };
  Last last = Last::Nothing;
  Inside inside = Inside::Nothing;
  std::size_t last_end = 0;  // just past the last event's token
};

// nlohmann's error ids: a syntax error, and a number too large for a double.
inline constexpr int kSyntaxErrorId = 101;
inline constexpr int kNumberOverflowId = 406;

// The reader's wording of an error nlohmann's parser reported (its id) after
// reading `position` bytes; `last_token` is the lexer's text of the refused
// token. The wording comes from the error id, the parser's state and the bytes
// of the text, never from nlohmann's message.
ReadError syntax_error(std::string_view text, std::size_t position, const std::string& last_token,
                       int error_id, const ParserState& state);

// What the text holds that nlohmann would read but a JSON text here may not:
// a byte order mark before the value, anything after it (nlohmann stops at a
// NUL byte).
std::optional<ReadError> check_start(std::string_view text);
std::optional<ReadError> check_rest(std::string_view text, std::size_t value_end);

// Where the token after offset `from` (the end of the previous one) begins:
// past white space and the separators "," and ":".
std::size_t token_start(std::string_view text, std::size_t from);

// The parser reads through this iterator, so the number of bytes it has
// consumed is known at every event (nlohmann reports positions only with
// errors).
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char** at, const char* fixed) : at_(at), fixed_(fixed) {}
  reference operator*() const { return **at_; }
  CountingIterator& operator++() {
    ++*at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*at_;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.where() == b.where();
  }

 private:
  const char* where() const { return at_ != nullptr ? *at_ : fixed_; }
  const char** at_;    // the shared reading position; null for the end iterator
  const char* fixed_;  // the end iterator's position
};

// With kPositions false the sink gets 0 for every `end` and an error is only
// noted, not worded.
template <typename Sink, bool kPositions = true>
class Adapter {
 public:
  Adapter(std::string_view text, const char* const* at, Sink& sink)
      : text_(text), at_(at), sink_(sink) {}

  bool null() {
    sink_.null(mark(Last::Value));
    return true;
  }
  bool boolean(bool b) {
    sink_.boolean(b, mark(Last::Value));
    return true;
  }
  bool number_integer(std::int64_t v) {
    sink_.number_integer(v, mark_number());
    return true;
  }
  bool number_unsigned(std::uint64_t v) {
    sink_.number_unsigned(v, mark_number());
    return true;
  }
  bool number_float(double v, const std::string&) {
    sink_.number_float(v, mark_number());
    return true;
  }
  bool string(std::string& s) {
    sink_.string(s, mark(Last::Value));
    wipe_token(s);
    return true;
  }
  bool binary(nlohmann::json::binary_t&) { return true; }  // text holds no binary values
  bool key(std::string& k) {
    sink_.key(k, mark(Last::Key));
    wipe_token(k);
    return true;
  }
  bool start_object(std::size_t) {
    if (!deeper(true)) return false;
    sink_.start_object(mark(Last::OpenObject));
    return true;
  }
  bool start_array(std::size_t) {
    if (!deeper(false)) return false;
    sink_.start_array(mark(Last::OpenArray));
    return true;
  }
  bool end_object() {
    --depth_;
    sink_.end_object(mark(Last::Value));
    return true;
  }
  bool end_array() {
    --depth_;
    sink_.end_array(mark(Last::Value));
    return true;
  }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::json::exception& ex) {
    if constexpr (kPositions) {
      ParserState state;
      state.last = last_;
      state.last_end = last_end_;
      if (depth_ != 0) {
        state.inside = objects_[depth_] ? ParserState::Inside::Object : ParserState::Inside::Array;
      }
      error_ = syntax_error(text_, position, last_token, ex.id, state);
    } else {
      failed_ = true;
    }
    return false;
  }

  std::optional<ReadError> finish(bool parsed) {
    if (error_) return std::move(error_);
    if (!parsed) return positioned(text_, text_.size(), "EOF while parsing a value");
    return check_rest(text_, last_end_);
  }
  bool failed() const { return failed_; }

 private:
  using Last = ParserState::Last;

  std::size_t consumed() const { return static_cast<std::size_t>(*at_ - text_.data()); }
  std::size_t mark(Last last) {
    if constexpr (!kPositions) return 0;
    last_ = last;
    return last_end_ = consumed();
  }
  // The lexer has read one byte past a number unless the text ended there.
  std::size_t mark_number() {
    if constexpr (!kPositions) return 0;
    std::size_t end = consumed();
    const bool at_text_end =
        end == text_.size() && end > 0 && text_[end - 1] >= '0' && text_[end - 1] <= '9';
    if (!at_text_end) --end;
    last_ = Last::Value;
    return last_end_ = end;
  }
  // `s` is the lexer's own buffer; the sink has copied what it needs.
  void wipe_token(std::string& s) {
    sodium_memzero(s.data(), s.size());
    s.clear();
    if (!sized_) {
      sized_ = true;
      s.reserve(std::min(text_.size(), kTokenReserve));
    }
  }
  bool deeper(bool object) {
    if (++depth_ <= kMaxDepth) {
      if constexpr (kPositions) objects_[depth_] = object;
      return true;
    }
    if constexpr (kPositions) {
      error_ = positioned(text_, consumed(), "recursion limit exceeded");
    } else {
      failed_ = true;
    }
    return false;
  }

  std::string_view text_;
  const char* const* at_;
  Sink& sink_;
  std::size_t depth_ = 0;
  std::size_t last_end_ = 0;
  Last last_ = Last::Nothing;
  std::bitset<kMaxDepth + 1> objects_;  // by depth: an object (else an array) is open there
  std::optional<ReadError> error_;
  bool failed_ = false;
  bool sized_ = false;  // the lexer's string buffer has been made big enough
};

}  // namespace detail

// The unpositioned reading, which every sound record text goes through, is
// flattened: nlohmann's lexer reads a byte through several small calls that
// the compiler would otherwise keep out of line, which makes the parser half
// as fast. The positioned one, which places a record text's fault and reads
// the page's small command texts, is not: a flattened copy of the parser takes
// minutes to compile at -O2.

// Reads `text` into `sink`; answers the first error, or none.
template <typename Sink>
std::optional<ReadError> parse(std::string_view text, Sink& sink) {
  if (auto e = detail::check_start(text)) return e;
  const char* at = text.data();
  detail::Adapter<Sink> adapter(text, &at, sink);
  const bool parsed = nlohmann::json::sax_parse(
      detail::CountingIterator(&at, nullptr),
      detail::CountingIterator(nullptr, text.data() + text.size()), &adapter);
  return adapter.finish(parsed);
}

// Reads `text` into `sink` as parse() does but with 0 for every `end`, which
// lets the parser read the bytes directly: for a first reading that only needs
// to know whether the text is sound. Answers false at the first fault (parse()
// then words it and gives its position).
template <typename Sink>
[[gnu::flatten]] bool parse_unpositioned(std::string_view text, Sink& sink) {
  // nlohmann ends the text at a NUL byte; whatever follows one is judged by
  // parse().
  if (text.empty() || detail::check_start(text) ||
      std::memchr(text.data(), '\0', text.size()) != nullptr) {
    return false;
  }
  detail::Adapter<Sink, false> adapter(text, nullptr, sink);
  const bool parsed = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &adapter);
  return parsed && !adapter.failed();
}

}  // namespace tavilund::json::sax
