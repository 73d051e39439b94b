#include "lib/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "lib/debug_text.hpp"
#include "lib/utf8.hpp"

namespace tavilund::json {

namespace {

// The reader's syntax messages.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Arrays and objects may nest 127 deep; the 128th level fails.
constexpr int kRecursionLimitDepth = 128;

// A number as the text reader produces it: non-negative integers are
// unsigned, negative ones signed, everything else (fractions, exponents,
// integers beyond 64 bits, "-0") a double.
struct Number {
  enum class Kind { Unsigned, Signed, Float } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Signed:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float:
      return "floating point `" + format_float(n.f) + "`";
  }
  return {};
}

std::string invalid_type_text(std::string_view found, std::string_view expecting) {
  std::string s = "invalid type: ";
  s += found;
  s += ", expected ";
  s += expecting;
  return s;
}

std::string invalid_value_text(std::string_view found, std::string_view expecting) {
  std::string s = "invalid value: ";
  s += found;
  s += ", expected ";
  s += expecting;
  return s;
}

// The unsigned/signed range checks shared by both decoders. Returns the error
// message, or none when the number fits.
std::optional<std::string> check_unsigned(const Number& n, std::uint64_t max,
                                          std::string_view expecting, std::uint64_t& out) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= max) {
        out = n.u;
        return std::nullopt;
      }
      return invalid_value_text(describe(n), expecting);
    case Number::Kind::Signed:
      return invalid_value_text(describe(n), expecting);
    case Number::Kind::Float:
      return invalid_type_text(describe(n), expecting);
  }
  return std::nullopt;
}

std::optional<std::string> check_signed(const Number& n, std::int64_t min, std::int64_t max,
                                        std::string_view expecting, std::int64_t& out) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= static_cast<std::uint64_t>(max)) {
        out = static_cast<std::int64_t>(n.u);
        return std::nullopt;
      }
      return invalid_value_text(describe(n), expecting);
    case Number::Kind::Signed:
      if (n.i >= min && n.i <= max) {
        out = n.i;
        return std::nullopt;
      }
      return invalid_value_text(describe(n), expecting);
    case Number::Kind::Float:
      return invalid_type_text(describe(n), expecting);
  }
  return std::nullopt;
}

