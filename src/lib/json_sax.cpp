#include "lib/json_sax.hpp"

#include <algorithm>
#include <optional>

#include "lib/utf8.hpp"

namespace tavilund::json::sax {

namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the refused byte ends a word that begins like "true", "false" or
// "null" (rather than being a byte that begins no value).
bool broken_literal(std::string_view text, std::size_t position) {
  std::size_t start = position - 1;
  while (start > 0 && text[start - 1] >= 'a' && text[start - 1] <= 'z') --start;
  return text[start] == 't' || text[start] == 'f' || text[start] == 'n';
}

}  // namespace

ReadError positioned(std::string_view text, std::size_t offset, std::string message) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return ReadError{std::move(message), lines + 1, offset - line_start};
}

namespace detail {

std::optional<ReadError> check_start(std::string_view text) {
  // nlohmann skips a byte order mark; a JSON text here never starts with one.
  if (!text.empty() && static_cast<std::uint8_t>(text[0]) == 0xEF) {
    return positioned(text, 1, "expected value");
  }
  return std::nullopt;
}

std::optional<ReadError> check_rest(std::string_view text, std::size_t value_end) {
  std::size_t i = std::min(value_end, text.size());
  while (i < text.size() && is_white_space(text[i])) ++i;
  if (i < text.size()) return positioned(text, i + 1, "trailing characters");
  return std::nullopt;
}

std::size_t token_start(std::string_view text, std::size_t from) {
  std::size_t i = std::min(from, text.size());
  while (i < text.size() && (is_white_space(text[i]) || text[i] == ',' || text[i] == ':')) ++i;
  return i;
}

namespace {

using Last = ParserState::Last;
using Inside = ParserState::Inside;

// What the parser expected where it stopped.
enum class Expected { Value, Key, Colon, CommaOrBrace, CommaOrBracket, EndOfText };

std::size_t skip_white_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_white_space(text[i])) ++i;
  return i;
}

struct Stop {
  Expected expected;
  std::size_t token;  // where the refused token begins
};

// After the last event the parser reads the separator that may follow it,
// then the token it refused.
Stop stop_of(std::string_view text, const ParserState& state) {
  std::size_t i = skip_white_space(text, state.last_end);
  const auto then = [&](char separator, Expected after, Expected otherwise) {
    if (i < text.size() && text[i] == separator) return Stop{after, skip_white_space(text, i + 1)};
    return Stop{otherwise, i};
  };
  switch (state.last) {
    case Last::Nothing:
    case Last::OpenArray:
      return {Expected::Value, i};
    case Last::OpenObject:
      return {Expected::Key, i};
    case Last::Key:
      return then(':', Expected::Value, Expected::Colon);
    case Last::Value:
      switch (state.inside) {
        case Inside::Nothing:
          return {Expected::EndOfText, i};
        case Inside::Object:
          return then(',', Expected::Key, Expected::CommaOrBrace);
        case Inside::Array:
          return then(',', Expected::Value, Expected::CommaOrBracket);
      }
  }
  return {Expected::Value, i};
}

// What is wrong with the token that begins at `at`, as the lexer judges it.
enum class Fault {
  None,              // a whole token (or the end of the text)
  Unterminated,      // a string the text ends in
  ControlCharacter,  // a string with a raw byte below 0x20
  IllFormedUtf8,     // a string with bytes that are not UTF-8
  BadHexEscape,      // "\u" not followed by four hex digits
  LoneTrailing,      // "\uDC00".."\uDFFF" with no leading surrogate before it
  LoneLeading,       // "\uD800".."\uDBFF" with no trailing surrogate after it
  BadEscape,         // a backslash before any other character
  Number,            // a number cut short ("-", "1.", "1e")
  Literal,           // a word that is not true, false or null, or a byte that begins no token
};

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code point of the four hex digits at `at`, or none.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    if (!is_hex(c)) return std::nullopt;
    const unsigned d = is_digit(c)              ? static_cast<unsigned>(c - '0')
                       : (c >= 'a' && c <= 'f') ? static_cast<unsigned>(c - 'a' + 10)
                                                : static_cast<unsigned>(c - 'A' + 10);
    v = v * 16 + d;
  }
  return v;
}

Fault string_fault(std::string_view text, std::size_t open_quote) {
  std::size_t i = open_quote + 1;
  while (true) {
    if (i >= text.size()) return Fault::Unterminated;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return Fault::None;
    if (c == '\\') {
      if (i + 1 >= text.size()) return Fault::Unterminated;
      switch (text[i + 1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          i += 2;
          continue;
        case 'u':
          break;
        default:
          return Fault::BadEscape;
      }
      const auto first = hex4(text, i + 2);
      if (!first) return Fault::BadHexEscape;
      i += 6;
      if (*first >= 0xDC00 && *first <= 0xDFFF) return Fault::LoneTrailing;
      if (*first >= 0xD800 && *first <= 0xDBFF) {
        if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != 'u')
          return Fault::LoneLeading;
        const auto second = hex4(text, i + 2);
        if (!second) return Fault::BadHexEscape;
        if (*second < 0xDC00 || *second > 0xDFFF) return Fault::LoneLeading;
        i += 6;
      }
      continue;
    }
    if (c < 0x20) return Fault::ControlCharacter;
    if (c < 0x80) {
      ++i;
      continue;
    }
    const utf8::Step step = utf8::decode(text, i);
    if (step.length == 0) return Fault::IllFormedUtf8;
    i += step.length;
  }
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
Fault number_fault(std::string_view text, std::size_t at) {
  std::size_t i = at;
  const auto digit_at = [&](std::size_t j) { return j < text.size() && is_digit(text[j]); };
  const auto digits = [&] {
    while (digit_at(i)) ++i;
  };
  if (text[i] == '-') ++i;
  if (!digit_at(i)) return Fault::Number;
  if (text[i] == '0') {
    ++i;
  } else {
    digits();
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digit_at(i)) return Fault::Number;
    digits();
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digit_at(i)) return Fault::Number;
  }
  return Fault::None;
}

