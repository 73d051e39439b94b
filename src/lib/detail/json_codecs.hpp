// The record reader's machinery: the decoder that codecs read through, the
// built-in codecs (each also writes its values through json::Writer and names
// its TypeScript type for the page's generated record types) and the default
// codec of each type. Callers use lib/json_reader.hpp; this header is for
// codec authors (a codec of their own reads through Decoder) and for the
// reader itself.
//
// Thread-safety: codecs are immutable after construction and may be shared
// between threads; a decoder is used by the one read that made it.
#pragma once

#include <array>
#include <cassert>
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

#include "lib/json_read_error.hpp"
#include "lib/json_writer.hpp"
#include "lib/result.hpp"

namespace tavilund::json {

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
// Decoder: what codecs read through. It reads the events of one JSON value,
// parsed from a text (errors then carry where reading stopped) or walked from
// an nlohmann::json value (errors without a position). Only codec authors
// use it.

namespace detail {
struct Tape;
struct Event;
}  // namespace detail

class Decoder;

// The elements of an array being read.
class SeqAccess {
 public:
  explicit SeqAccess(Decoder& d) : d_(d) {}
  // true when another element follows; the decoder then stands on it and the
  // caller must read (or skip) it before calling next() again.
  ReadResult<bool> next();

 private:
  Decoder& d_;
};

// The members of an object being read.
class MapAccess {
 public:
  explicit MapAccess(Decoder& d) : d_(d) {}
  // The next key, or none at the end of the object; the decoder then stands
  // on its value, which the caller reads or skips. The text stays valid while
  // the read lasts.
  ReadResult<std::optional<std::string_view>> next_key();

 private:
  Decoder& d_;
};

using SeqBody = FunctionRef<ReadStatus(SeqAccess&)>;
using MapBody = FunctionRef<ReadStatus(MapAccess&)>;

class Decoder {
 public:
  // Reads `tape`; `text` is what it was parsed from (empty: a walked value,
  // whose errors have no position).
  Decoder(const detail::Tape& tape, std::string_view text, bool positioned)
      : tape_(tape), text_(text), positioned_(positioned) {}

  // Each reads one value; `expecting` is the text after "expected " in an
  // invalid-type error ("a string", "u64", "struct Manifest").
  ReadResult<std::string> read_string(std::string_view expecting);
  ReadResult<bool> read_bool(std::string_view expecting);
  // An integer from 0 to `max`.
  ReadResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expecting);
  // An integer from `min` to `max`.
  ReadResult<std::int64_t> read_signed(std::int64_t min, std::int64_t max,
                                       std::string_view expecting);
  // Consumes a null when one comes next and answers true; otherwise consumes
  // nothing and answers false.
  ReadResult<bool> take_null();
  // Skips one value of any kind.
  ReadStatus skip();
  // An array (body gets its elements).
  ReadStatus read_seq(std::string_view expecting, SeqBody body);
  // An object (body gets its members).
  ReadStatus read_map(std::string_view expecting, MapBody body);
  // A record: an object (on_object) or an array of its values (on_array).
  ReadStatus read_record(std::string_view expecting, SeqBody on_array, MapBody on_object);
  // A unit enum variant: "name" or {"name": null}; answers the index in names.
  ReadResult<std::size_t> read_unit_variant(std::span<const std::string_view> names);
  // `error` with the current position added when it has none (text input).
  ReadError locate(ReadError error) const;

  // After the top-level value: the parser's error, if it stopped at one.
  ReadStatus finish() const;

 private:
  friend class SeqAccess;
  friend class MapAccess;

  const detail::Event* peek() const;
  void take();
  ReadError stop() const;
  ReadError at(std::size_t offset, std::string_view message) const;
  ReadError error_here(std::string_view message) const;
  ReadError peek_error(std::string_view message) const;
  ReadError invalid_type(std::string_view expecting);
  ReadResult<const detail::Event*> read_number(std::string_view expecting);
  template <typename Body>
  ReadStatus container(Body body, bool array);
  ReadResult<std::size_t> variant_name(std::span<const std::string_view> names);

