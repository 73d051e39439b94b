#include "lib/json_sax.hpp"

#include <algorithm>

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

ReadError syntax_error(std::string_view text, std::size_t position, const std::string& last_token,
                       std::string_view what) {
  const bool at_end = position > text.size();
  const auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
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
  if (has("number overflow")) return positioned(text, position, "number out of range");
  if (has("; expected end of input")) return positioned(text, token, "trailing characters");
  if (at_end) {
    if (has("invalid string")) return positioned(text, position, "EOF while parsing a string");
    if (has("while parsing object separator") || has("while parsing object -") ||
        has("while parsing object key")) {
      return positioned(text, position, "EOF while parsing an object");
    }
    if (has("while parsing array")) return positioned(text, position, "EOF while parsing a list");
    return positioned(text, position, "EOF while parsing a value");
  }
  if (has("control character")) {
    return positioned(text, position,
                      "control character (\\u0000-\\u001F) found while parsing a string");
  }
  if (has("ill-formed UTF-8")) {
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
  }
  if (has("surrogate U+DC00")) {
    return positioned(text, position, "lone leading surrogate in hex escape");
  }
  if (has("surrogate U+D800")) {
    const bool second_escape =
        position >= 6 && text[position - 6] == '\\' && text[position - 5] == 'u';
    return positioned(
        text, position,
        second_escape ? "lone leading surrogate in hex escape" : "unexpected end of hex escape");
  }
  if (has("4 hex digits")) {
    // The four characters after "\\u" are read before they are judged.
    const std::size_t escape = text.rfind("\\u", position - 1);
    return positioned(text, escape + 6, "invalid escape");
  }
  if (has("invalid string")) return positioned(text, position, "invalid escape");
  if (has("invalid number")) return positioned(text, position, "invalid number");
  if (has("number literal") && token >= 2 && is_digit(text[token - 2])) {
    // A number right after a digit: the one before was a lone leading zero.
    return positioned(text, token, "invalid number");
  }
  if (has("invalid literal") && broken_literal(text, position)) {
    return positioned(text, position, "expected ident");
  }
  if (has("while parsing object key")) {
    return positioned(text, token, refused == '}' ? "trailing comma" : "key must be a string");
  }
  if (has("while parsing object separator")) return positioned(text, token, "expected `:`");
  if (has("while parsing array")) return positioned(text, token, "expected `,` or `]`");
  if (has("while parsing object -")) return positioned(text, token, "expected `,` or `}`");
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
