#include "lib/json_reader.hpp"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <iterator>
#include <memory>

#include <sodium.h>
#include <nlohmann/json.hpp>

#include "lib/debug_text.hpp"
#include "lib/json_document.hpp"

namespace tavilund::json {

namespace detail {

// ---------------------------------------------------------------------------
// Events: one JSON value as the parser saw it, kept in order with the byte
// offset where each token ends, and read by the decoder one by one. A syntax
// error ends the events; a codec reaching it gets it, so the first fault in
// text order is the one reported. A walked nlohmann value gives the same
// events without offsets.

struct Event {
  enum class Kind : std::uint8_t {
    Null,
    True,
    False,
    Unsigned,
    Signed,
    Float,
    String,
    Key,
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
  };
  Kind kind;
  std::size_t end;  // just past the token
  union {
    std::uint64_t u;
    std::int64_t i;
    double f;
    const char* data;  // String, Key: the text
  };
  std::size_t length;  // String, Key: bytes of the text

  std::string_view text() const { return {data, length}; }
};

// The events in blocks of a fixed size: growing never moves the ones already
// kept, and blocks this small come from the heap's free lists rather than
// fresh pages.
class EventList {
 public:
  Event& push() {
    if (size_ == blocks_.size() * kBlock)
      blocks_.push_back(std::make_unique_for_overwrite<Event[]>(kBlock));
    Event& e = blocks_[size_ / kBlock][size_ % kBlock];
    ++size_;
    return e;
  }
  const Event& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kBlock = 1024;
  std::vector<std::unique_ptr<Event[]>> blocks_;
  std::size_t size_ = 0;
};

// The texts of strings and keys read from a text, copied into blocks that
// never move and zeroed when the store goes (a text may be a secret).
class TextStore {
 public:
  TextStore() = default;
  ~TextStore() {
    for (Block& b : blocks_) sodium_memzero(b.bytes.get(), b.used);
  }
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  const char* keep(std::string_view s) {
    if (s.empty()) return "";
    if (blocks_.empty() || s.size() > blocks_.back().size - blocks_.back().used) {
      const std::size_t size = std::max(kBlock, s.size());
      blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size, 0});
    }
    Block& b = blocks_.back();
    char* at = b.bytes.get() + b.used;
    std::memcpy(at, s.data(), s.size());
    b.used += s.size();
    return at;
  }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
    std::size_t used;
  };
  static constexpr std::size_t kBlock = std::size_t{32} << 10;
  std::vector<Block> blocks_;
};

struct Tape {
  EventList events;
  TextStore texts;
  std::optional<ReadError> error;  // where the parser stopped, if it did
  // With keep_float_texts (set before parsing): the written form of each
  // float that is a member of the top-level object, by its event's index
  // (an integer's form is its value's decimal text).
  bool keep_float_texts = false;
  std::vector<std::pair<std::size_t, std::string_view>> float_texts;

  Event& add(Event::Kind kind, std::size_t end) {
    Event& e = events.push();
    e.kind = kind;
    e.end = end;
    e.u = 0;
    e.length = 0;
    return e;
  }
  void add_text(Event::Kind kind, std::string_view s, std::size_t end, bool copy) {
    Event& e = add(kind, end);
    e.data = copy ? texts.keep(s) : s.data();
    e.length = s.size();
  }
};

namespace {

inline constexpr std::size_t kMaxDepth = 127;

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// `message` at the place where reading stopped after `offset` bytes.
ReadError positioned(std::string_view text, std::size_t offset, std::string message) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return ReadError{std::move(message), lines + 1, offset - line_start};
}

std::size_t skip_white_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_white_space(text[i])) ++i;
  return i;
}

// ---------------------------------------------------------------------------
// Syntax errors, worded from what the events so far say of where the parser
// stood: the last event and the innermost open array or object. Nothing reads
// the text again, so where a missing separator cannot be told from a broken
// token after it, the wording names only the array or object ("syntax error
// in an object").

