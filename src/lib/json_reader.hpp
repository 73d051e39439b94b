// Records: stored JSON records, command arguments and answers read into typed
// values with exact error texts, written back from them, and described to the
// page as TypeScript types.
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
//   json::write_text(entry.value(), file_entry_record());      // {"name":...,"version":1}
//
// What a record accepts: a JSON object with its keys in any order (unknown
// keys are skipped whatever their value; a known key given twice fails with
// "duplicate field `x`"; a missing required key fails with "missing field `x`"
// once the whole object has been read, naming the first missing field in
// declaration order), or a JSON array of its values in field order (too few:
// "invalid length N, expected struct X with M elements"; too many: "trailing
// characters"). Anything else: "invalid type: <found>, expected struct X".
// A `std::optional` member may be missing or null (both read as none); a field
// marked Missing::UseDefault keeps its default-constructed value when missing.
//
// What a record writes: every field, in declaration order, each through its
// codec (a none as null), except a field marked Missing::Omitted whose value
// is none: its key is left out. A record may also carry one tagged group
// (tagged()): a key naming which of several alternatives the value is, then
// that alternative's own fields at the record's level. Such a record is only
// written (the page's rows and events).
//
// Wording: "invalid type: string \"abc\", expected u64", "invalid type: null,
// expected a boolean", "invalid value: integer `-1`, expected u64",
// "invalid type: floating point `1.5`, expected u32" (the number as nlohmann
// writes it: "1e+16"), "unknown variant `Timed`, expected `timed` or
// `indefinite`", "trailing characters", "recursion limit exceeded" (more
// than 127 nested arrays/objects, skipped values included). Syntax errors are
// worded from where the parser stood: "expected value" (where a value must
// begin), "key must be a string" (after "{"), "syntax error in an object" and
// "syntax error in a list" (after a key or a member), "number out of range",
// "EOF while parsing a value" (or a list, an object: the text ended inside
// one). Positions: line is 1-based; column counts the bytes of that line up to
// and including the byte where reading stopped (0 when it stopped at the
// line's start); a syntax error stops where the parser stopped. Only space,
// tab, CR and LF count as white space around values; a byte order mark or
// anything after a NUL byte is refused.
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
// Page types: ts_record() describes a record to the page (its name, each
// member's TypeScript type and whether the reader accepts it missing, its
// tagged group); tools/record_types writes the page's TypeScript from these.
//
// Secrets: reading text keeps a copy of every string and key until the read
// ends; those copies are zeroed then, and so is the parser's own string
// buffer after each string. What the code cannot reach: nlohmann's lexer also
// copies the raw bytes of each token into a second buffer of its own (for its
// error texts), restarted at every token and freed unwiped. A value a codec
// returns is the caller's, as is any copy the caller makes of it.
//
// Thread-safety: codecs and Records are immutable after construction and may be
// shared between threads; each read uses its own decoder.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <functional>
#include <memory>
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
  TAVI_TRY_VOID(detail::read_text_with(text, body));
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
  TAVI_TRY_VOID(detail::read_value_with(value, body));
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

// How the page's type of a record with a tagged group is declared.
enum class TsForm {
  Union,  // one object type per alternative: `| { kind: "a"; ... }`
  Flat,   // one interface; the alternatives' fields optional (and nullable)
};

// What the page's types know of a record's members.
struct TsMember {
  std::string name;
  std::string type;
  bool optional = false;  // the reader accepts the key missing
};
struct TsCase {
  std::string tag;
  std::vector<TsMember> members;
};
struct TsTagged {
  std::string key;
  TsForm form = TsForm::Union;
  std::string alias;  // the name of the tags' union type ("" for none)
  std::vector<TsCase> cases;
};
// One member of a record, or its tagged group.
struct TsItem {
  TsMember member;
  std::shared_ptr<const TsTagged> tagged;
};
// A record as the page's types know it.
struct TsRecord {
  std::string name;
  std::vector<TsItem> items;
};

template <typename T>
class Record;

// One alternative of a tagged group of records of T: its tag text, whether a
// value is of it, and how its fields are written.
template <typename T>
struct Alternative {
  std::string tag;
  std::function<bool(const T&)> is;
  std::function<void(Writer&, const T&)> write_fields;
  std::vector<TsMember> members;
};

// The alternative `tag` of T whose fields are those of `fields`, read from
// the value by `of` (which answers null when the value is another
// alternative): e.g. a std::variant member's alternative, or T itself for a
// kind of T.
// (The value-parameter check misses the move of `tag` into a member of a type
// that depends on T.)
template <typename T, typename A>
Alternative<T> alternative(std::string tag,  // NOLINT(performance-unnecessary-value-param): moved
                           const Record<A>& fields, std::function<const A*(const T&)> of) {
  Alternative<T> a;
  a.tag = std::move(tag);
  a.is = [of](const T& v) { return of(v) != nullptr; };
  a.write_fields = [of, fields](Writer& w, const T& v) { fields.write_members(w, *of(v)); };
  for (const TsItem& item : fields.ts_items()) a.members.push_back(item.member);
  return a;
}

