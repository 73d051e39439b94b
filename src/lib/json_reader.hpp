// Records: stored JSON records and command arguments read into typed values
// with exact error texts, and written back from them.
//
// A record is described once, declaratively, and read either from text (the
// stored objects; errors end with " at line L column C") or from an already
// parsed nlohmann::json value (command arguments; errors carry no position),
// and written through a json::Writer as an object with its keys in field
// order:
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
//   json::Writer w;
//   file_entry_record().write(w, entry.value());                // {"name":...,"version":1}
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
// What a record writes: every field, in declaration order, each through its
// codec (a none as null), except a field marked Missing::Omitted whose value
// is none: its key is left out.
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
// caller gives and a format step, e.g. RFC 3339 times) and enum_of (unit
// variants by name, also in the {"name": null} form). Specialise CodecFor<T>
// to make a codec the default for a type of your own. The codecs and the
// decoder they read through are in lib/detail/json_codecs.hpp.
//
// Secrets: reading text keeps a copy of every string and key until the read
// ends; those copies are zeroed then. A value a codec returns is the
// caller's, as is any copy the caller makes of it. The parser's own buffers
// are as lib/json_sax.hpp says.
//
// Thread-safety: codecs and Records are immutable after construction and may be
// shared between threads; each read uses its own decoder.
#pragma once

#include <cassert>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/detail/json_codecs.hpp"
#include "lib/json_read_error.hpp"
#include "lib/json_writer.hpp"
#include "lib/result.hpp"

namespace tavilund::json {

// ---------------------------------------------------------------------------
// Entry points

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

// The text of `value` written through `codec` in `layout`; when a text in it
// was not valid UTF-8 (and was written with U+FFFD), *replaced_invalid_utf8
// is set.
template <WritableCodec C>
std::string write_text(const typename C::value_type& value, const C& codec,
                       Layout layout = Layout::Compact, bool* replaced_invalid_utf8 = nullptr) {
  Writer w(layout);
  codec.write(w, value);
  if (replaced_invalid_utf8 != nullptr) *replaced_invalid_utf8 = w.replaced_invalid_utf8();
  return std::move(w).take();
}

// ---------------------------------------------------------------------------
// Records

enum class Missing {
  Required,    // missing -> "missing field `x`" (std::optional members: none)
  UseDefault,  // missing -> the default-constructed member stays (also at
               // the end of the array form)
  Omitted,     // std::optional members: read as Required; a none is written by
               // leaving the key out rather than as null
};

template <typename T>
class Record {
 public:
  using value_type = T;
  static_assert(std::is_default_constructible_v<T>);

  // `name` is the type name used in the expectation texts ("struct <name>").
  explicit Record(std::string name) : expecting_("struct " + name), name_(std::move(name)) {}

  // A field read with the default codec of its type. `member` may be a member
  // of a base of T (a record of a type that extends another).
  template <typename M, typename B>
  requires HasDefaultCodec<M> && std::is_base_of_v<B, T> Record &&
      field(std::string name, M B::*member, Missing missing = Missing::Required) && {
    return std::move(*this).field(std::move(name), member, CodecFor<M>::get(), missing);
  }
  template <typename M, typename B>
  requires HasDefaultCodec<M> && std::is_base_of_v<B, T> Record& field(
      std::string name, M B::*member, Missing missing = Missing::Required) & {
    return field(std::move(name), member, CodecFor<M>::get(), missing);
  }

  // A field read with `codec`; for a std::optional<V> member a codec of V is
  // wrapped so that null reads as none.
  template <typename M, typename B, CodecType C>
  requires std::is_base_of_v<B, T> Record &&
      field(std::string name, M B::*member, C codec, Missing missing = Missing::Required) && {
    add(std::move(name), static_cast<M T::*>(member), std::move(codec), missing);
    return std::move(*this);
  }
  template <typename M, typename B, CodecType C>
  requires std::is_base_of_v<B, T> Record& field(std::string name, M B::*member, C codec,
                                                 Missing missing = Missing::Required) & {
    add(std::move(name), static_cast<M T::*>(member), std::move(codec), missing);
    return *this;
  }

  // This record without the field `name` (which must be one of its fields):
  // e.g. a stored form that leaves out what is kept elsewhere. Its array form
  // then has one element fewer.
  Record without(std::string_view name) const {
    Record out = *this;
    std::erase_if(out.fields_, [name](const Field& f) { return f.name == name; });
    assert(out.fields_.size() + 1 == fields_.size() && "no such field");
    return out;
  }

  const std::string& name() const { return name_; }

  // The object of `value`: each field's key and value in declaration order
  // (see Missing::Omitted).
  void write(Writer& w, const T& value) const {
    w.begin_object();
    for (const Field& f : fields_) f.write(w, value);
    w.end_object();
  }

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
      detail::FieldSet seen(n);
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
    std::function<void(Writer&, const T&)> write;  // the key and value, or nothing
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
    f.required = !f.use_default && !detail::IsOptional<M>::value;
    const bool omit_none = missing == Missing::Omitted;
    if constexpr (direct) {
      f.read = [member, codec](Decoder& d, T& out) -> ReadStatus {
        TAVI_TRY(out.*member, codec.read(d));
        return kOk;
      };
      f.write = writer(f.name, member, std::move(codec), omit_none);
    } else {
      auto optional = optional_of(std::move(codec));
      f.read = [member, optional](Decoder& d, T& out) -> ReadStatus {
        TAVI_TRY(out.*member, optional.read(d));
        return kOk;
      };
      f.write = writer(f.name, member, std::move(optional), omit_none);
    }
    fields_.push_back(std::move(f));
  }

  // Writes the key and the member's value; with `omit_none`, a none member
  // writes nothing. A codec that cannot write gives a field that must not be
  // written.
  template <typename M, typename C>
  static std::function<void(Writer&, const T&)> writer(std::string name, M T::*member, C codec,
                                                       bool omit_none) {
    if constexpr (WritableCodec<C>) {
      return [name = std::move(name), member, codec = std::move(codec), omit_none](Writer& w,
                                                                                   const T& value) {
        if constexpr (detail::IsOptional<M>::value) {
          if (omit_none && !(value.*member)) return;
        }
        w.key(name);
        codec.write(w, value.*member);
      };
    } else {
      return [](Writer&, const T&) { assert(false && "a field whose codec cannot write"); };
    }
  }

  std::string array_expecting_text() const {
    return expecting_ + " with " + std::to_string(fields_.size()) +
           (fields_.size() == 1 ? " element" : " elements");
  }

  std::string expecting_;
  std::string name_;
  std::vector<Field> fields_;
};

}  // namespace tavilund::json
