// JSON writers: an ordered builder that writes keys exactly in the order the
// caller gives them, into one text as they come, plus serialisers for
// nlohmann values. Two layouts:
//
//   Compact: no white space at all:     {"a":1,"b":[1,2],"c":{}}
//   Pretty:  nlohmann's dump(2):        {\n  "a": 1,\n  "b": [\n    1,\n    2\n  ],\n  "c": {}\n}
//            every member and element on a line of its own, ": " after a key,
//            an empty object "{}" and an empty array "[]" on one line, no line
//            break after the last bracket.
// The builder writes either layout directly, as the values come.
//
// Strings: only the quotation mark, the backslash and the control characters
// U+0000..U+001F are escaped (\" \\ \b \f \n \r \t, others \u00xx with
// lower-case hex digits); every other character, U+007F and non-ASCII
// included, is written as its UTF-8 bytes, "/" unescaped: what nlohmann's
// dump writes. Bytes that are not valid UTF-8 are written as U+FFFD, one for
// each maximal ill-formed subpart (replaced_invalid_utf8() then answers true),
// so the output is always valid JSON.
// Numbers: integers in decimal; floats (nlohmann values only) in their
// shortest round-trip form ("1.0", "1.5", "1e+20"), non-finite ones as null.
//
// Thread-safety: a Writer is a plain value used by one thread at a time; the
// free functions are pure.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavilund::json {

enum class Layout { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Layout layout = Layout::Compact) : layout_(layout) {}

  // A compact writer whose text follows `text` (kept as it is): to write a
  // value into a buffer that already holds, or has room reserved for, other
  // bytes around it.
  static Writer after(std::string text) {
    Writer w;
    w.out_ = std::move(text);
    w.start_ = w.out_.size();
    return w;
  }

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The next member's key (inside an object only); its value must follow.
  Writer& key(std::string_view name);
  // The same with the key already written as a JSON string and ':'
  // (key_text("name") gives it), for a writer of many records.
  Writer& escaped_key(std::string_view text);

  Writer& value(std::string_view s);
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(const std::string& s) { return value(std::string_view(s)); }
  Writer& value(bool b);
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Writer& value(I i) {
    if constexpr (std::is_signed_v<I>) {
      return signed_value(static_cast<std::int64_t>(i));
    } else {
      return unsigned_value(static_cast<std::uint64_t>(i));
    }
  }
  // An optional: its value, or null when none.
  template <typename T>
  Writer& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  Writer& null();

  // key(name) then value(v).
  template <typename V>
  Writer& member(std::string_view name, const V& v) {
    key(name);
    return value(v);
  }

  // The text of what was written (complete once every object/array is closed).
  std::string text() const;
  std::string take() &&;
  bool replaced_invalid_utf8() const { return replaced_; }

 private:
  struct Open {
    bool object;
    bool any = false;  // a member or element is written
  };

  Writer& signed_value(std::int64_t i);
  Writer& unsigned_value(std::uint64_t i);
  void before_value();
  void new_line(std::size_t depth);
  void close();
  void string(std::string_view s);

  Layout layout_;
  std::string out_;
  std::size_t start_ = 0;   // where the value's text begins in out_
  std::vector<Open> open_;  // the open objects and arrays, innermost last
  bool after_key_ = false;  // a key is written; its value comes next
  bool replaced_ = false;
};

// `name` as a JSON string followed by ':', for Writer::escaped_key.
std::string key_text(std::string_view name);

// Appends `s` as a JSON string (quotes included) with the escaping above.
// Returns false when invalid UTF-8 had to be replaced by U+FFFD.
bool append_escaped(std::string& out, std::string_view s);

// nlohmann values in either layout; objects keep the value's own key order
// (ordered_json: insertion order; json: sorted).
std::string write(const nlohmann::json& value, Layout layout = Layout::Compact);
std::string write(const nlohmann::ordered_json& value, Layout layout = Layout::Compact);

}  // namespace tavilund::json
