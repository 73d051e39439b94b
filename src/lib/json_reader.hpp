// Record reader: reads stored JSON records and command arguments into typed
// values with exact error texts.
//
// A record is described once, declaratively, and read either from text (the
// stored objects; errors end with " at line L column C") or from an already
// parsed nlohmann::json value (command arguments; errors carry no position):
//
//   const json::Record<FileEntry>& file_entry_record() {
//     static const auto r = json::Record<FileEntry>("FileEntry")
//         .field("name", &FileEntry::name)
//         .field("folder", &FileEntry::folder, json::Missing::UseDefault)
//         .field("size", &FileEntry::size)                       // u64
//         .field("uploaded_at", &FileEntry::uploaded_at, utc_time_codec)
//         .field("version", &FileEntry::version);                // u32
//     return r;
//   }
//   auto entry = json::read_text(text, file_entry_record());   // Result<FileEntry, ReadError>
//
// What a record accepts: a JSON object with its keys in any order (unknown
// keys are skipped whatever their value; a known key given twice fails with
// "duplicate field `x`"; a missing required key fails with "missing field `x`"
// once the whole object has been read, naming the first missing field in
// declaration order), or a JSON array of its values in field order (too few:
// "invalid length N, expected struct X with M elements"; too many: "trailing
// characters" from text, "invalid length N, expected fewer elements in array"
// from a value). Anything else: "invalid type: <found>, expected struct X".
// A `std::optional` member may be missing or null (both read as none); a field
// marked Missing::UseDefault keeps its default-constructed value when missing.
//
// Wording: "invalid type: string \"abc\", expected u64", "invalid type: null,
// expected a boolean", "invalid value: integer `-1`, expected u64",
// "invalid type: floating point `1.5`, expected u32", "expected value",
// "EOF while parsing an object", "trailing characters", "key must be a string",
// "expected `,` or `}`", "recursion limit exceeded" (more than 127 nested
// arrays/objects, skipped values included), "control character
// (\u0000-\u001F) found while parsing a string", "invalid escape",
// "invalid unicode code point" (a string that is not UTF-8),
// "lone leading surrogate in hex escape", ... Positions: line is 1-based;
// column counts the bytes of that line up to and including the byte where
// reading stopped (0 when it stopped at the line's start). Only space, tab, CR
// and LF count as white space around values.
//
// Built-in codecs (picked automatically from the member's type by CodecFor<T>):
//   std::string ("a string"), bool ("a boolean"), std::uint8_t/16/32/64 ("u8",
//   ..., "u64": integers only, range-checked), std::int32_t/64 ("i32", "i64"),
//   std::optional<T> (null -> none), std::vector<T> ("a sequence"),
//   std::array<T, N> ("an array of length N", e.g. a 16-byte salt),
//   std::map / std::unordered_map<std::string, T> ("a map"; a repeated key:
//   the later value wins), and any Record<T>.
// Custom codecs: string_parsed (a text with a parse step whose failure text the
// caller gives, e.g. RFC 3339 times) and enum_of (unit variants by name, also
// in the {"name": null} form). Specialise CodecFor<T> to make a codec the
// default for a type of your own.
//
// Secrets: reading text keeps a copy of every string and key until the read
// ends; those copies are zeroed then. A value a codec returns is the
// caller's, as is any copy the caller makes of it. The parser's own buffers
// are as lib/json_sax.hpp says.
//
// Thread-safety: codecs and Records are immutable after construction and may be
// shared between threads; each read uses its own decoder.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/result.hpp"

