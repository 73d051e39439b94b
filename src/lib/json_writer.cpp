#include "lib/json_writer.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "lib/utf8.hpp"

namespace tavilund::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Writes a nlohmann value without recursion (a value may be nested deeply).
template <typename J>
void write_json(Writer& w, const J& root) {
  struct Open {
    const J* container;
    typename J::const_iterator it;
  };
  std::vector<Open> open;
  const J* next = &root;
  while (true) {
    if (next != nullptr) {
      const J& v = *next;
      next = nullptr;
      switch (v.type()) {
        case nlohmann::json::value_t::object:
          w.begin_object();
          open.push_back({&v, v.cbegin()});
          break;
        case nlohmann::json::value_t::array:
          w.begin_array();
          open.push_back({&v, v.cbegin()});
          break;
        case nlohmann::json::value_t::string:
          w.value(v.template get_ref<const std::string&>());
          break;
        case nlohmann::json::value_t::boolean:
          w.value(v.template get<bool>());
          break;
        case nlohmann::json::value_t::number_integer:
          w.value(v.template get<std::int64_t>());
          break;
        case nlohmann::json::value_t::number_unsigned:
          w.value(v.template get<std::uint64_t>());
          break;
        case nlohmann::json::value_t::number_float: {
          const double d = v.template get<double>();
          if (std::isfinite(d)) {
            w.raw(format_float(d));
          } else {
            w.null();
          }
          break;
        }
        case nlohmann::json::value_t::binary: {
          w.begin_array();
          for (std::uint8_t b : v.get_binary()) w.value(b);
          w.end_array();
          break;
        }
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
          w.null();
          break;
      }
    }
    if (open.empty()) return;
    Open& top = open.back();
    if (top.it == top.container->cend()) {
      if (top.container->is_object()) {
        w.end_object();
      } else {
        w.end_array();
      }
      open.pop_back();
      continue;
    }
    if (top.container->is_object()) w.key(top.it.key());
    next = &top.it.value();
    ++top.it;
  }
}

}  // namespace

bool append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool clean = true;
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b >= 0x80U) {
      const std::size_t n = utf8::decode(s, i).length;
      if (n == 0) {
        out.append(kReplacement);
        clean = false;
        ++i;
        // A cut-off sequence counts as one fault: skip its continuation bytes.
        while (i < s.size() && (static_cast<std::uint8_t>(s[i]) & 0xC0U) == 0x80U &&
               utf8::decode(s, i).length == 0) {
          ++i;
        }
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (b) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (b < 0x20U) {
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0x0FU]);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
    ++i;
  }
  out.push_back('"');
  return clean;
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

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(2 * stack_.size(), ' ');
}

void Writer::before_value() {
  if (stack_.empty()) {
    assert(out_.empty() && "a second top-level value");
    return;
  }
  Frame& top = stack_.back();
  if (top.object) {
    assert(after_key_ && "a value inside an object needs a key first");
    after_key_ = false;
    return;
  }
  if (layout_ == Layout::Pretty) {
    if (top.has_value) out_.push_back(',');
    newline_indent();
  } else if (top.has_value) {
    out_.push_back(',');
  }
  top.has_value = true;
}

Writer& Writer::key(std::string_view name) {
  assert(!stack_.empty() && stack_.back().object && !after_key_);
  Frame& top = stack_.back();
  if (layout_ == Layout::Pretty) {
    if (top.has_value) out_.push_back(',');
    newline_indent();
  } else if (top.has_value) {
    out_.push_back(',');
  }
  top.has_value = true;
  if (!append_escaped(out_, name)) replaced_ = true;
  out_.append(layout_ == Layout::Pretty ? ": " : ":");
  after_key_ = true;
  return *this;
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true});
  return *this;
}

Writer& Writer::end_object() {
  assert(!stack_.empty() && stack_.back().object && !after_key_);
  const bool had = stack_.back().has_value;
  stack_.pop_back();
  if (had && layout_ == Layout::Pretty) newline_indent();
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false});
  return *this;
}

Writer& Writer::end_array() {
  assert(!stack_.empty() && !stack_.back().object);
  const bool had = stack_.back().has_value;
  stack_.pop_back();
  if (had && layout_ == Layout::Pretty) newline_indent();
  out_.push_back(']');
  return *this;
}

Writer& Writer::value(std::string_view s) {
  before_value();
  if (!append_escaped(out_, s)) replaced_ = true;
  return *this;
}

Writer& Writer::value(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
  return *this;
}

Writer& Writer::signed_value(std::int64_t i) {
  before_value();
  out_.append(std::to_string(i));
  return *this;
}

Writer& Writer::unsigned_value(std::uint64_t i) {
  before_value();
  out_.append(std::to_string(i));
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
  return *this;
}

std::string write(const nlohmann::json& value, Layout layout) {
  Writer w(layout);
  write_json(w, value);
  return std::move(w).take();
}

std::string write(const nlohmann::ordered_json& value, Layout layout) {
  Writer w(layout);
  write_json(w, value);
  return std::move(w).take();
}

}  // namespace tavilund::json
