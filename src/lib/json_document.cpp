#include "lib/json_document.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "lib/json_sax.hpp"

namespace tavilund::json {
namespace {

class DocumentBuilder {
 public:
  DocumentBuilder(std::string_view text, Document& out) : text_(text), out_(out) {}

  void null(std::size_t) { put(nullptr); }
  void boolean(bool b, std::size_t) { put(b); }
  void number_integer(std::int64_t v, std::size_t end) { put_number(v, end); }
  void number_unsigned(std::uint64_t v, std::size_t end) { put_number(v, end); }
  void number_float(double v, std::size_t end) { put_number(v, end); }
  // Copied, not taken: the parser's buffer keeps its size and is wiped after
  // each string (lib/json_sax.hpp).
  void string(const std::string& s, std::size_t) { put(s); }
  void start_object(std::size_t) { open(nlohmann::json::object()); }
  void start_array(std::size_t) { open(nlohmann::json::array()); }
  void end_object(std::size_t) { close(); }
  void end_array(std::size_t) { close(); }

  void key(const std::string& k, std::size_t end) {
    if (skipping_ != 0) return;
    key_end_ = end;
    nlohmann::json& object = *open_.back().value;
    if (object.contains(k)) {
      std::vector<std::string> path = path_to_here();
      path.push_back(k);
      out_.repeats.push_back(std::move(path));
      skip_next_ = true;
      return;
    }
    open_.back().key = k;
  }

 private:
  struct Open {
    nlohmann::json* value;
    std::string key;  // for an object: the key of the value that comes next
  };

  std::vector<std::string> path_to_here() const {
    std::vector<std::string> path;
    for (std::size_t i = 1; i < open_.size(); ++i) {
      const Open& parent = open_[i - 1];
      path.push_back(parent.value->is_object() ? parent.key
                                               : std::to_string(parent.value->size() - 1));
    }
    return path;
  }

  // The slot of the next value (inside the innermost open container).
  nlohmann::json* slot() {
    if (open_.empty()) return &out_.value;
    Open& top = open_.back();
    if (top.value->is_array()) {
      top.value->push_back(nullptr);
      return &top.value->back();
    }
    return &(*top.value)[top.key];
  }

  // A number directly in the top-level object also keeps its text.
  template <typename V>
  void put_number(V v, std::size_t end) {
    const bool top_member =
        skipping_ == 0 && !skip_next_ && open_.size() == 1 && open_.back().value->is_object();
    if (top_member) {
      const std::size_t start = sax::detail::token_start(text_, key_end_);
      out_.number_texts.insert_or_assign(open_.back().key,
                                         std::string(text_.substr(start, end - start)));
    }
    put(v);
  }

  template <typename V>
  void put(V&& v) {
    if (skipping_ != 0) return;
    if (skip_next_) {
      skip_next_ = false;
      return;
    }
    *slot() = nlohmann::json(std::forward<V>(v));
  }

  void open(nlohmann::json empty) {
    if (skipping_ != 0 || skip_next_) {
      skip_next_ = false;
      ++skipping_;
      return;
    }
    nlohmann::json* s = slot();
    *s = std::move(empty);
    open_.push_back({s, {}});
  }

  void close() {
    if (skipping_ != 0) {
      --skipping_;
      return;
    }
    open_.pop_back();
  }

  std::string_view text_;
  Document& out_;
  std::vector<Open> open_;
  std::size_t key_end_ = 0;   // just past the last key read
  std::size_t skipping_ = 0;  // depth inside a repeated key's value, which is dropped
  bool skip_next_ = false;    // the next value belongs to a repeated key
};

}  // namespace

ReadResult<Document> read_document(std::string_view text) {
  Document out;
  DocumentBuilder builder(text, out);
  if (auto e = sax::parse(text, builder)) return err(std::move(*e));
  return out;
}

}  // namespace tavilund::json