  const detail::Tape& tape_;
  std::string_view text_;
  bool positioned_;
  std::size_t next_ = 0;  // the next event
  std::size_t at_ = 0;    // where reading stopped: just past the last event taken
};

// ---------------------------------------------------------------------------
// Codecs: small immutable objects with `value_type`,
// `ReadResult<value_type> read(Decoder&) const`, (to be written)
// `void write(Writer&, const value_type&) const` and (to be part of a page
// record) `std::string ts() const`, the TypeScript type of the JSON it writes.

template <typename C>
concept CodecType = requires(const C& c, Decoder& d) {
  typename C::value_type;
  { c.read(d) } -> std::same_as<ReadResult<typename C::value_type>>;
};

// A codec that also writes its values (every built-in codec does).
template <typename C>
concept WritableCodec = CodecType<C> &&
    requires(const C& c, Writer& w, const typename C::value_type& v) {
  c.write(w, v);
};

// A codec that names the TypeScript type of what it writes.
template <typename C>
concept TypedCodec = requires(const C& c) {
  { c.ts() } -> std::convertible_to<std::string>;
};

template <typename T>
struct CodecFor;  // CodecFor<T>::get() gives the default codec of T

struct StringCodec {
  using value_type = std::string;
  ReadResult<std::string> read(Decoder& d) const { return d.read_string("a string"); }
  void write(Writer& w, const std::string& v) const { w.value(v); }
  std::string ts() const { return "string"; }
};

struct BoolCodec {
  using value_type = bool;
  ReadResult<bool> read(Decoder& d) const { return d.read_bool("a boolean"); }
  void write(Writer& w, bool v) const { w.value(v); }
  std::string ts() const { return "boolean"; }
};

template <typename T>
struct IntegerCodec {
  using value_type = T;
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8);
  static constexpr std::string_view name() {
    constexpr std::string_view kUnsigned[] = {"u8", "u16", "", "u32", "", "", "", "u64"};
    constexpr std::string_view kSigned[] = {"i8", "i16", "", "i32", "", "", "", "i64"};
    return std::is_unsigned_v<T> ? kUnsigned[sizeof(T) - 1] : kSigned[sizeof(T) - 1];
  }
  ReadResult<T> read(Decoder& d) const {
    if constexpr (std::is_unsigned_v<T>) {
      TAVI_TRY(std::uint64_t v, d.read_unsigned(std::numeric_limits<T>::max(), name()));
      return static_cast<T>(v);
    } else {
      TAVI_TRY(std::int64_t v,
               d.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name()));
      return static_cast<T>(v);
    }
  }
  void write(Writer& w, T v) const { w.value(v); }
  std::string ts() const { return "number"; }
};

namespace detail {
// `ts` as the element type of an array ("A | B" in parentheses).
inline std::string ts_element(std::string ts) {
  if (ts.find(" | ") == std::string::npos) return ts;
  return "(" + ts + ")";
}
}  // namespace detail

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
  void write(Writer& w, const value_type& v) const {
    if (v) {
      inner.write(w, *v);
    } else {
      w.null();
    }
  }
  std::string ts() const requires TypedCodec<C> { return inner.ts() + " | null"; }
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
    TAVI_TRY_VOID(d.read_seq("a sequence", body));
    return out;
  }
  void write(Writer& w, const value_type& v) const {
    w.begin_array();
    for (const auto& e : v) inner.write(w, e);
    w.end_array();
  }
  std::string ts() const requires TypedCodec<C> { return detail::ts_element(inner.ts()) + "[]"; }
};