struct ParserState {
  enum class Last : std::uint8_t { Nothing, OpenObject, OpenArray, Key, Value };
  enum class Inside : std::uint8_t { Nothing, Object, Array };
  Last last = Last::Nothing;
  Inside inside = Inside::Nothing;
  std::size_t last_end = 0;  // just past the last event's token
};

// nlohmann's error ids: a number too large for a double.
constexpr int kNumberOverflowId = 406;

// The error nlohmann's parser reported after reading `position` bytes.
ReadError syntax_error(std::string_view text, std::size_t position, int error_id,
                       const ParserState& state) {
  using Last = ParserState::Last;
  using Inside = ParserState::Inside;
  if (error_id == kNumberOverflowId) return positioned(text, position, "number out of range");
  if (state.last == Last::Value && state.inside == Inside::Nothing) {
    return positioned(text, skip_white_space(text, state.last_end) + 1, "trailing characters");
  }
  const char* what = nullptr;
  if (position > text.size()) {
    // The text ended first.
    what = state.last == Last::Key || state.inside == Inside::Nothing ? "EOF while parsing a value"
           : state.inside == Inside::Array                            ? "EOF while parsing a list"
                                           : "EOF while parsing an object";
  } else if (state.last == Last::Nothing || state.last == Last::OpenArray) {
    what = "expected value";
  } else if (state.last == Last::OpenObject) {
    what = "key must be a string";
  } else {
    what = state.inside == Inside::Array ? "syntax error in a list" : "syntax error in an object";
  }
  return positioned(text, position, what);
}

// ---------------------------------------------------------------------------
// Parsing a text into events, through nlohmann's SAX parser.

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

// The SAX handler: events into the tape, nesting limited, the parser's string
// buffer wiped after each string. With kPositions false every `end` is 0 and
// an error is only noted, not worded.
template <bool kPositions>
class Adapter {
 public:
  Adapter(std::string_view text, const char* const* at, Tape& tape)
      : text_(text), at_(at), tape_(tape) {}

  bool null() {
    tape_.add(Event::Kind::Null, mark(Last::Value));
    return true;
  }
  bool boolean(bool b) {
    tape_.add(b ? Event::Kind::True : Event::Kind::False, mark(Last::Value));
    return true;
  }
  bool number_integer(std::int64_t v) {
    // The only zero nlohmann reads as a signed integer is "-0": a float here.
    if (v == 0) {
      keep_float_text("-0");
      tape_.add(Event::Kind::Float, mark_number()).f = -0.0;
    } else {
      tape_.add(Event::Kind::Signed, mark_number()).i = v;
    }
    return true;
  }
  bool number_unsigned(std::uint64_t v) {
    tape_.add(Event::Kind::Unsigned, mark_number()).u = v;
    return true;
  }
  bool number_float(double v, const std::string& written) {
    keep_float_text(written);
    tape_.add(Event::Kind::Float, mark_number()).f = v;
    return true;
  }
  bool string(std::string& s) {
    tape_.add_text(Event::Kind::String, s, mark(Last::Value), true);
    wipe_token(s);
    return true;
  }
  bool binary(nlohmann::json::binary_t&) { return true; }  // text holds no binary values
  bool key(std::string& k) {
    tape_.add_text(Event::Kind::Key, k, mark(Last::Key), true);
    wipe_token(k);
    return true;
  }
  bool start_object(std::size_t) {
    if (!deeper(true)) return false;
    tape_.add(Event::Kind::BeginObject, mark(Last::OpenObject));
    return true;
  }
  bool start_array(std::size_t) {
    if (!deeper(false)) return false;
    tape_.add(Event::Kind::BeginArray, mark(Last::OpenArray));
    return true;
  }
  bool end_object() {
    --depth_;
    tape_.add(Event::Kind::EndObject, mark(Last::Value));
    return true;
  }
  bool end_array() {
    --depth_;
    tape_.add(Event::Kind::EndArray, mark(Last::Value));
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) {
    if constexpr (kPositions) {
      ParserState state;
      state.last = last_;
      state.last_end = last_end_;
      if (depth_ != 0) {
        state.inside = objects_[depth_] ? ParserState::Inside::Object : ParserState::Inside::Array;
      }
      error_ = syntax_error(text_, position, ex.id, state);
    }
    failed_ = true;
    return false;
  }