template <typename T>
class Record {
 public:
  using value_type = T;
  static_assert(std::is_default_constructible_v<T>);

  // `name` is the type name used in the expectation texts ("struct <name>")
  // and in the page's types.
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

  // The tagged group: `key` written with the tag of the first alternative the
  // value is of, then that alternative's fields; a value of none of them
  // writes nothing. `alias` names the tags' union type in the page's types.
  Record&& tagged(std::string key, TsForm form, std::string alias,
                  std::vector<Alternative<T>> alternatives) && {
    auto ts = std::make_shared<TsTagged>();
    ts->key = key;
    ts->form = form;
    ts->alias = std::move(alias);
    for (const auto& a : alternatives) ts->cases.push_back({a.tag, a.members});
    Field f;
    f.name = key;
    f.write = [key = std::move(key), alternatives = std::move(alternatives)](Writer& w,
                                                                             const T& value) {
      for (const auto& a : alternatives) {
        if (!a.is(value)) continue;
        w.key(key);
        w.value(a.tag);
        a.write_fields(w, value);
        return;
      }
    };
    f.ts.tagged = std::move(ts);
    fields_.push_back(std::move(f));
    return std::move(*this);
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
    write_members(w, value);
    w.end_object();
  }
  // The keys and values alone, for the object being written.
  void write_members(Writer& w, const T& value) const {
    for (const Field& f : fields_) f.write(w, value);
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
        TAVI_TRY_VOID(read_field(fields_[i], d, out));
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
          TAVI_TRY_VOID(d.skip());
          continue;
        }
        if (seen.has(i)) return err(ReadError::duplicate_field(fields_[i].name));
        seen.add(i);
        TAVI_TRY_VOID(read_field(fields_[i], d, out));
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (!seen.has(i) && fields_[i].required)
          return err(ReadError::missing_field(fields_[i].name));
      }
      return kOk;
    };
    TAVI_TRY_VOID(d.read_record(expecting_, on_array, on_object));
    return out;
  }

  // The page's type: the record's name; the record and its members.
  std::string ts() const { return name_; }
  TsRecord ts_record() const { return {name_, ts_items()}; }
  std::vector<TsItem> ts_items() const {
    std::vector<TsItem> items;
    for (const Field& f : fields_) items.push_back(f.ts);
    return items;
  }

 private:
  struct Field {
    std::string name;
    bool required = false;                         // a missing key is an error in the object form
    bool use_default = false;                      // a missing element is fine in the array form
    std::function<ReadStatus(Decoder&, T&)> read;  // none: the tagged group, only written
    std::function<void(Writer&, const T&)> write;  // the key and value, or nothing
    TsItem ts;
  };

  ReadStatus read_field(const Field& f, Decoder& d, T& out) const {
    if (!f.read) return err(ReadError::custom(expecting_ + " is only written"));
    return f.read(d, out);
  }

  // (The value-parameter check misses the move of `name` into a field of this
  // template's own type.)
  template <typename M, typename C>
  void add(std::string name,  // NOLINT(performance-unnecessary-value-param): moved
           M T::*member, C codec, Missing missing) {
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
      f.ts.member = {f.name, ts_of(codec), !f.required};
      f.write = writer(f.name, member, std::move(codec), omit_none);
    } else {
      auto optional = optional_of(std::move(codec));
      f.read = [member, optional](Decoder& d, T& out) -> ReadStatus {
        TAVI_TRY(out.*member, optional.read(d));
        return kOk;
      };
      f.ts.member = {f.name, ts_of(optional), !f.required};
      f.write = writer(f.name, member, std::move(optional), omit_none);
    }
    fields_.push_back(std::move(f));
  }

  template <typename C>
  static std::string ts_of(const C& codec) {
    if constexpr (TypedCodec<C>) {
      return codec.ts();
    } else {
      return "unknown";
    }
  }

  // Writes the key and the member's value; with `omit_none`, a none member
  // writes nothing. A codec that cannot write gives a field that must not be
  // written.
  template <typename M, typename C>
  static std::function<void(Writer&, const T&)> writer(std::string_view name, M T::*member, C codec,
                                                       bool omit_none) {
    if constexpr (WritableCodec<C>) {
      return [key = key_text(name), member, codec = std::move(codec), omit_none](Writer& w,
                                                                                 const T& value) {
        if constexpr (detail::IsOptional<M>::value) {
          if (omit_none && !(value.*member)) return;
        }
        w.escaped_key(key);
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