std::optional<std::size_t> find_variant(std::span<const std::string_view> names,
                                        std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// Text decoder: a pull reader over the bytes of one JSON text.

class TextDecoder final : public Decoder {
 public:
  explicit TextDecoder(std::string_view text) : s_(text) {}

  // After the top-level value: only white space may follow.
  ReadStatus finish() {
    if (parse_ws() != kEnd) return err(peek_error(kTrailingCharacters));
    return kOk;
  }

  ReadResult<std::string> read_string(std::string_view expecting) override {
    const int p = parse_ws();
    if (p == kEnd) return err(peek_error(kEofValue));
    if (p != '"') return err(peek_invalid_type(expecting));
    ++i_;
    return parse_str();
  }

  ReadResult<bool> read_bool(std::string_view expecting) override {
    const int p = parse_ws();
    if (p == kEnd) return err(peek_error(kEofValue));
    if (p == 't') {
      ++i_;
      TAVI_TRY_VOID(parse_ident("rue"));
      return true;
    }
    if (p == 'f') {
      ++i_;
      TAVI_TRY_VOID(parse_ident("alse"));
      return false;
    }
    return err(peek_invalid_type(expecting));
  }

  ReadResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expecting) override {
    TAVI_TRY(Number n, read_number(expecting));
    std::uint64_t out = 0;
    if (auto e = check_unsigned(n, max, expecting, out)) return err(error_here(*e));
    return out;
  }

  ReadResult<std::int64_t> read_signed(std::int64_t min, std::int64_t max,
                                       std::string_view expecting) override {
    TAVI_TRY(Number n, read_number(expecting));
    std::int64_t out = 0;
    if (auto e = check_signed(n, min, max, expecting, out)) return err(error_here(*e));
    return out;
  }

  ReadResult<bool> take_null() override {
    if (parse_ws() != 'n') return false;
    ++i_;
    TAVI_TRY_VOID(parse_ident("ull"));
    return true;
  }

  ReadStatus skip() override;

  ReadStatus read_seq(std::string_view expecting, SeqBody body) override {
    const int p = parse_ws();
    if (p == kEnd) return err(peek_error(kEofValue));
    if (p != '[') return err(peek_invalid_type(expecting));
    return seq_value(body);
  }

  ReadStatus read_map(std::string_view expecting, MapBody body) override {
    const int p = parse_ws();
    if (p == kEnd) return err(peek_error(kEofValue));
    if (p != '{') return err(peek_invalid_type(expecting));
    return map_value(body);
  }

  ReadStatus read_record(std::string_view expecting, SeqBody on_array, MapBody on_object) override {
    const int p = parse_ws();
    if (p == kEnd) return err(peek_error(kEofValue));
    if (p == '[') return seq_value(on_array);
    if (p == '{') return map_value(on_object);
    return err(peek_invalid_type(expecting));
  }

  ReadResult<std::size_t> read_unit_variant(std::span<const std::string_view> names) override {
    const int p = parse_ws();
    if (p == kEnd) return err(peek_error(kEofValue));
    if (p == '"') return variant_name(names);
    if (p != '{') return err(peek_error(kExpectedValue));
    // The enumeration form: {"name": null}.
    if (--depth_ == 0) return err(peek_error(kRecursionLimit));
    ++i_;
    TAVI_TRY(std::size_t index, variant_name(names));
    TAVI_TRY_VOID(parse_colon());
    const int q = parse_ws();
    if (q == kEnd) return err(peek_error(kEofValue));
    if (q != 'n') return err(peek_invalid_type("unit"));
    ++i_;
    TAVI_TRY_VOID(parse_ident("ull"));
    ++depth_;
    const int c = parse_ws();
    if (c == '}') {
      ++i_;
      return index;
    }
    return err(error_here(c == kEnd ? kEofObject : kExpectedValue));
  }

  ReadError locate(ReadError error) const override {
    if (error.line != 0) return error;
    return error_at(i_, std::move(error.message));
  }

 private:
  static constexpr int kEnd = -1;

  class Seq final : public SeqAccess {
   public:
    explicit Seq(TextDecoder& d) : d_(d) {}
    ReadResult<bool> next() override {
      const int p = d_.parse_ws();
      if (p == kEnd) return err(d_.peek_error(kEofList));
      if (p == ']') return false;
      if (first_) {
        first_ = false;
        return true;
      }
      if (p != ',') return err(d_.peek_error(kExpectedListCommaOrEnd));
      ++d_.i_;
      const int q = d_.parse_ws();
      if (q == ']') return err(d_.peek_error(kTrailingComma));
      if (q == kEnd) return err(d_.peek_error(kEofValue));
      return true;
    }

   private:
    TextDecoder& d_;
    bool first_ = true;
  };

  class Map final : public MapAccess {
   public:
    explicit Map(TextDecoder& d) : d_(d) {}
    ReadResult<std::optional<std::string>> next_key() override {
      int p = d_.parse_ws();
      if (p == '}') return std::optional<std::string>{};
      if (p == kEnd) return err(d_.peek_error(kEofObject));
      if (p == ',' && !first_) {
        ++d_.i_;
        p = d_.parse_ws();
      } else if (first_) {
        first_ = false;
      } else {
        return err(d_.peek_error(kExpectedObjectCommaOrEnd));
      }
      if (p == '"') {
        ++d_.i_;
        TAVI_TRY(std::string key, d_.parse_str());
        return std::optional<std::string>{std::move(key)};
      }
      if (p == '}') return err(d_.peek_error(kTrailingComma));
      if (p == kEnd) return err(d_.peek_error(kEofValue));
      return err(d_.peek_error(kKeyMustBeString));
    }
    ReadStatus value() override { return d_.parse_colon(); }

   private:
    TextDecoder& d_;
    bool first_ = true;
  };

  int peek() const { return i_ < s_.size() ? static_cast<std::uint8_t>(s_[i_]) : kEnd; }

  int parse_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++i_;
    }
    return peek();
  }

  ReadError error_at(std::size_t index, std::string message) const {
    const std::string_view before = s_.substr(0, index);
    const std::size_t nl = before.rfind('\n');
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    const auto lines = static_cast<std::size_t>(
        std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    return ReadError{std::move(message), lines + 1, index - line_start};
  }
  // Reading stopped after the last consumed byte.
  ReadError error_here(std::string_view message) const {
    return error_at(i_, std::string(message));
  }
  // Reading stopped at the byte it looked at (counted as read).
  ReadError peek_error(std::string_view message) const {
    return error_at(std::min(s_.size(), i_ + 1), std::string(message));
  }

  ReadStatus parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ == s_.size()) return err(error_here(kEofValue));
      const char c = s_[i_++];
      if (c != expected) return err(error_here(kExpectedIdent));
    }
    return kOk;
  }

  ReadStatus parse_colon() {
    const int p = parse_ws();
    if (p == ':') {
      ++i_;
      return kOk;
    }
    return err(peek_error(p == kEnd ? kEofObject : kExpectedColon));
  }

  // The value at hand is not of the wanted kind: reads it and describes it
  // ("invalid type: string \"x\", expected u64"), or reports why it is no value.
  ReadError peek_invalid_type(std::string_view expecting) {
    std::string found;
    switch (peek()) {
      case 'n':
        ++i_;
        if (auto r = parse_ident("ull"); !r.ok()) return std::move(r).error();
        found = "null";
        break;
      case 't':
        ++i_;
        if (auto r = parse_ident("rue"); !r.ok()) return std::move(r).error();
        found = "boolean `true`";
        break;
      case 'f':
        ++i_;
        if (auto r = parse_ident("alse"); !r.ok()) return std::move(r).error();
        found = "boolean `false`";
        break;
      case '-': {
        const std::size_t start = i_++;
        auto r = parse_integer(false, start);
        if (!r.ok()) return std::move(r).error();
        found = describe(r.value());
        break;
      }
      case '"': {
        ++i_;
        auto r = parse_str();
        if (!r.ok()) return std::move(r).error();
        found = "string " + debug_quoted(r.value());
        break;
      }
      case '[':
        found = "sequence";
        break;
      case '{':
        found = "map";
        break;
      default:
        if (is_digit(peek())) {
          auto r = parse_integer(true, i_);
          if (!r.ok()) return std::move(r).error();
          found = describe(r.value());
          break;
        }
        return peek_error(kExpectedValue);
    }
    return error_here(invalid_type_text(found, expecting));
  }

  ReadResult<Number> read_number(std::string_view expecting) {
    const int p = parse_ws();
    if (p == kEnd) return err(peek_error(kEofValue));
    if (p == '-') {
      const std::size_t start = i_++;
      return parse_integer(false, start);
    }
    if (is_digit(p)) return parse_integer(true, i_);
    return err(peek_invalid_type(expecting));
  }

  // A number whose sign (if any) has been consumed; `start` is where its text
  // begins.
  ReadResult<Number> parse_integer(bool positive, std::size_t start) {
    if (i_ == s_.size()) return err(error_here(kEofValue));
    const char first = s_[i_++];
    std::uint64_t significand = 0;
    bool is_float = false;
    bool nonzero = false;
    if (first == '0') {
      if (is_digit(peek())) return err(peek_error(kInvalidNumber));
    } else if (is_digit(first)) {
      significand = static_cast<std::uint64_t>(first - '0');
      nonzero = true;
      while (is_digit(peek())) {
        const auto digit = static_cast<std::uint64_t>(peek() - '0');
        if (significand > (UINT64_MAX - digit) / 10) {
          // Beyond 64 bits: the rest of the integer part makes it a double.
          is_float = true;
          while (is_digit(peek())) ++i_;
          break;
        }
        significand = significand * 10 + digit;
        ++i_;
      }
    } else {
      return err(error_here(kInvalidNumber));
    }
    if (peek() == '.') {
      is_float = true;
      ++i_;
      bool any = false;
      while (is_digit(peek())) {
        if (peek() != '0') nonzero = true;
        ++i_;
        any = true;
      }
      if (!any) return err(peek_error(peek() == kEnd ? kEofValue : kInvalidNumber));
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      ++i_;
      bool positive_exp = true;
      if (peek() == '+') {
        ++i_;
      } else if (peek() == '-') {
        positive_exp = false;
        ++i_;
      }
      if (i_ == s_.size()) return err(error_here(kEofValue));
      const char e0 = s_[i_++];
      if (!is_digit(e0)) return err(error_here(kInvalidNumber));
      std::int64_t exp = e0 - '0';
      while (is_digit(peek())) {
        ++i_;
        exp = exp * 10 + (s_[i_ - 1] - '0');
        if (exp > INT32_MAX) {
          // The exponent does not fit: infinity is refused, zero is kept.
          if (nonzero && positive_exp) return err(error_here(kNumberOutOfRange));
          while (is_digit(peek())) ++i_;
          Number n{Number::Kind::Float};
          n.f = positive ? 0.0 : -0.0;
          return n;
        }
      }
    }
    Number n{Number::Kind::Unsigned};
    if (!is_float) {
      if (positive) {
        n.u = significand;
        return n;
      }
      if (significand != 0 && significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        n.kind = Number::Kind::Signed;
        n.i = significand == static_cast<std::uint64_t>(INT64_MAX) + 1
                  ? INT64_MIN
                  : -static_cast<std::int64_t>(significand);
        return n;
      }
    }
    n.kind = Number::Kind::Float;
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    double v = 0;
    const auto res = std::from_chars(b, e, v);
    if (res.ec == std::errc::result_out_of_range) {
      if (!nonzero || is_underflow(std::string_view(b, static_cast<std::size_t>(e - b)))) {
        v = positive ? 0.0 : -0.0;
      } else {
        return err(error_here(kNumberOutOfRange));
      }
    }
    if (!std::isfinite(v)) return err(error_here(kNumberOutOfRange));
    n.f = v;
    return n;
  }

  // Whether an out-of-range number text is too small (rather than too large).
  static bool is_underflow(std::string_view text) {
    std::size_t i = text[0] == '-' ? 1 : 0;
    std::int64_t magnitude = 0;  // decimal exponent of the first significant digit, roughly
    bool seen = false;
    while (i < text.size() && is_digit(text[i])) {
      if (text[i] != '0') seen = true;
      if (seen) ++magnitude;
      ++i;
    }
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && is_digit(text[i])) {
        if (!seen) {
          if (text[i] != '0') {
            seen = true;
          } else {
            --magnitude;
          }
        }
        ++i;
      }
    }
    std::int64_t exp = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      bool neg = false;
      if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
      while (i < text.size() && exp < 100000) exp = exp * 10 + (text[i++] - '0');
      if (neg) exp = -exp;
    }
    return magnitude + exp <= 0;
  }

  // The text of a string whose opening quote has been consumed.
  ReadResult<std::string> parse_str() {
    std::string out;
    std::size_t start = i_;
    while (true) {
      while (i_ < s_.size()) {
        const auto c = static_cast<std::uint8_t>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20U) break;
        ++i_;
      }
      if (i_ == s_.size()) return err(error_here(kEofString));
      const char c = s_[i_];
      out.append(s_.substr(start, i_ - start));
      ++i_;
      if (c == '"') {
        if (!utf8::valid(out)) return err(error_here(kInvalidCodePoint));
        return out;
      }
      if (c != '\\') return err(error_here(kControlCharacter));
      TAVI_TRY_VOID(parse_escape(out));
      start = i_;
    }
  }

  ReadStatus parse_escape(std::string& out) {
    if (i_ == s_.size()) return err(error_here(kEofString));
    switch (s_[i_++]) {
      case '"':
        out.push_back('"');
        return kOk;
      case '\\':
        out.push_back('\\');
        return kOk;
      case '/':
        out.push_back('/');
        return kOk;
      case 'b':
        out.push_back('\b');
        return kOk;
      case 'f':
        out.push_back('\f');
        return kOk;
      case 'n':
        out.push_back('\n');
        return kOk;
      case 'r':
        out.push_back('\r');
        return kOk;
      case 't':
        out.push_back('\t');
        return kOk;
      case 'u':
        return parse_unicode_escape(out);
      default:
        return err(error_here(kInvalidEscape));
    }
  }

  ReadResult<std::uint32_t> decode_hex_escape() {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return err(error_here(kEofString));
    }
    std::uint32_t n = 0;
    bool ok = true;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = s_[i_ + k];
      std::uint32_t v = 0;
      if (c >= '0' && c <= '9') {
        v = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        ok = false;
      }
      n = (n << 4) | v;
    }
    i_ += 4;
    if (!ok) return err(error_here(kInvalidEscape));
    return n;
  }

  ReadStatus parse_unicode_escape(std::string& out) {
    TAVI_TRY(std::uint32_t n, decode_hex_escape());
    if (n >= 0xDC00U && n <= 0xDFFFU) return err(error_here(kLoneSurrogate));
    if (n < 0xD800U || n > 0xDBFFU) {
      utf8::append(out, n);
      return kOk;
    }
    // A leading surrogate must be followed by "\u" and a trailing one.
    for (char expected : {'\\', 'u'}) {
      if (i_ == s_.size()) return err(error_here(kEofString));
      if (s_[i_++] != expected) return err(error_here(kUnexpectedEndOfHexEscape));
    }
    TAVI_TRY(std::uint32_t n2, decode_hex_escape());
    if (n2 < 0xDC00U || n2 > 0xDFFFU) return err(error_here(kLoneSurrogate));
    utf8::append(out, (((n - 0xD800U) << 10) | (n2 - 0xDC00U)) + 0x10000U);
    return kOk;
  }

  // Skips a string whose opening quote has been consumed (no UTF-8 check).
  ReadStatus ignore_str() {
    while (true) {
      while (i_ < s_.size()) {
        const auto c = static_cast<std::uint8_t>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20U) break;
        ++i_;
      }
      if (i_ == s_.size()) return err(error_here(kEofString));
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return kOk;
      }
      if (c != '\\') return err(error_here(kControlCharacter));
      ++i_;
      if (i_ == s_.size()) return err(error_here(kEofString));
      switch (s_[i_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          TAVI_TRY_VOID(decode_hex_escape());
          break;
        }
        default:
          return err(error_here(kInvalidEscape));
      }
    }
  }

  // Skips a number whose sign (if any) has been consumed.
  ReadStatus ignore_number() {
    const int first = i_ < s_.size() ? static_cast<std::uint8_t>(s_[i_]) : 0;
    if (i_ < s_.size()) ++i_;
    if (first == '0') {
      if (is_digit(peek())) return err(peek_error(kInvalidNumber));
    } else if (first >= '1' && first <= '9') {
      while (is_digit(peek())) ++i_;
    } else {
      return err(error_here(kInvalidNumber));
    }
    if (peek() == '.') {
      ++i_;
      bool any = false;
      while (is_digit(peek())) {
        ++i_;
        any = true;
      }
      if (!any) return err(peek_error(kInvalidNumber));
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      const int e0 = i_ < s_.size() ? static_cast<std::uint8_t>(s_[i_]) : 0;
      if (i_ < s_.size()) ++i_;
      if (!is_digit(e0)) return err(error_here(kInvalidNumber));
      while (is_digit(peek())) ++i_;
    }
    return kOk;
  }

  ReadStatus seq_value(SeqBody body) {
    if (--depth_ == 0) return err(peek_error(kRecursionLimit));
    ++i_;
    Seq seq(*this);
    ReadStatus ret = body(seq);
    ++depth_;
    ReadStatus end = end_seq();
    if (!ret.ok()) return err(locate(std::move(ret).error()));
    return end;
  }

  ReadStatus map_value(MapBody body) {
    if (--depth_ == 0) return err(peek_error(kRecursionLimit));
    ++i_;
    Map map(*this);
    ReadStatus ret = body(map);
    ++depth_;
    ReadStatus end = end_map();
    if (!ret.ok()) return err(locate(std::move(ret).error()));
    return end;
  }

  // After the elements a body read: the closing bracket must come next.
  ReadStatus end_seq() {
    const int p = parse_ws();
    if (p == ']') {
      ++i_;
      return kOk;
    }
    if (p == ',') {
      ++i_;
      return err(peek_error(parse_ws() == ']' ? kTrailingComma : kTrailingCharacters));
    }
    return err(peek_error(p == kEnd ? kEofList : kTrailingCharacters));
  }

  ReadStatus end_map() {
    const int p = parse_ws();
    if (p == '}') {
      ++i_;
      return kOk;
    }
    if (p == ',') return err(peek_error(kTrailingComma));
    return err(peek_error(p == kEnd ? kEofObject : kTrailingCharacters));
  }

  ReadResult<std::size_t> variant_name(std::span<const std::string_view> names) {
    TAVI_TRY(std::string name, read_string("variant identifier"));
    if (auto i = find_variant(names, name)) return *i;
    return err(locate(ReadError::unknown_variant(name, names)));
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = kRecursionLimitDepth;
};

