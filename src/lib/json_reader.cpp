#include "lib/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

#include <sodium.h>
#include <nlohmann/json.hpp>

#include "lib/debug_text.hpp"
#include "lib/json_sax.hpp"
#include "lib/utf8.hpp"

namespace tavilund::json {

namespace {

// The reader's own messages (the parser's are worded in json_sax.cpp).
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kTrailingCharacters = "trailing characters";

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

// ---------------------------------------------------------------------------
// Text decoder: the parser's events of one whole text are kept in order, with
// the byte offset where each token ends, and codecs pull them one by one. A
// syntax error ends the events; a codec reaching it gets it, so the first
// fault in text order is the one reported. A first reading keeps no offsets
// (every `end` is 0): it only has to succeed, and any fault repeats the
// reading with them.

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
    const char* data;  // String, Key: the text, in Tape::texts
  };
  std::size_t length;  // String, Key: bytes of the text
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

// The texts of strings and keys, copied into blocks that never move and
// zeroed when the store goes (a text may be a secret).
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

// The sink the parser fills.
struct Tape {
  EventList events;
  TextStore texts;
  std::optional<ReadError> error;

  void null(std::size_t end) { add(Event::Kind::Null, end); }
  void boolean(bool b, std::size_t end) { add(b ? Event::Kind::True : Event::Kind::False, end); }
  void number_unsigned(std::uint64_t v, std::size_t end) { add(Event::Kind::Unsigned, end).u = v; }
  void number_integer(std::int64_t v, std::size_t end) {
    // The only zero nlohmann reads as a signed integer is "-0": here a float.
    if (v == 0) {
      add(Event::Kind::Float, end).f = -0.0;
    } else {
      add(Event::Kind::Signed, end).i = v;
    }
  }
  void number_float(double v, std::size_t end) { add(Event::Kind::Float, end).f = v; }
  void string(const std::string& s, std::size_t end) { add_text(Event::Kind::String, s, end); }
  void key(const std::string& s, std::size_t end) { add_text(Event::Kind::Key, s, end); }
  void start_object(std::size_t end) { add(Event::Kind::BeginObject, end); }
  void end_object(std::size_t end) { add(Event::Kind::EndObject, end); }
  void start_array(std::size_t end) { add(Event::Kind::BeginArray, end); }
  void end_array(std::size_t end) { add(Event::Kind::EndArray, end); }

  static std::string_view text_of(const Event& e) { return {e.data, e.length}; }

 private:
  Event& add(Event::Kind kind, std::size_t end) {
    Event& e = events.push();
    e.kind = kind;
    e.end = end;
    e.u = 0;
    e.length = 0;
    return e;
  }
  void add_text(Event::Kind kind, const std::string& s, std::size_t end) {
    Event& e = add(kind, end);
    e.data = texts.keep(s);
    e.length = s.size();
  }
};

std::optional<Number> number_of(const Event& e) {
  switch (e.kind) {
    case Event::Kind::Unsigned:
      return Number{Number::Kind::Unsigned, e.u};
    case Event::Kind::Signed:
      return Number{Number::Kind::Signed, 0, e.i};
    case Event::Kind::Float:
      return Number{Number::Kind::Float, 0, 0, e.f};
    default:
      return std::nullopt;
  }
}

class TextDecoder final : public Decoder {
 public:
  TextDecoder(std::string_view text, const Tape& tape) : s_(text), tape_(tape) {}

  // After the top-level value: the parser's error, if it stopped at one.
  ReadStatus finish() const {
    if (tape_.error) return err(*tape_.error);
    return kOk;
  }

  ReadResult<std::string> read_string(std::string_view expecting) override {
    const Event* e = peek();
    if (e == nullptr) return err(stop());
    if (e->kind != Event::Kind::String) return err(invalid_type(expecting));
    take();
    return std::string(Tape::text_of(*e));
  }

  ReadResult<bool> read_bool(std::string_view expecting) override {
    const Event* e = peek();
    if (e == nullptr) return err(stop());
    if (e->kind != Event::Kind::True && e->kind != Event::Kind::False) {
      return err(invalid_type(expecting));
    }
    take();
    return e->kind == Event::Kind::True;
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
    const Event* e = peek();
    if (e == nullptr || e->kind != Event::Kind::Null) return false;
    take();
    return true;
  }