namespace tavilund::json {

// ---------------------------------------------------------------------------
// Errors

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

// A non-owning reference to a callable (the bodies passed to a decoder never
// outlive the call).
template <typename Sig>
class FunctionRef;
template <typename R, typename... A>
class FunctionRef<R(A...)> {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
           std::is_invocable_r_v<R, F&, A...>) FunctionRef(F&& f)  // NOLINT: implicit on purpose
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::add_pointer_t<std::remove_reference_t<F>>>(o))(
              std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// ---------------------------------------------------------------------------
// Decoder: the low-level interface that codecs read through. One implementation
// reads text, one reads an nlohmann::json value. Only codec authors use it.

class SeqAccess {
 public:
  // true when another element follows; the decoder then stands on it and the
  // caller must read (or skip) it before calling next() again.
  virtual ReadResult<bool> next() = 0;

 protected:
  ~SeqAccess() = default;
};

class MapAccess {
 public:
  // The next key, or none at the end of the object. The text stays valid
  // while the read lasts.
  virtual ReadResult<std::optional<std::string_view>> next_key() = 0;
  // Moves onto the value of the key just returned (reads the ':' of text);
  // the caller then reads or skips it.
  virtual ReadStatus value() = 0;

 protected:
  ~MapAccess() = default;
};

using SeqBody = FunctionRef<ReadStatus(SeqAccess&)>;
using MapBody = FunctionRef<ReadStatus(MapAccess&)>;

class Decoder {
 public:
  virtual ~Decoder() = default;

  // Each reads one value; `expecting` is the text after "expected " in an
  // invalid-type error ("a string", "u64", "struct Manifest").
  virtual ReadResult<std::string> read_string(std::string_view expecting) = 0;
  virtual ReadResult<bool> read_bool(std::string_view expecting) = 0;
  // An integer from 0 to `max`.
  virtual ReadResult<std::uint64_t> read_unsigned(std::uint64_t max,
                                                  std::string_view expecting) = 0;
  // An integer from `min` to `max`.
  virtual ReadResult<std::int64_t> read_signed(std::int64_t min, std::int64_t max,
                                               std::string_view expecting) = 0;
  // Consumes a null when one comes next and answers true; otherwise consumes
  // nothing and answers false.
  virtual ReadResult<bool> take_null() = 0;
  // Skips one value of any kind.
  virtual ReadStatus skip() = 0;
  // An array (body gets its elements).
  virtual ReadStatus read_seq(std::string_view expecting, SeqBody body) = 0;
  // An object (body gets its members).
  virtual ReadStatus read_map(std::string_view expecting, MapBody body) = 0;
  // A record: an object (on_object) or an array of its values (on_array).
  virtual ReadStatus read_record(std::string_view expecting, SeqBody on_array,
                                 MapBody on_object) = 0;
  // A unit enum variant: "name" or {"name": null}; answers the index in names.
  virtual ReadResult<std::size_t> read_unit_variant(std::span<const std::string_view> names) = 0;
  // `error` with the current position added when it has none (text input).
  virtual ReadError locate(ReadError error) const = 0;
};

// ---------------------------------------------------------------------------
// Codecs: small immutable objects with `value_type` and
// `ReadResult<value_type> read(Decoder&) const`.

template <typename C>
concept CodecType = requires(const C& c, Decoder& d) {
  typename C::value_type;
  { c.read(d) } -> std::same_as<ReadResult<typename C::value_type>>;
};

template <typename T>
struct CodecFor;  // CodecFor<T>::get() gives the default codec of T

struct StringCodec {
  using value_type = std::string;
  ReadResult<std::string> read(Decoder& d) const { return d.read_string("a string"); }
};

struct BoolCodec {
  using value_type = bool;
  ReadResult<bool> read(Decoder& d) const { return d.read_bool("a boolean"); }
};

template <typename T>
struct IntegerCodec {
  using value_type = T;
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8);
  static constexpr std::string_view name() {
    if constexpr (std::is_unsigned_v<T>) {
      if constexpr (sizeof(T) == 1)
        return "u8";
      else if constexpr (sizeof(T) == 2)
        return "u16";
      else if constexpr (sizeof(T) == 4)
        return "u32";
      else
        return "u64";
    } else {
      if constexpr (sizeof(T) == 1)
        return "i8";
      else if constexpr (sizeof(T) == 2)
        return "i16";
      else if constexpr (sizeof(T) == 4)
        return "i32";
      else
        return "i64";
    }
  }
  ReadResult<T> read(Decoder& d) const {
    if constexpr (std::is_unsigned_v<T>) {
      auto r = d.read_unsigned(std::numeric_limits<T>::max(), name());
      if (!r.ok()) return err(std::move(r).error());
      return static_cast<T>(r.value());
    } else {
      auto r = d.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name());
      if (!r.ok()) return err(std::move(r).error());
      return static_cast<T>(r.value());
    }
  }
};

// null -> none, anything else through the inner codec.
template <CodecType C>
struct OptionalCodec {
  using value_type = std::optional<typename C::value_type>;
  C inner;
  ReadResult<value_type> read(Decoder& d) const {
    TAVI_TRY(bool is_null, d.take_null());
    if (is_null) return value_type{};
    TAVI_TRY(auto v, inner.read(d));
    return value_type{std::move(v)};
  }
};