// Exactly N elements ("invalid length I, expected an array of length N").
template <CodecType C, std::size_t N>
struct ArrayCodec {
  static_assert(N > 0);
  using value_type = std::array<typename C::value_type, N>;
  C inner;
  ReadResult<value_type> read(Decoder& d) const {
    value_type out{};
    const std::string expecting = "an array of length " + std::to_string(N);
    auto body = [&](SeqAccess& seq) -> ReadStatus {
      for (std::size_t i = 0; i < N; ++i) {
        TAVI_TRY(bool more, seq.next());
        if (!more) return err(ReadError::invalid_length(i, expecting));
        TAVI_TRY(out[i], inner.read(d));
      }
      return kOk;
    };
    TAVI_TRY_VOID(d.read_seq(expecting, body));
    return out;
  }
  void write(Writer& w, const value_type& v) const {
    w.begin_array();
    for (const auto& e : v) inner.write(w, e);
    w.end_array();
  }
  std::string ts() const requires TypedCodec<C> { return detail::ts_element(inner.ts()) + "[]"; }
};

// An object with text keys; a key given twice keeps the later value. Written
// in the map's own order.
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
        TAVI_TRY(auto v, inner.read(d));
        out.insert_or_assign(std::string(*key), std::move(v));
      }
    };
    TAVI_TRY_VOID(d.read_map("a map", body));
    return out;
  }
  void write(Writer& w, const value_type& v) const {
    w.begin_object();
    for (const auto& [key, e] : v) {
      w.key(key);
      inner.write(w, e);
    }
    w.end_object();
  }
  std::string ts() const requires TypedCodec<C> { return "Record<string, " + inner.ts() + ">"; }
};

// A JSON string turned into T by `parse`, written as the string `format`
// gives (a codec without `format` only reads); a parse failure gives the text
// that `parse` returned, positioned just after the string. `expecting` is used
// when the value is not a string at all.
template <typename T>
struct StringParsedCodec {
  using value_type = T;
  std::string expecting;
  std::function<Result<T, std::string>(std::string_view)> parse;
  std::function<std::string(const T&)> format;
  ReadResult<T> read(Decoder& d) const {
    TAVI_TRY(auto s, d.read_string(expecting));
    auto r = parse(s);
    if (!r.ok()) return err(d.locate(ReadError::custom(std::move(r).error())));
    return std::move(r).value();
  }
  void write(Writer& w, const T& v) const {
    assert(format && "a string-parsed codec without a format step");
    w.value(format(v));
  }
  std::string ts() const { return "string"; }
};
template <typename T>
StringParsedCodec<T> string_parsed(std::string expecting,
                                   std::function<Result<T, std::string>(std::string_view)> parse,
                                   std::function<std::string(const T&)> format = nullptr) {
  return StringParsedCodec<T>{std::move(expecting), std::move(parse), std::move(format)};
}

// Unit variants by their exact (case-sensitive) names: "timed", or the
// enumeration form {"timed": null}. Unknown name: "unknown variant `Timed`,
// expected `timed` or `indefinite`". Written as the name; its TypeScript type
// is the union of the names.
template <typename E>
struct EnumCodec {
  using value_type = E;
  std::vector<std::string_view> names;  // must point at static texts
  std::vector<E> values;
  ReadResult<E> read(Decoder& d) const {
    TAVI_TRY(std::size_t i, d.read_unit_variant(names));
    return values[i];
  }
  // The name of `v` (a value missing from the list: an empty string).
  std::string_view name_of(E v) const {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] == v) return names[i];
    }
    return {};
  }
  void write(Writer& w, E v) const { w.value(name_of(v)); }
  // "a" | "b" | "c"
  std::string ts() const {
    std::string out;
    for (std::string_view n : names) {
      if (!out.empty()) out += " | ";
      out += "\"" + std::string(n) + "\"";
    }
    return out;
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

namespace detail {

// The fields of a record read so far; a record of up to 64 fields needs no
// allocation.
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

// Decoder bodies for the entry points (implemented in json_reader.cpp).
ReadStatus read_text_with(std::string_view text, FunctionRef<ReadStatus(Decoder&)> body);
ReadStatus read_value_with(const nlohmann::json& value, FunctionRef<ReadStatus(Decoder&)> body);

}  // namespace detail

}  // namespace tavilund::json