  // The first error, or none.
  std::optional<ReadError> finish(bool parsed) {
    if (error_) return std::move(error_);
    if (!parsed) return positioned(text_, text_.size(), "EOF while parsing a value");
    // nlohmann stops at a NUL byte: nothing but white space may follow the value.
    const std::size_t rest = skip_white_space(text_, last_end_);
    if (rest < text_.size()) return positioned(text_, rest + 1, "trailing characters");
    return std::nullopt;
  }
  bool failed() const { return failed_; }

 private:
  using Last = ParserState::Last;

  // Called before the float's event is added. nlohmann's lexer keeps the
  // number with the locale's decimal point in place of '.', which is put back.
  void keep_float_text(std::string_view written) {
    if (!tape_.keep_float_texts || depth_ != 1 || !objects_[1]) return;
    std::string text(written);
    for (char& c : text) {
      if ((c < '0' || c > '9') && c != '-' && c != '+' && c != 'e' && c != 'E') c = '.';
    }
    tape_.float_texts.emplace_back(tape_.events.size(),
                                   std::string_view(tape_.texts.keep(text), text.size()));
  }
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
  // `s` is the lexer's own buffer, which it reuses for every string; the tape
  // has copied it. After the first string it is made as big as the text (up
  // to kTokenReserve), so it never grows again and never leaves a smaller
  // copy behind in freed memory.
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
    if constexpr (kPositions) error_ = positioned(text_, consumed(), "recursion limit exceeded");
    failed_ = true;
    return false;
  }

  static constexpr std::size_t kTokenReserve = std::size_t{64} << 10;

  std::string_view text_;
  const char* const* at_;
  Tape& tape_;
  std::size_t depth_ = 0;
  std::size_t last_end_ = 0;
  Last last_ = Last::Nothing;
  std::bitset<kMaxDepth + 1> objects_;  // by depth: an object (else an array) is open there
  std::optional<ReadError> error_;
  bool failed_ = false;
  bool sized_ = false;  // the lexer's string buffer has been made big enough
};

// nlohmann skips a byte order mark; a JSON text here never starts with one.
bool starts_with_bom(std::string_view text) {
  return !text.empty() && static_cast<std::uint8_t>(text[0]) == 0xEF;
}

// Reads `text` into `tape` with the offset of every event; answers the first
// error, or none.
std::optional<ReadError> parse(std::string_view text, Tape& tape) {
  if (starts_with_bom(text)) return positioned(text, 1, "expected value");
  const char* at = text.data();
  Adapter<true> adapter(text, &at, tape);
  const bool parsed =
      nlohmann::json::sax_parse(CountingIterator(&at, nullptr),
                                CountingIterator(nullptr, text.data() + text.size()), &adapter);
  return adapter.finish(parsed);
}

// Reads `text` into `tape` as parse() does but with 0 for every offset, which
// lets the parser read the bytes directly: for a first reading that only needs
// to know whether the text is sound. Answers false at the first fault.
// nlohmann's lexer reads a byte through several small calls, which g++ keeps
// out of line under its default limits: this file is compiled with wider ones
// (CMakeLists.txt).
bool parse_unpositioned(std::string_view text, Tape& tape) {
  // nlohmann ends the text at a NUL byte; whatever follows one is judged by
  // parse().
  if (text.empty() || starts_with_bom(text) ||
      std::memchr(text.data(), '\0', text.size()) != nullptr) {
    return false;
  }
  Adapter<false> adapter(text, nullptr, tape);
  const bool parsed = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &adapter);
  return parsed && !adapter.failed();
}

