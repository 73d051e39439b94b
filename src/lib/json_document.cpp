#include "lib/json_document.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

namespace tavilund::json {
namespace {

constexpr std::size_t kMaxDepth = 127;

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

ReadError positioned(std::string_view text, std::size_t offset, std::string message) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return ReadError{std::move(message), lines + 1, offset - line_start};
}

class DocumentBuilder {
 public:
  DocumentBuilder(std::string_view text, const char* const* at, Document& out)
      : text_(text), at_(at), out_(out) {}

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(std::int64_t v) { return put(v); }
  bool number_unsigned(std::uint64_t v) { return put(v); }
  bool number_float(double v, const std::string&) { return put(v); }
  bool string(std::string& s) { return put(std::move(s)); }
  bool binary(nlohmann::json::binary_t&) { return true; }  // text holds no binary values

  bool start_object(std::size_t) { return open(nlohmann::json::object()); }
  bool start_array(std::size_t) { return open(nlohmann::json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (skipping_ != 0) return true;
    nlohmann::json& object = *open_.back().value;
    if (object.contains(k)) {
      std::vector<std::string> path = path_to_here();
      path.push_back(k);
      out_.repeats.push_back(std::move(path));
      skip_next_ = true;
      return true;
    }
    open_.back().key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::json::exception& ex) {
    error_ = syntax_error(text_, position, last_token, ex.what());
    return false;
  }

  std::optional<ReadError> take_error() { return std::move(error_); }

  // After the parser accepted the text: nlohmann ends the input at a NUL
  // byte, which is no white space here.
  std::optional<ReadError> check_rest() const {
    std::size_t i = std::min(last_end_, text_.size());
    while (i < text_.size() &&
           (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r')) {
      ++i;
    }
    if (i < text_.size()) return positioned(text_, i + 1, "trailing characters");
    return std::nullopt;
  }

 private:
  struct Open {
    nlohmann::json* value;
    std::string key;  // for an object: the key of the value that comes next
  };

  std::size_t consumed() const { return static_cast<std::size_t>(*at_ - text_.data()); }

  std::vector<std::string> path_to_here() const {
    std::vector<std::string> path;
    for (std::size_t i = 1; i < open_.size(); ++i) {
      const Open& parent = open_[i - 1];
      path.push_back(parent.value->is_object() ? parent.key
                                               : std::to_string(parent.value->size() - 1));
    }
    return path;
  }

  // The slot of the next value (inside the innermost open container).
  nlohmann::json* slot() {
    if (open_.empty()) return &out_.value;
    Open& top = open_.back();
    if (top.value->is_array()) {
      top.value->push_back(nullptr);
      return &top.value->back();
    }
    return &(*top.value)[top.key];
  }

  template <typename V>
  bool put(V&& v) {
    last_end_ = consumed();
    if (skipping_ != 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    *slot() = nlohmann::json(std::forward<V>(v));
    return true;
  }

  bool open(nlohmann::json empty) {
    if (++depth_ > kMaxDepth) {
      error_ = positioned(text_, consumed(), "recursion limit exceeded");
      return false;
    }
    if (skipping_ != 0 || skip_next_) {
      skip_next_ = false;
      ++skipping_;
      return true;
    }
    nlohmann::json* s = slot();
    *s = std::move(empty);
    open_.push_back({s, {}});
    return true;
  }

  bool close() {
    --depth_;
    last_end_ = consumed();
    if (skipping_ != 0) {
      --skipping_;
      return true;
    }
    open_.pop_back();
    return true;
  }

  static ReadError syntax_error(std::string_view text, std::size_t position,
                                const std::string& last_token, std::string_view what);

  std::string_view text_;
  const char* const* at_;
  Document& out_;
  std::vector<Open> open_;
  std::size_t depth_ = 0;
  std::size_t skipping_ = 0;  // depth inside a repeated key's value, which is dropped
  bool skip_next_ = false;    // the next value belongs to a repeated key
  std::size_t last_end_ = 0;
  std::optional<ReadError> error_;
};

ReadError DocumentBuilder::syntax_error(std::string_view text, std::size_t position,
                                        const std::string& last_token, std::string_view what) {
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
  if (has("number overflow")) return positioned(text, position, "number out of range");
  if (has("expected end of input")) return positioned(text, token, "trailing characters");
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
  if (has("ill-formed UTF-8")) return positioned(text, position, "invalid unicode code point");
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
  if (has("invalid string")) return positioned(text, position, "invalid escape");
  if (has("invalid number")) return positioned(text, position, "invalid number");
  if (has("invalid literal") && last_token.size() > 1) {
    return positioned(text, position, "expected ident");
  }
  if (has("while parsing object key")) {
    return positioned(text, token, last_token == "}" ? "trailing comma" : "key must be a string");
  }
  if (has("while parsing object separator")) return positioned(text, token, "expected `:`");
  if (has("while parsing array")) return positioned(text, token, "expected `,` or `]`");
  if (has("while parsing object -")) return positioned(text, token, "expected `,` or `}`");
  if (last_token == "]" && token >= 2) {
    // A "]" where a value was expected: after a comma it is a trailing comma.
    std::size_t i = token - 2;
    while (i > 0 && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) --i;
    if (text[i] == ',') return positioned(text, token, "trailing comma");
  }
  return positioned(text, token, "expected value");
}

}  // namespace

ReadResult<Document> read_document(std::string_view text) {
  if (!text.empty() && static_cast<std::uint8_t>(text[0]) == 0xEF) {
    // nlohmann skips a byte order mark; a JSON text here never starts with one.
    return err(positioned(text, 1, "expected value"));
  }
  Document out;
  const char* at = text.data();
  DocumentBuilder builder(text, &at, out);
  const bool ok =
      nlohmann::json::sax_parse(CountingIterator(&at, nullptr),
                                CountingIterator(nullptr, text.data() + text.size()), &builder);
  if (auto e = builder.take_error()) return err(std::move(*e));
  if (!ok) return err(positioned(text, text.size(), "EOF while parsing a value"));
  if (auto e = builder.check_rest()) return err(std::move(*e));
  return out;
}

}  // namespace tavilund::json