  ReadStatus skip() override {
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

  ReadStatus read_seq(std::string_view expecting, SeqBody body) override {
    const Event* e = peek();
    if (e == nullptr) return err(stop());
    if (e->kind != Event::Kind::BeginArray) return err(invalid_type(expecting));
    return seq_value(body);
  }

  ReadStatus read_map(std::string_view expecting, MapBody body) override {
    const Event* e = peek();
    if (e == nullptr) return err(stop());
    if (e->kind != Event::Kind::BeginObject) return err(invalid_type(expecting));
    return map_value(body);
  }

  ReadStatus read_record(std::string_view expecting, SeqBody on_array, MapBody on_object) override {
    const Event* e = peek();
    if (e == nullptr) return err(stop());
    if (e->kind == Event::Kind::BeginArray) return seq_value(on_array);
    if (e->kind == Event::Kind::BeginObject) return map_value(on_object);
    return err(invalid_type(expecting));
  }

  ReadResult<std::size_t> read_unit_variant(std::span<const std::string_view> names) override {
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

  ReadError locate(ReadError error) const override {
    if (error.line != 0) return error;
    return sax::positioned(s_, at_, std::move(error.message));
  }

 private:
  class Seq final : public SeqAccess {
   public:
    explicit Seq(TextDecoder& d) : d_(d) {}
    ReadResult<bool> next() override {
      const Event* e = d_.peek();
      if (e == nullptr) return err(d_.stop());
      return e->kind != Event::Kind::EndArray;
    }

   private:
    TextDecoder& d_;
  };

  class Map final : public MapAccess {
   public:
    explicit Map(TextDecoder& d) : d_(d) {}
    ReadResult<std::optional<std::string_view>> next_key() override {
      const Event* e = d_.peek();
      if (e == nullptr) return err(d_.stop());
      if (e->kind == Event::Kind::EndObject) return std::optional<std::string_view>{};
      if (e->kind != Event::Kind::Key) return err(d_.peek_error(kKeyMustBeString));
      d_.take();
      return std::optional<std::string_view>{Tape::text_of(*e)};
    }
    ReadStatus value() override { return kOk; }  // the value is the next event

   private:
    TextDecoder& d_;
  };

  const Event* peek() const { return next_ < tape_.events.size() ? &tape_.events[next_] : nullptr; }
  void take() { at_ = tape_.events[next_++].end; }

  // Where the events ran out: the parser's error.
  ReadError stop() const {
    if (tape_.error) return *tape_.error;
    return sax::positioned(s_, s_.size() + 1, std::string(kEofValue));
  }

  // Reading stopped after the last consumed token.
  ReadError error_here(std::string_view message) const {
    return sax::positioned(s_, at_, std::string(message));
  }
  // Reading stopped at the first byte of the next token (counted as read).
  ReadError peek_error(std::string_view message) const {
    return sax::positioned(s_, sax::detail::token_start(s_, at_) + 1, std::string(message));
  }

  // The value at hand is not of the wanted kind: reads it and describes it
  // ("invalid type: string \"x\", expected u64"); an array or object is
  // described where it begins.
  ReadError invalid_type(std::string_view expecting) {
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
        found = describe(*number_of(e));
        break;
      case Event::Kind::String:
        found = "string " + debug_quoted(Tape::text_of(e));
        break;
      case Event::Kind::BeginArray:
        return sax::positioned(s_, e.end - 1, invalid_type_text("sequence", expecting));
      case Event::Kind::BeginObject:
        return sax::positioned(s_, e.end - 1, invalid_type_text("map", expecting));
      case Event::Kind::Key:
      case Event::Kind::EndObject:
      case Event::Kind::EndArray:
        return peek_error(kExpectedValue);
    }
    take();
    return error_here(invalid_type_text(found, expecting));
  }

  ReadResult<Number> read_number(std::string_view expecting) {
    const Event* e = peek();
    if (e == nullptr) return err(stop());
    auto n = number_of(*e);
    if (!n) return err(invalid_type(expecting));
    take();
    return *n;
  }

  // An array or object: its opening event, the body, then its closing event.
  // An error of the body without a position gets the place where reading
  // stopped, after the closing bracket when it follows.
  ReadStatus seq_value(SeqBody body) { return container(body, Event::Kind::EndArray); }
  ReadStatus map_value(MapBody body) { return container(body, Event::Kind::EndObject); }

  template <typename Body>
  ReadStatus container(Body body, Event::Kind closing) {
    take();
    ReadStatus ret = [&] {
      if constexpr (std::is_same_v<Body, SeqBody>) {
        Seq seq(*this);
        return body(seq);
      } else {
        Map map(*this);
        return body(map);
      }
    }();
    ReadStatus end = close(closing);
    if (!ret.ok()) return err(locate(std::move(ret).error()));
    return end;
  }

  ReadStatus close(Event::Kind closing) {
    const Event* e = peek();
    if (e == nullptr) return err(stop());
    if (e->kind != closing) return err(peek_error(kTrailingCharacters));
    take();
    return kOk;
  }

  ReadResult<std::size_t> variant_name(std::span<const std::string_view> names) {
    const Event& e = *peek();
    take();
    const std::string_view name = Tape::text_of(e);
    if (auto i = find_variant(names, name)) return *i;
    return err(locate(ReadError::unknown_variant(name, names)));
  }

  std::string_view s_;
  const Tape& tape_;
  std::size_t next_ = 0;  // the next event
  std::size_t at_ = 0;    // where reading stopped: just past the last event taken
};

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
    ReadResult<std::optional<std::string_view>> next_key() override {
      if (it_ == end_) return std::optional<std::string_view>{};
      pending_ = &it_.value();
      std::optional<std::string_view> key(it_.key());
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
  // A sound text is read once, without positions; any fault sends it through
  // a second reading that keeps them, so the error is worded and placed.
  {
    Tape tape;
    if (sax::parse_unpositioned(text, tape)) {
      TextDecoder d(text, tape);
      if (body(d).ok()) return kOk;
    }
  }
  Tape tape;
  tape.error = sax::parse(text, tape);
  TextDecoder d(text, tape);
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