template <CodecType C>
struct VectorCodec {
  using value_type = std::vector<typename C::value_type>;
  C inner;
  ReadResult<value_type> read(Decoder& d) const {
    value_type out;
    auto body = [&](SeqAccess& seq) -> ReadStatus {
      while (true) {
        TAVI_TRY(bool more, seq.next());
        if (!more) return kOk;
        TAVI_TRY(auto v, inner.read(d));
        out.push_back(std::move(v));
      }
    };
    ReadStatus st = d.read_seq("a sequence", body);
    if (!st.ok()) return err(std::move(st).error());
    return out;
  }
};

// A double as the messages word it ("floating point `1.5`"): the shortest
// round-trip digits, "1.0", "-0.0", "0.001", "1e16", "1.8446744073709552e19".
std::string format_float(double v);

// Exactly N elements ("invalid length I, expected an array of length N").
std::string array_expecting(std::size_t n);
template <CodecType C, std::size_t N>
struct ArrayCodec {
  static_assert(N > 0);
  using value_type = std::array<typename C::value_type, N>;
  C inner;
  ReadResult<value_type> read(Decoder& d) const {
    value_type out{};
    const std::string expecting = array_expecting(N);
    auto body = [&](SeqAccess& seq) -> ReadStatus {
      for (std::size_t i = 0; i < N; ++i) {
        TAVI_TRY(bool more, seq.next());
        if (!more) return err(ReadError::invalid_length(i, expecting));
        TAVI_TRY(out[i], inner.read(d));
      }
      return kOk;
    };
    ReadStatus st = d.read_seq(expecting, body);
    if (!st.ok()) return err(std::move(st).error());
    return out;
  }
};

// An object with text keys; a key given twice keeps the later value.
template <typename MapT, CodecType C>
struct MapCodec {
  using value_type = MapT;
  C inner;
  ReadResult<value_type> read(Decoder& d) const {
    value_type out;
    auto body = [&](MapAccess& map) -> ReadStatus {
      while (true) {
        TAVI_TRY(auto key, map.next_key());
        if (!key) return kOk;
        TAVI_TRY_VOID(map.value());
        TAVI_TRY(auto v, inner.read(d));
        out.insert_or_assign(std::string(*key), std::move(v));
      }
    };
    ReadStatus st = d.read_map("a map", body);
    if (!st.ok()) return err(std::move(st).error());
    return out;
  }
};

// A JSON string turned into T by `parse`; a parse failure gives the text that
// `parse` returned, positioned just after the string. `expecting` is used when
// the value is not a string at all.
template <typename T>
struct StringParsedCodec {
  using value_type = T;
  std::string expecting;
  std::function<Result<T, std::string>(std::string_view)> parse;
  ReadResult<T> read(Decoder& d) const {
    TAVI_TRY(auto s, d.read_string(expecting));
    auto r = parse(s);
    if (!r.ok()) return err(d.locate(ReadError::custom(std::move(r).error())));
    return std::move(r).value();
  }
};
template <typename T>
StringParsedCodec<T> string_parsed(std::string expecting,
                                   std::function<Result<T, std::string>(std::string_view)> parse) {
  return StringParsedCodec<T>{std::move(expecting), std::move(parse)};
}

// Unit variants by their exact (case-sensitive) names: "timed", or the
// enumeration form {"timed": null}. Unknown name: "unknown variant `Timed`,
// expected `timed` or `indefinite`".
template <typename E>
struct EnumCodec {
  using value_type = E;
  std::vector<std::string_view> names;  // must point at static texts
  std::vector<E> values;
  ReadResult<E> read(Decoder& d) const {
    TAVI_TRY(std::size_t i, d.read_unit_variant(names));
    return values[i];
  }
};
template <typename E>
EnumCodec<E> enum_of(std::initializer_list<std::pair<std::string_view, E>> variants) {
  EnumCodec<E> c;
  for (const auto& [n, v] : variants) {
    c.names.push_back(n);
    c.values.push_back(v);
  }
  return c;
}

template <CodecType C>
OptionalCodec<C> optional_of(C inner) {
  return {std::move(inner)};
}
template <CodecType C>
VectorCodec<C> vector_of(C inner) {
  return {std::move(inner)};
}
template <std::size_t N, CodecType C>
ArrayCodec<C, N> array_of(C inner) {
  return {std::move(inner)};
}
template <CodecType C>
MapCodec<std::unordered_map<std::string, typename C::value_type>, C> map_of(C inner) {
  return {std::move(inner)};
}
template <CodecType C>
MapCodec<std::map<std::string, typename C::value_type>, C> ordered_map_of(C inner) {
  return {std::move(inner)};
}

// Default codecs by type.
template <typename T>
concept HasDefaultCodec = requires {
  CodecFor<T>::get();
};

