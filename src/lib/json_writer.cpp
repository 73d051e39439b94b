#include "lib/json_writer.hpp"

#include <pthread.h>

#include <array>
#include <cassert>
#include <charconv>
#include <concepts>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/utf8.hpp"

namespace tavilund::json {

namespace {

using Ordered = nlohmann::ordered_json;

// nlohmann's serialiser recurses once per level of nesting: a value nested
// deeper than this is written on a thread whose stack is sized for it.
constexpr std::size_t kDeepValue = 1000;
constexpr std::size_t kStackPerLevel = 2048;  // generous: sanitizer builds use large frames
constexpr std::size_t kStackBase = std::size_t{1} << 20;

template <typename J>
std::size_t depth_of(const J& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const J*, std::size_t>> todo{{&root, 1}};
  while (!todo.empty()) {
    const auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const J& child : *v) {
      if (child.is_structured()) todo.emplace_back(&child, depth + 1);
    }
  }
  return deepest;
}

template <typename J>
std::string dump_here(const J& v, Layout layout) {
  return v.dump(layout == Layout::Pretty ? 2 : -1, ' ', false, J::error_handler_t::replace);
}

template <typename J>
std::string dump(const J& v, Layout layout) {
  const std::size_t depth = depth_of(v);
  if (depth < kDeepValue) return dump_here(v, layout);

  struct Call {
    const J& value;
    Layout layout;
    std::string out;
    bool done = false;
  } call{v, layout, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBase + depth * kStackPerLevel);
  pthread_t thread;
  const auto body = [](void* p) -> void* {
    auto* c = static_cast<Call*>(p);
    try {
      c->out = dump_here(c->value, c->layout);
      c->done = true;
    } catch (...) {  // out of memory: answered below on the calling thread
    }
    return nullptr;
  };
  const bool started = pthread_create(&thread, &attr, body, &call) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  if (!call.done) return dump_here(v, layout);
  return std::move(call.out);
}

// The bytes a string's text cannot copy as they are: those to escape, and the
// first bytes of multi-byte sequences (checked to be UTF-8).
constexpr std::array<bool, 256> kNotPlain = [] {
  std::array<bool, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) t[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return t;
}();

// Whether one of the eight bytes of `v` is one kNotPlain marks: below 0x20,
// '"', '\\' or from 0x80 on. Each test is exact for the word as a whole (a
// borrow can only mark bytes above one that truly matches), which is all the
// scan below asks of it.
constexpr bool any_not_plain(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t control = (v - kOnes * 0x20) & ~v;
  const std::uint64_t q = v ^ (kOnes * '"');
  const std::uint64_t b = v ^ (kOnes * '\\');
  return ((control | ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | v) & kHighs) != 0;
}

std::uint64_t load_word(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Appends `s` quoted and escaped as nlohmann's dump does, in one pass that
// skips eight plain bytes at a time and copies each plain run at once; a text
// with ill-formed bytes goes through nlohmann's serialiser, which replaces
// them. Returns false in that second case.
bool append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t mark = out.size();
  out.push_back('"');
  std::size_t plain = 0;  // the start of the run not yet copied
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (n - i >= sizeof(std::uint64_t) && !any_not_plain(load_word(s.data() + i))) {
      i += sizeof(std::uint64_t);
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kNotPlain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const utf8::Step step = utf8::decode(s, i);
      if (step.length == 0) {
        out.resize(mark);
        out += dump_here(Ordered(std::string(s)), Layout::Compact);
        return false;
      }
      i += step.length;
      continue;
    }
    out.append(s.data() + plain, i - plain);
    plain = ++i;
    out.push_back('\\');
    switch (c) {
      case '"':
      case '\\':
        out.push_back(static_cast<char>(c));
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\r':
        out.push_back('r');
        break;
      case '\t':
        out.push_back('t');
        break;
      default:
        out.append("u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out.push_back('"');
  return true;
}

template <std::integral I>
void append_number(std::string& out, I i) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

}  // namespace

void Writer::before_value() {
  if (open_.empty()) {
    assert(out_.size() == start_ && "a second top-level value");
    return;
  }
  Open& top = open_.back();
  if (top.object) {
    assert(after_key_ && "a value inside an object needs a key first");
    after_key_ = false;
    return;
  }
  if (top.any) out_.push_back(',');
  top.any = true;
  new_line(open_.size());
}

void Writer::new_line(std::size_t depth) {
  if (layout_ != Layout::Pretty) return;
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

Writer& Writer::key(std::string_view name) {
  assert(!open_.empty() && open_.back().object && !after_key_);
  // Written as given: the caller writes each key once, in its own order.
  Open& top = open_.back();
  if (top.any) out_.push_back(',');
  top.any = true;
  new_line(open_.size());
  string(name);
  out_.push_back(':');
  if (layout_ == Layout::Pretty) out_.push_back(' ');
  after_key_ = true;
  return *this;
}

Writer& Writer::escaped_key(std::string_view text) {
  assert(!open_.empty() && open_.back().object && !after_key_);
  Open& top = open_.back();
  if (top.any) out_.push_back(',');
  top.any = true;
  new_line(open_.size());
  out_.append(text);
  if (layout_ == Layout::Pretty) out_.push_back(' ');
  after_key_ = true;
  return *this;
}

std::string key_text(std::string_view name) {
  std::string out;
  append_string(out, name);
  out.push_back(':');
  return out;
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  open_.push_back(Open{true});
  return *this;
}

Writer& Writer::end_object() {
  assert(!open_.empty() && open_.back().object && !after_key_);
  close();
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  open_.push_back(Open{false});
  return *this;
}

Writer& Writer::end_array() {
  assert(!open_.empty() && !open_.back().object);
  close();
  out_.push_back(']');
  return *this;
}

void Writer::string(std::string_view s) {
  if (!append_string(out_, s)) replaced_ = true;
}

Writer& Writer::value(std::string_view s) {
  before_value();
  string(s);
  return *this;
}

Writer& Writer::value(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
  return *this;
}

Writer& Writer::signed_value(std::int64_t i) {
  before_value();
  append_number(out_, i);
  return *this;
}

Writer& Writer::unsigned_value(std::uint64_t i) {
  before_value();
  append_number(out_, i);
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}

// A non-empty object or array ends on a line of its own.
void Writer::close() {
  const bool any = open_.back().any;
  open_.pop_back();
  if (any) new_line(open_.size());
}

std::string Writer::text() const { return out_; }

std::string Writer::take() && { return std::move(out_); }

bool append_escaped(std::string& out, std::string_view s) { return append_string(out, s); }

std::string write(const nlohmann::json& value, Layout layout) { return dump(value, layout); }

std::string write(const nlohmann::ordered_json& value, Layout layout) {
  return dump(value, layout);
}

}  // namespace tavilund::json