ReadStatus TextDecoder::skip() {
  // Iterative, so that a deep value cannot exhaust the stack; nesting still
  // counts against the recursion limit.
  std::string outer;  // enclosing frames ('[' or '{'), innermost last
  std::optional<char> enclosing;
  while (true) {
    const int p = parse_ws();
    if (p == kEnd) return err(peek_error(kEofValue));
    std::optional<char> frame;
    switch (p) {
      case 'n':
        ++i_;
        TAVI_TRY_VOID(parse_ident("ull"));
        break;
      case 't':
        ++i_;
        TAVI_TRY_VOID(parse_ident("rue"));
        break;
      case 'f':
        ++i_;
        TAVI_TRY_VOID(parse_ident("alse"));
        break;
      case '-':
        ++i_;
        TAVI_TRY_VOID(ignore_number());
        break;
      case '"':
        ++i_;
        TAVI_TRY_VOID(ignore_str());
        break;
      case '[':
      case '{':
        if (--depth_ == 0) return err(peek_error(kRecursionLimit));
        if (enclosing) outer.push_back(*enclosing);
        enclosing.reset();
        ++i_;
        frame = static_cast<char>(p);
        break;
      default:
        if (!is_digit(p)) return err(peek_error(kExpectedValue));
        TAVI_TRY_VOID(ignore_number());
    }

    bool accept_comma = false;
    char current = 0;
    if (frame) {
      current = *frame;
    } else if (enclosing) {
      accept_comma = true;
      current = *enclosing;
      enclosing.reset();
    } else if (!outer.empty()) {
      accept_comma = true;
      current = outer.back();
      outer.pop_back();
    } else {
      return kOk;
    }

    while (true) {
      const int q = parse_ws();
      if (q == ',' && accept_comma) {
        ++i_;
        break;
      }
      const bool closes = (q == ']' && current == '[') || (q == '}' && current == '{');
      if (!closes) {
        if (q == kEnd) return err(peek_error(current == '[' ? kEofList : kEofObject));
        if (accept_comma) {
          return err(
              peek_error(current == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd));
        }
        break;
      }
      ++i_;
      ++depth_;
      if (outer.empty()) return kOk;
      current = outer.back();
      outer.pop_back();
      accept_comma = true;
    }

    if (current == '{') {
      const int k = parse_ws();
      if (k == kEnd) return err(peek_error(kEofObject));
      if (k != '"') return err(peek_error(kKeyMustBeString));
      ++i_;
      TAVI_TRY_VOID(ignore_str());
      TAVI_TRY_VOID(parse_colon());
    }
    enclosing = current;
  }
}