// The events of a parsed value; its strings are read where they are.
void walk(const nlohmann::json& v, Tape& tape) {
  using K = Event::Kind;
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
      tape.add(K::Null, 0);
      return;
    case nlohmann::json::value_t::boolean:
      tape.add(v.get<bool>() ? K::True : K::False, 0);
      return;
    case nlohmann::json::value_t::number_unsigned:
      tape.add(K::Unsigned, 0).u = v.get<std::uint64_t>();
      return;
    case nlohmann::json::value_t::number_integer:
      if (const auto i = v.get<std::int64_t>(); i >= 0) {
        tape.add(K::Unsigned, 0).u = static_cast<std::uint64_t>(i);
      } else {
        tape.add(K::Signed, 0).i = i;
      }
      return;
    case nlohmann::json::value_t::number_float:
      tape.add(K::Float, 0).f = v.get<double>();
      return;
    case nlohmann::json::value_t::string:
      tape.add_text(K::String, v.get_ref<const std::string&>(), 0, false);
      return;
    case nlohmann::json::value_t::array:
      tape.add(K::BeginArray, 0);
      for (const auto& e : v) walk(e, tape);
      tape.add(K::EndArray, 0);
      return;
    case nlohmann::json::value_t::object:
      tape.add(K::BeginObject, 0);
      for (auto it = v.begin(); it != v.end(); ++it) {
        tape.add_text(K::Key, it.key(), 0, false);
        walk(it.value(), tape);
      }
      tape.add(K::EndObject, 0);
      return;
  }
}

}  // namespace
}  // namespace detail

// ---------------------------------------------------------------------------
// The decoder.