Fault token_fault(std::string_view text, std::size_t at) {
  if (at >= text.size()) return Fault::None;
  const char c = text[at];
  if (c == '"') return string_fault(text, at);
  if (c == '-' || is_digit(c)) return number_fault(text, at);
  for (std::string_view literal : {"true", "false", "null"}) {
    if (c == literal[0]) return text.substr(at).starts_with(literal) ? Fault::None : Fault::Literal;
  }
  if (std::string_view("{}[]:,").find(c) != std::string_view::npos || c == '\0') return Fault::None;
  return Fault::Literal;
}

bool in_string(Fault f) {
  switch (f) {
    case Fault::Unterminated:
    case Fault::ControlCharacter:
    case Fault::IllFormedUtf8:
    case Fault::BadHexEscape:
    case Fault::LoneTrailing:
    case Fault::LoneLeading:
    case Fault::BadEscape:
      return true;
    case Fault::None:
    case Fault::Number:
    case Fault::Literal:
      return false;
  }
  return false;
}

}  // namespace

ReadError syntax_error(std::string_view text, std::size_t position, const std::string& last_token,
                       int error_id, const ParserState& state) {
  const bool at_end = position > text.size();
  // Where the token that the parser refused begins, plus one (that byte counts
  // as read). The lexer's token text restarts only at strings and numbers.
  std::size_t token = std::min(position, text.size());
  if (!at_end && position >= 1 && position <= text.size()) {
    const std::string_view read = text.substr(0, position);
    const char last = read.back();
    if (last == '"' || (last >= '0' && last <= '9')) {
      token = position >= last_token.size() ? position - last_token.size() + 1 : 1;
    } else {
      for (std::string_view literal : {"true", "false", "null"}) {
        if (read.ends_with(literal)) token = position - literal.size() + 1;
      }
    }
  }
  const char refused = position >= 1 && position <= text.size() ? text[position - 1] : '\0';
  const Stop stop = stop_of(text, state);
  const Fault fault = token_fault(text, stop.token);
  const bool in_object = stop.expected == Expected::Key || stop.expected == Expected::Colon ||
                         stop.expected == Expected::CommaOrBrace;

  if (error_id == kNumberOverflowId) return positioned(text, position, "number out of range");
  if (stop.expected == Expected::EndOfText) return positioned(text, token, "trailing characters");
  if (at_end) {
    if (in_string(fault)) return positioned(text, position, "EOF while parsing a string");
    if (in_object) return positioned(text, position, "EOF while parsing an object");
    if (stop.expected == Expected::CommaOrBracket) {
      return positioned(text, position, "EOF while parsing a list");
    }
    return positioned(text, position, "EOF while parsing a value");
  }
  switch (fault) {
    case Fault::ControlCharacter:
      return positioned(text, position,
                        "control character (\\u0000-\\u001F) found while parsing a string");
    case Fault::IllFormedUtf8:
      // A string's UTF-8 counts as checked once the string is read: the error
      // stands after its closing quote.
      for (std::size_t i = position - 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
          ++i;
        } else if (text[i] == '"') {
          return positioned(text, i + 1, "invalid unicode code point");
        }
      }
      return positioned(text, text.size(), "EOF while parsing a string");
    case Fault::LoneTrailing:
      return positioned(text, position, "lone leading surrogate in hex escape");
    case Fault::LoneLeading: {
      const bool second_escape =
          position >= 6 && text[position - 6] == '\\' && text[position - 5] == 'u';
      return positioned(
          text, position,
          second_escape ? "lone leading surrogate in hex escape" : "unexpected end of hex escape");
    }
    case Fault::BadHexEscape: {
      // The four characters after "\\u" are read before they are judged.
      const std::size_t escape = text.rfind("\\u", position - 1);
      return positioned(text, escape + 6, "invalid escape");
    }
    case Fault::Unterminated:
    case Fault::BadEscape:
      return positioned(text, position, "invalid escape");
    case Fault::Number:
      return positioned(text, position, "invalid number");
    case Fault::None:
    case Fault::Literal:
      break;
  }
  const bool number_token =
      stop.token < text.size() && (text[stop.token] == '-' || is_digit(text[stop.token]));
  if (fault == Fault::None && number_token && token >= 2 && is_digit(text[token - 2])) {
    // A number right after a digit: the one before was a lone leading zero.
    return positioned(text, token, "invalid number");
  }
  if (fault == Fault::Literal && broken_literal(text, position)) {
    return positioned(text, position, "expected ident");
  }
  switch (stop.expected) {
    case Expected::Key:
      return positioned(text, token, refused == '}' ? "trailing comma" : "key must be a string");
    case Expected::Colon:
      return positioned(text, token, "expected `:`");
    case Expected::CommaOrBracket:
      return positioned(text, token, "expected `,` or `]`");
    case Expected::CommaOrBrace:
      return positioned(text, token, "expected `,` or `}`");
    case Expected::Value:
    case Expected::EndOfText:
      break;
  }
  if (refused == ']' && token >= 2) {
    // A "]" where a value was expected: after a comma it is a trailing comma.
    std::size_t i = token - 2;
    while (i > 0 && is_white_space(text[i])) --i;
    if (text[i] == ',') return positioned(text, token, "trailing comma");
  }
  return positioned(text, token, "expected value");
}

}  // namespace detail

}  // namespace tavilund::json::sax