template <>
struct CodecFor<std::string> {
  static StringCodec get() { return {}; }
};
template <>
struct CodecFor<bool> {
  static BoolCodec get() { return {}; }
};
template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !std::is_same_v<T, char>) struct CodecFor<T> {
  static IntegerCodec<T> get() { return {}; }
};
template <typename T>
requires HasDefaultCodec<T>
struct CodecFor<std::optional<T>> {
  static auto get() { return optional_of(CodecFor<T>::get()); }
};
template <typename T>
requires HasDefaultCodec<T>
struct CodecFor<std::vector<T>> {
  static auto get() { return vector_of(CodecFor<T>::get()); }
};
template <typename T, std::size_t N>
requires HasDefaultCodec<T>
struct CodecFor<std::array<T, N>> {
  static auto get() { return array_of<N>(CodecFor<T>::get()); }
};
template <typename T>
requires HasDefaultCodec<T>
struct CodecFor<std::unordered_map<std::string, T>> {
  static auto get() { return map_of(CodecFor<T>::get()); }
};
template <typename T>
requires HasDefaultCodec<T>
struct CodecFor<std::map<std::string, T>> {
  static auto get() { return ordered_map_of(CodecFor<T>::get()); }
};

// ---------------------------------------------------------------------------
// Records

enum class Missing {
  Required,    // missing -> "missing field `x`" (std::optional members: none)
  UseDefault,  // missing -> the default-constructed member stays (also at
               // the end of the array form)
};

template <typename T>
class Record {
 public:
  using value_type = T;
  static_assert(std::is_default_constructible_v<T>);

  // `name` is the type name used in the expectation texts ("struct <name>").
  explicit Record(std::string name) : expecting_("struct " + name), name_(std::move(name)) {}

  // A field read with the default codec of its type.
  template <typename M>
  requires HasDefaultCodec<M> Record &&
      field(std::string name, M T::*member, Missing missing = Missing::Required) && {
    return std::move(*this).field(std::move(name), member, CodecFor<M>::get(), missing);
  }
  template <typename M>
  requires HasDefaultCodec<M> Record& field(std::string name, M T::*member,
                                            Missing missing = Missing::Required) & {
    return field(std::move(name), member, CodecFor<M>::get(), missing);
  }

  // A field read with `codec`; for a std::optional<V> member a codec of V is
  // wrapped so that null reads as none.
  template <typename M, CodecType C>
  Record&& field(std::string name, M T::*member, C codec, Missing missing = Missing::Required) && {
    add(std::move(name), member, std::move(codec), missing);
    return std::move(*this);
  }
  template <typename M, CodecType C>
  Record& field(std::string name, M T::*member, C codec, Missing missing = Missing::Required) & {
    add(std::move(name), member, std::move(codec), missing);
    return *this;
  }

  const std::string& name() const { return name_; }

  ReadResult<T> read(Decoder& d) const {
    T out{};
    const std::size_t n = fields_.size();
    auto on_array = [&](SeqAccess& seq) -> ReadStatus {
      for (std::size_t i = 0; i < n; ++i) {
        TAVI_TRY(bool more, seq.next());
        if (!more) {
          if (fields_[i].use_default) continue;
          return err(ReadError::invalid_length(i, array_expecting_text()));
        }
        TAVI_TRY_VOID(fields_[i].read(d, out));
      }
      return kOk;
    };
    auto on_object = [&](MapAccess& map) -> ReadStatus {
      FieldSet seen(n);
      while (true) {
        TAVI_TRY(auto key, map.next_key());
        if (!key) break;
        std::size_t i = 0;
        while (i < n && fields_[i].name != *key) ++i;
        if (i == n) {
          TAVI_TRY_VOID(map.value());
          TAVI_TRY_VOID(d.skip());
          continue;
        }
        if (seen.has(i)) return err(ReadError::duplicate_field(fields_[i].name));
        seen.add(i);
        TAVI_TRY_VOID(map.value());
        TAVI_TRY_VOID(fields_[i].read(d, out));
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (!seen.has(i) && fields_[i].required)
          return err(ReadError::missing_field(fields_[i].name));
      }
      return kOk;
    };
    ReadStatus st = d.read_record(expecting_, on_array, on_object);
    if (!st.ok()) return err(std::move(st).error());
    return out;
  }

 private:
  struct Field {
    std::string name;
    bool required;     // a missing key is an error in the object form
    bool use_default;  // a missing element is fine in the array form
    std::function<ReadStatus(Decoder&, T&)> read;
  };