namespace {

using detail::Event;

constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kTrailingCharacters = "trailing characters";

std::string type_text(std::string_view what, std::string_view found, std::string_view expecting) {
  std::string s(what);
  s += found;
  s += ", expected ";
  s += expecting;
  return s;
}
std::string invalid_type_text(std::string_view found, std::string_view expecting) {
  return type_text("invalid type: ", found, expecting);
}
std::string invalid_value_text(std::string_view found, std::string_view expecting) {
  return type_text("invalid value: ", found, expecting);
}

bool is_number(const Event& e) {
  return e.kind == Event::Kind::Unsigned || e.kind == Event::Kind::Signed ||
         e.kind == Event::Kind::Float;
}

// A number as the messages word it: "integer `5`", "floating point `1.5`"
// (as nlohmann writes a double: "1.0", "1e+16").
std::string describe_number(const Event& e) {
  switch (e.kind) {
    case Event::Kind::Unsigned:
      return "integer `" + std::to_string(e.u) + "`";
    case Event::Kind::Signed:
      return "integer `" + std::to_string(e.i) + "`";
    default:
      return "floating point `" + nlohmann::json(e.f).dump() + "`";
  }
}

std::optional<std::size_t> find_variant(std::span<const std::string_view> names,
                                        std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace

ReadResult<bool> SeqAccess::next() {
  const Event* e = d_.peek();
  if (e == nullptr) return err(d_.stop());
  return e->kind != Event::Kind::EndArray;
}

ReadResult<std::optional<std::string_view>> MapAccess::next_key() {
  const Event* e = d_.peek();
  if (e == nullptr) return err(d_.stop());
  if (e->kind == Event::Kind::EndObject) return std::optional<std::string_view>{};
  if (e->kind != Event::Kind::Key) return err(d_.peek_error("key must be a string"));
  d_.take();
  return std::optional<std::string_view>{e->text()};
}

const Event* Decoder::peek() const {
  return next_ < tape_.events.size() ? &tape_.events[next_] : nullptr;
}

void Decoder::take() { at_ = tape_.events[next_++].end; }

ReadStatus Decoder::finish() const {
  if (tape_.error) return err(*tape_.error);
  return kOk;
}

ReadError Decoder::at(std::size_t offset, std::string_view message) const {
  if (!positioned_) return ReadError::custom(std::string(message));
  return detail::positioned(text_, offset, std::string(message));
}

ReadError Decoder::locate(ReadError error) const {
  if (error.line != 0 || !positioned_) return error;
  return detail::positioned(text_, at_, std::move(error.message));
}

// Where the events ran out: the parser's error.
ReadError Decoder::stop() const {
  if (tape_.error) return *tape_.error;
  return at(text_.size() + 1, "EOF while parsing a value");
}

// Reading stopped after the last consumed token.
ReadError Decoder::error_here(std::string_view message) const { return at(at_, message); }

// Reading stopped at the next token, which it looked at and refused.
ReadError Decoder::peek_error(std::string_view message) const {
  const Event* e = peek();
  return at(e != nullptr ? e->end : at_, message);
}

// The value at hand is not of the wanted kind: reads it and describes it
// ("invalid type: string \"x\", expected u64"); an array or object is
// described where it begins.
ReadError Decoder::invalid_type(std::string_view expecting) {
  const Event& e = *peek();
  std::string found;
  switch (e.kind) {
    case Event::Kind::Null:
      found = "null";
      break;
    case Event::Kind::True:
      found = "boolean `true`";
      break;
    case Event::Kind::False:
      found = "boolean `false`";
      break;
    case Event::Kind::Unsigned:
    case Event::Kind::Signed:
    case Event::Kind::Float:
      found = describe_number(e);
      break;
    case Event::Kind::String:
      found = "string " + debug_quoted(e.text());
      break;
    case Event::Kind::BeginArray:
      return at(e.end - 1, invalid_type_text("sequence", expecting));
    case Event::Kind::BeginObject:
      return at(e.end - 1, invalid_type_text("map", expecting));
    case Event::Kind::Key:
    case Event::Kind::EndObject:
    case Event::Kind::EndArray:
      return peek_error(kExpectedValue);
  }
  take();
  return error_here(invalid_type_text(found, expecting));
}

ReadResult<const Event*> Decoder::read_number(std::string_view expecting) {
  const Event* e = peek();
  if (e == nullptr) return err(stop());
  if (!is_number(*e)) return err(invalid_type(expecting));
  take();
  return e;
}

ReadResult<std::string> Decoder::read_string(std::string_view expecting) {
  const Event* e = peek();
  if (e == nullptr) return err(stop());
  if (e->kind != Event::Kind::String) return err(invalid_type(expecting));
  take();
  return std::string(e->text());
}

ReadResult<bool> Decoder::read_bool(std::string_view expecting) {
  const Event* e = peek();
  if (e == nullptr) return err(stop());
  if (e->kind != Event::Kind::True && e->kind != Event::Kind::False) {
    return err(invalid_type(expecting));
  }
  take();
  return e->kind == Event::Kind::True;
}

ReadResult<std::uint64_t> Decoder::read_unsigned(std::uint64_t max, std::string_view expecting) {
  TAVI_TRY(const Event* e, read_number(expecting));
  if (e->kind == Event::Kind::Unsigned && e->u <= max) return e->u;
  if (e->kind == Event::Kind::Float) {
    return err(error_here(invalid_type_text(describe_number(*e), expecting)));
  }
  return err(error_here(invalid_value_text(describe_number(*e), expecting)));
}

ReadResult<std::int64_t> Decoder::read_signed(std::int64_t min, std::int64_t max,
                                              std::string_view expecting) {
  TAVI_TRY(const Event* e, read_number(expecting));
  if (e->kind == Event::Kind::Unsigned && e->u <= static_cast<std::uint64_t>(max)) {
    return static_cast<std::int64_t>(e->u);
  }
  if (e->kind == Event::Kind::Signed && e->i >= min && e->i <= max) return e->i;
  if (e->kind == Event::Kind::Float) {
    return err(error_here(invalid_type_text(describe_number(*e), expecting)));
  }
  return err(error_here(invalid_value_text(describe_number(*e), expecting)));
}

ReadResult<bool> Decoder::take_null() {
  const Event* e = peek();
  if (e == nullptr || e->kind != Event::Kind::Null) return false;
  take();
  return true;
}

ReadStatus Decoder::skip() {
  std::size_t open = 0;
  do {
    const Event* e = peek();
    if (e == nullptr) return err(stop());
    switch (e->kind) {
      case Event::Kind::BeginObject:
      case Event::Kind::BeginArray:
        ++open;
        break;
      case Event::Kind::EndObject:
      case Event::Kind::EndArray:
        if (open == 0) return err(peek_error(kExpectedValue));
        --open;
        break;
      case Event::Kind::Key:
        if (open == 0) return err(peek_error(kExpectedValue));
        break;
      default:
        break;
    }
    take();
  } while (open != 0);
  return kOk;
}

// An array or object: its opening event, the body, then its closing event.
// An error of the body without a position gets the place where reading
// stopped, after the closing bracket when it follows.
template <typename Body>
ReadStatus Decoder::container(Body body, bool array) {
  take();
  ReadStatus ret = [&] {
    if constexpr (std::is_same_v<Body, SeqBody>) {
      SeqAccess seq(*this);
      return body(seq);
    } else {
      MapAccess map(*this);
      return body(map);
    }
  }();
  const Event::Kind closing = array ? Event::Kind::EndArray : Event::Kind::EndObject;
  ReadStatus end = [&]() -> ReadStatus {
    const Event* e = peek();
    if (e == nullptr) return err(stop());
    if (e->kind != closing) return err(peek_error(kTrailingCharacters));
    take();
    return kOk;
  }();
  if (!ret.ok()) return err(locate(std::move(ret).error()));
  return end;
}

ReadStatus Decoder::read_seq(std::string_view expecting, SeqBody body) {
  const Event* e = peek();
  if (e == nullptr) return err(stop());
  if (e->kind != Event::Kind::BeginArray) return err(invalid_type(expecting));
  return container(body, true);
}

ReadStatus Decoder::read_map(std::string_view expecting, MapBody body) {
  const Event* e = peek();
  if (e == nullptr) return err(stop());
  if (e->kind != Event::Kind::BeginObject) return err(invalid_type(expecting));
  return container(body, false);
}

ReadStatus Decoder::read_record(std::string_view expecting, SeqBody on_array, MapBody on_object) {
  const Event* e = peek();
  if (e == nullptr) return err(stop());
  if (e->kind == Event::Kind::BeginArray) return container(on_array, true);
  if (e->kind == Event::Kind::BeginObject) return container(on_object, false);
  return err(invalid_type(expecting));
}

ReadResult<std::size_t> Decoder::variant_name(std::span<const std::string_view> names) {
  const Event& e = *peek();
  take();
  if (auto i = find_variant(names, e.text())) return *i;
  return err(locate(ReadError::unknown_variant(e.text(), names)));
}

ReadResult<std::size_t> Decoder::read_unit_variant(std::span<const std::string_view> names) {
  const Event* e = peek();
  if (e == nullptr) return err(stop());
  if (e->kind == Event::Kind::String) return variant_name(names);
  if (e->kind != Event::Kind::BeginObject) return err(peek_error(kExpectedValue));
  // The enumeration form: {"name": null}.
  take();
  const Event* k = peek();
  if (k == nullptr) return err(stop());
  if (k->kind != Event::Kind::Key) return err(peek_error(kExpectedValue));
  TAVI_TRY(std::size_t index, variant_name(names));
  const Event* v = peek();
  if (v == nullptr) return err(stop());
  if (v->kind != Event::Kind::Null) return err(invalid_type("unit"));
  take();
  const Event* c = peek();
  if (c == nullptr) return err(stop());
  if (c->kind != Event::Kind::EndObject) return err(error_here(kExpectedValue));
  take();
  return index;
}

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
  auto quoted = [](std::string_view n) {
    std::string q;
    q.reserve(n.size() + 2);
    q += '`';
    q += n;
    q += '`';
    return q;
  };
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

namespace detail {

ReadStatus read_text_with(std::string_view text, FunctionRef<ReadStatus(Decoder&)> body) {
  // A sound text is read once, without positions; any fault sends it through
  // a second reading that keeps them, so the error is worded and placed.
  {
    Tape tape;
    if (parse_unpositioned(text, tape)) {
      Decoder d(tape, text, false);
      if (body(d).ok()) return kOk;
    }
  }
  Tape tape;
  tape.error = parse(text, tape);
  Decoder d(tape, text, true);
  ReadStatus r = body(d);
  if (!r.ok()) return err(d.locate(std::move(r).error()));
  return d.finish();
}

ReadStatus read_value_with(const nlohmann::json& value, FunctionRef<ReadStatus(Decoder&)> body) {
  Tape tape;
  walk(value, tape);
  Decoder d(tape, {}, false);
  return body(d);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Documents: a call's text as an nlohmann value, built from its events.

ReadResult<Document> read_document(std::string_view text) {
  using detail::Tape;
  Tape tape;
  tape.keep_float_texts = true;
  if (auto e = detail::parse(text, tape)) return err(std::move(*e));
  Document out;
  std::size_t float_text = 0;  // the next of tape.float_texts
  struct Open {
    nlohmann::json* value;
    std::string key;  // for an object: the key of the value that comes next
  };
  std::vector<Open> open;
  std::size_t skipping = 0;  // depth inside a repeated key's value, which is dropped
  bool skip_next = false;    // the next value belongs to a repeated key
  const auto path_to_here = [&] {
    std::vector<std::string> path;
    for (std::size_t i = 1; i < open.size(); ++i) {
      const Open& parent = open[i - 1];
      path.push_back(parent.value->is_object() ? parent.key
                                               : std::to_string(parent.value->size() - 1));
    }
    return path;
  };
  // The slot of the next value, or null when it is dropped.
  const auto slot = [&](bool opens) -> nlohmann::json* {
    if (skipping != 0 || skip_next) {
      skip_next = false;
      if (opens) ++skipping;
      return nullptr;
    }
    if (open.empty()) return &out.value;
    Open& top = open.back();
    if (top.value->is_array()) {
      top.value->push_back(nullptr);
      return &top.value->back();
    }
    return &(*top.value)[top.key];
  };
  for (std::size_t n = 0; n < tape.events.size(); ++n) {
    const Event& e = tape.events[n];
    switch (e.kind) {
      case Event::Kind::Key: {
        if (skipping != 0) break;
        nlohmann::json& object = *open.back().value;
        const std::string key(e.text());
        if (object.contains(key)) {
          std::vector<std::string> path = path_to_here();
          path.push_back(key);
          out.repeats.push_back(std::move(path));
          skip_next = true;
        } else {
          open.back().key = key;
        }
        break;
      }
      case Event::Kind::BeginObject:
      case Event::Kind::BeginArray:
        if (nlohmann::json* s = slot(true)) {
          *s = e.kind == Event::Kind::BeginObject ? nlohmann::json::object()
                                                  : nlohmann::json::array();
          open.push_back({s, {}});
        }
        break;
      case Event::Kind::EndObject:
      case Event::Kind::EndArray:
        if (skipping != 0) {
          --skipping;
        } else {
          open.pop_back();
        }
        break;
      default: {
        const bool top_member =
            skipping == 0 && !skip_next && open.size() == 1 && open.back().value->is_object();
        if (top_member && is_number(e)) {
          // A number directly in the top-level object also keeps its text.
          std::string written;
          if (e.kind == Event::Kind::Unsigned) {
            written = std::to_string(e.u);
          } else if (e.kind == Event::Kind::Signed) {
            written = std::to_string(e.i);
          } else {
            while (float_text < tape.float_texts.size() && tape.float_texts[float_text].first < n)
              ++float_text;
            if (float_text < tape.float_texts.size() && tape.float_texts[float_text].first == n)
              written = tape.float_texts[float_text].second;
          }
          out.number_texts.insert_or_assign(open.back().key, std::move(written));
        }
        nlohmann::json* s = slot(false);
        if (s == nullptr) break;
        switch (e.kind) {
          case Event::Kind::True:
          case Event::Kind::False:
            *s = e.kind == Event::Kind::True;
            break;
          case Event::Kind::Unsigned:
            *s = e.u;
            break;
          case Event::Kind::Signed:
            *s = e.i;
            break;
          case Event::Kind::Float:
            *s = e.f;
            break;
          case Event::Kind::String:
            *s = std::string(e.text());
            break;
          default:
            *s = nullptr;
            break;
        }
      }
    }
  }
  return out;
}

}  // namespace tavilund::json