// ---------------------------------------------------------------------------
// Value decoder: reads a parsed nlohmann::json value. Errors carry no position.

class ValueDecoder final : public Decoder {
 public:
  explicit ValueDecoder(const nlohmann::json& v) : cur_(&v) {}

  ReadResult<std::string> read_string(std::string_view expecting) override {
    if (cur_->is_string()) return cur_->get_ref<const std::string&>();
    return err(invalid_type(expecting));
  }

  ReadResult<bool> read_bool(std::string_view expecting) override {
    if (cur_->is_boolean()) return cur_->get<bool>();
    return err(invalid_type(expecting));
  }

  ReadResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expecting) override {
    auto n = number();
    if (!n) return err(invalid_type(expecting));
    std::uint64_t out = 0;
    if (auto e = check_unsigned(*n, max, expecting, out)) return err(ReadError::custom(*e));
    return out;
  }

  ReadResult<std::int64_t> read_signed(std::int64_t min, std::int64_t max,
                                       std::string_view expecting) override {
    auto n = number();
    if (!n) return err(invalid_type(expecting));
    std::int64_t out = 0;
    if (auto e = check_signed(*n, min, max, expecting, out)) return err(ReadError::custom(*e));
    return out;
  }

  ReadResult<bool> take_null() override { return cur_->is_null(); }

  ReadStatus skip() override { return kOk; }

  ReadStatus read_seq(std::string_view expecting, SeqBody body) override {
    if (!cur_->is_array()) return err(invalid_type(expecting));
    return seq_value(body);
  }

  ReadStatus read_map(std::string_view expecting, MapBody body) override {
    if (!cur_->is_object()) return err(invalid_type(expecting));
    return map_value(body);
  }

  ReadStatus read_record(std::string_view expecting, SeqBody on_array, MapBody on_object) override {
    if (cur_->is_array()) return seq_value(on_array);
    if (cur_->is_object()) return map_value(on_object);
    return err(invalid_type(expecting));
  }

  ReadResult<std::size_t> read_unit_variant(std::span<const std::string_view> names) override {
    if (cur_->is_string()) {
      const auto& name = cur_->get_ref<const std::string&>();
      if (auto i = find_variant(names, name)) return *i;
      return err(ReadError::unknown_variant(name, names));
    }
    if (!cur_->is_object()) return err(invalid_type("string or map"));
    if (cur_->size() != 1)
      return err(ReadError::custom(invalid_value_text("map", "map with a single key")));
    const auto it = cur_->begin();
    const auto i = find_variant(names, it.key());
    if (!i) return err(ReadError::unknown_variant(it.key(), names));
    if (!it.value().is_null()) {
      return err(ReadError::custom(invalid_type_text(describe(it.value()), "unit")));
    }
    return *i;
  }

  ReadError locate(ReadError error) const override { return error; }

 private:
  class Seq final : public SeqAccess {
   public:
    Seq(ValueDecoder& d, const nlohmann::json& array) : d_(d), array_(array) {}
    ReadResult<bool> next() override {
      if (index_ >= array_.size()) return false;
      d_.cur_ = &array_[index_++];
      return true;
    }
    std::size_t remaining() const { return array_.size() - index_; }

   private:
    ValueDecoder& d_;
    const nlohmann::json& array_;
    std::size_t index_ = 0;
  };

  class Map final : public MapAccess {
   public:
    Map(ValueDecoder& d, const nlohmann::json& object)
        : d_(d), it_(object.cbegin()), end_(object.cend()) {}
    ReadResult<std::optional<std::string>> next_key() override {
      if (it_ == end_) return std::optional<std::string>{};
      pending_ = &it_.value();
      std::optional<std::string> key(it_.key());
      ++it_;
      return key;
    }
    ReadStatus value() override {
      d_.cur_ = pending_;
      return kOk;
    }
    bool done() const { return it_ == end_; }

   private:
    ValueDecoder& d_;
    nlohmann::json::const_iterator it_;
    nlohmann::json::const_iterator end_;
    const nlohmann::json* pending_ = nullptr;
  };

  static std::string describe(const nlohmann::json& v) {
    switch (v.type()) {
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded:
        return "null";
      case nlohmann::json::value_t::boolean:
        return v.get<bool>() ? "boolean `true`" : "boolean `false`";
      case nlohmann::json::value_t::string:
        return "string " + debug_quoted(v.get_ref<const std::string&>());
      case nlohmann::json::value_t::array:
        return "sequence";
      case nlohmann::json::value_t::object:
        return "map";
      case nlohmann::json::value_t::binary:
        return "byte array";
      case nlohmann::json::value_t::number_integer:
      case nlohmann::json::value_t::number_unsigned:
      case nlohmann::json::value_t::number_float:
        return json::describe(*number_of(v));
    }
    return "null";
  }

  static std::optional<Number> number_of(const nlohmann::json& v) {
    Number n{Number::Kind::Unsigned};
    switch (v.type()) {
      case nlohmann::json::value_t::number_unsigned:
        n.u = v.get<std::uint64_t>();
        return n;
      case nlohmann::json::value_t::number_integer: {
        const auto i = v.get<std::int64_t>();
        if (i >= 0) {
          n.u = static_cast<std::uint64_t>(i);
        } else {
          n.kind = Number::Kind::Signed;
          n.i = i;
        }
        return n;
      }
      case nlohmann::json::value_t::number_float:
        n.kind = Number::Kind::Float;
        n.f = v.get<double>();
        return n;
      default:
        return std::nullopt;
    }
  }

  std::optional<Number> number() const { return number_of(*cur_); }

  ReadError invalid_type(std::string_view expecting) const {
    return ReadError::custom(invalid_type_text(describe(*cur_), expecting));
  }

  ReadStatus seq_value(SeqBody body) {
    const nlohmann::json* self = cur_;
    Seq seq(*this, *self);
    ReadStatus ret = body(seq);
    cur_ = self;
    if (!ret.ok()) return ret;
    if (seq.remaining() != 0) {
      return err(ReadError::invalid_length(self->size(), "fewer elements in array"));
    }
    return kOk;
  }

  ReadStatus map_value(MapBody body) {
    const nlohmann::json* self = cur_;
    Map map(*this, *self);
    ReadStatus ret = body(map);
    cur_ = self;
    if (!ret.ok()) return ret;
    if (!map.done()) return err(ReadError::invalid_length(self->size(), "fewer elements in map"));
    return kOk;
  }

  const nlohmann::json* cur_;
};

}  // namespace

