#include "lib/json_writer.hpp"

#include <pthread.h>

#include <cassert>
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

}  // namespace

Writer::Writer(Layout layout) : layout_(layout) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Ordered* Writer::place(Ordered&& v) {
  if (open_.empty()) {
    assert(!root_ && "a second top-level value");
    root_ = std::make_unique<Ordered>(std::move(v));
    return root_.get();
  }
  Ordered& top = *open_.back();
  if (top.is_array()) {
    top.push_back(std::move(v));
    return &top.back();
  }
  assert(slot_ != nullptr && "a value inside an object needs a key first");
  Ordered* at = std::exchange(slot_, nullptr);
  *at = std::move(v);
  return at;
}

Writer& Writer::key(std::string_view name) {
  assert(!open_.empty() && open_.back()->is_object() && slot_ == nullptr);
  if (!utf8::valid(name)) replaced_ = true;
  // Appended as given: the caller writes each key once, in its own order.
  auto& members = open_.back()->get_ref<Ordered::object_t&>();
  members.emplace_back(std::string(name), nullptr);
  slot_ = &members.back().second;
  return *this;
}

Writer& Writer::begin_object() {
  open_.push_back(place(Ordered::object()));
  return *this;
}

Writer& Writer::end_object() {
  assert(!open_.empty() && open_.back()->is_object() && slot_ == nullptr);
  open_.pop_back();
  return *this;
}

Writer& Writer::begin_array() {
  open_.push_back(place(Ordered::array()));
  return *this;
}

Writer& Writer::end_array() {
  assert(!open_.empty() && open_.back()->is_array());
  open_.pop_back();
  return *this;
}

Writer& Writer::value(std::string_view s) {
  if (!utf8::valid(s)) replaced_ = true;
  place(Ordered(std::string(s)));
  return *this;
}

Writer& Writer::value(bool b) {
  place(Ordered(b));
  return *this;
}

Writer& Writer::signed_value(std::int64_t i) {
  place(Ordered(i));
  return *this;
}

Writer& Writer::unsigned_value(std::uint64_t i) {
  place(Ordered(i));
  return *this;
}

Writer& Writer::null() {
  place(Ordered(nullptr));
  return *this;
}

std::string Writer::text() const { return root_ ? dump(*root_, layout_) : std::string(); }

std::string Writer::take() && { return text(); }

bool append_escaped(std::string& out, std::string_view s) {
  out += dump_here(Ordered(std::string(s)), Layout::Compact);
  return utf8::valid(s);
}

std::string write(const nlohmann::json& value, Layout layout) { return dump(value, layout); }

std::string write(const nlohmann::ordered_json& value, Layout layout) {
  return dump(value, layout);
}

}  // namespace tavilund::json