  template <typename M, typename C>
  void add(std::string name, M T::*member, C codec, Missing missing) {
    using V = typename C::value_type;
    constexpr bool direct = std::is_same_v<V, M>;
    constexpr bool wrapped = std::is_same_v<std::optional<V>, M>;
    static_assert(direct || wrapped, "the codec does not read the member's type");
    Field f;
    f.name = std::move(name);
    f.use_default = missing == Missing::UseDefault;
    f.required = !f.use_default && !IsOptional<M>::value;
    if constexpr (direct) {
      f.read = [member, codec = std::move(codec)](Decoder& d, T& out) -> ReadStatus {
        TAVI_TRY(out.*member, codec.read(d));
        return kOk;
      };
    } else {
      f.read = [member, codec = optional_of(std::move(codec))](Decoder& d, T& out) -> ReadStatus {
        TAVI_TRY(out.*member, codec.read(d));
        return kOk;
      };
    }
    fields_.push_back(std::move(f));
  }

  std::string array_expecting_text() const {
    return expecting_ + " with " + std::to_string(fields_.size()) +
           (fields_.size() == 1 ? " element" : " elements");
  }

  // The fields read so far; a record of up to 64 fields needs no allocation.
  class FieldSet {
   public:
    explicit FieldSet(std::size_t n) {
      if (n > 64) many_.resize(n);
    }
    bool has(std::size_t i) const { return many_.empty() ? (few_ >> i & 1U) != 0 : many_[i]; }
    void add(std::size_t i) {
      if (many_.empty()) {
        few_ |= std::uint64_t{1} << i;
      } else {
        many_[i] = true;
      }
    }

   private:
    std::uint64_t few_ = 0;
    std::vector<bool> many_;
  };

  template <typename X>
  struct IsOptional : std::false_type {};
  template <typename X>
  struct IsOptional<std::optional<X>> : std::true_type {};

  std::string expecting_;
  std::string name_;
  std::vector<Field> fields_;
};

// ---------------------------------------------------------------------------
// Entry points

// Decoder bodies for the entry points (implemented in json_reader.cpp).
namespace detail {
ReadStatus read_text_with(std::string_view text, FunctionRef<ReadStatus(Decoder&)> body);
ReadStatus read_value_with(const nlohmann::json& value, FunctionRef<ReadStatus(Decoder&)> body);
}  // namespace detail

// Reads one value from UTF-8 JSON text: white space (space, tab, CR, LF) may
// surround it; anything else after it fails with "trailing characters".
// Returns the value, or the error with its position.
template <CodecType C>
ReadResult<typename C::value_type> read_text(std::string_view text, const C& codec) {
  std::optional<typename C::value_type> out;
  auto body = [&](Decoder& d) -> ReadStatus {
    TAVI_TRY(auto v, codec.read(d));
    out.emplace(std::move(v));
    return kOk;
  };
  ReadStatus st = detail::read_text_with(text, body);
  if (!st.ok()) return err(std::move(st).error());
  return std::move(*out);
}
template <typename T>
requires HasDefaultCodec<T> ReadResult<T> read_text(std::string_view text) {
  return read_text(text, CodecFor<T>::get());
}

// Reads from a parsed value. Returns the value, or an error without position.
template <CodecType C>
ReadResult<typename C::value_type> read_value(const nlohmann::json& value, const C& codec) {
  std::optional<typename C::value_type> out;
  auto body = [&](Decoder& d) -> ReadStatus {
    TAVI_TRY(auto v, codec.read(d));
    out.emplace(std::move(v));
    return kOk;
  };
  ReadStatus st = detail::read_value_with(value, body);
  if (!st.ok()) return err(std::move(st).error());
  return std::move(*out);
}
template <typename T>
requires HasDefaultCodec<T> ReadResult<T> read_value(const nlohmann::json& value) {
  return read_value(value, CodecFor<T>::get());
}

// Command arguments: reads one argument value and gives the reason text on
// failure ("invalid type: integer `5`, expected a string"), for the
// dispatcher's "invalid args `KEY` for command `NAME`: REASON". An optional
// argument that is null reads as none (read_arg<std::optional<T>>); a missing
// key is the dispatcher's own case.
template <CodecType C>
Result<typename C::value_type, std::string> read_arg(const nlohmann::json& value, const C& codec) {
  auto r = read_value(value, codec);
  if (!r.ok()) return err(std::move(r).error().message);
  return std::move(r).value();
}
template <typename T>
requires HasDefaultCodec<T> Result<T, std::string> read_arg(const nlohmann::json& value) {
  return read_arg(value, CodecFor<T>::get());
}

}  // namespace tavilund::json