// ---------------------------------------------------------------------------

std::string ReadError::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

ReadError ReadError::missing_field(std::string_view name) {
  return custom("missing field `" + std::string(name) + "`");
}

ReadError ReadError::duplicate_field(std::string_view name) {
  return custom("duplicate field `" + std::string(name) + "`");
}

ReadError ReadError::invalid_length(std::size_t length, std::string_view expecting) {
  return custom("invalid length " + std::to_string(length) + ", expected " +
                std::string(expecting));
}

ReadError ReadError::unknown_variant(std::string_view variant,
                                     std::span<const std::string_view> expected) {
  std::string s = "unknown variant `" + std::string(variant) + "`, ";
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (expected.empty()) {
    s += "there are no variants";
  } else if (expected.size() == 1) {
    s += "expected " + quoted(expected[0]);
  } else if (expected.size() == 2) {
    s += "expected " + quoted(expected[0]) + " or " + quoted(expected[1]);
  } else {
    s += "expected one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i != 0) s += ", ";
      s += quoted(expected[i]);
    }
  }
  return custom(std::move(s));
}

std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(v)) out.push_back('-');
  if (v == 0) return out + "0.0";

  // Shortest round-trip digits: "d[.ddd]e[+-]x".
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  const std::string_view exp_text = sci.substr(e_pos + 1);
  std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exp10);

  const auto length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= v < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out.push_back('e');
    out += std::to_string(kk - 1);
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out += digits.substr(1);
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string array_expecting(std::size_t n) { return "an array of length " + std::to_string(n); }

namespace detail {

ReadStatus read_text_with(std::string_view text, FunctionRef<ReadStatus(Decoder&)> body) {
  TextDecoder d(text);
  ReadStatus r = body(d);
  if (!r.ok()) return err(d.locate(std::move(r).error()));
  return d.finish();
}

ReadStatus read_value_with(const nlohmann::json& value, FunctionRef<ReadStatus(Decoder&)> body) {
  ValueDecoder d(value);
  return body(d);
}

}  // namespace detail

}  // namespace tavilund::json
