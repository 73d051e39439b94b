// Texts that are secrets (a passphrase, a bucket's secret key) on their way
// through the command path, and the wiping of plain texts that held one.
//
//   wipe_text   overwrites a std::string's whole buffer (up to its capacity,
//               so a short text kept inline leaves nothing behind) with zeros
//               through writes the optimiser may not remove, then empties it.
//   SecretText  a std::string that is wiped when it is dropped, moved from or
//               assigned over. Move-only: no forgotten copy stays behind.
//               It is made from a std::string (taking its buffer), so a record
//               field can hold one where it used to hold the plain text.
//
// Thread-safety: plain values; concurrent reads of one object are safe.
#pragma once

#include <sodium.h>

#include <string>
#include <string_view>
#include <utility>

namespace tavilund {

inline void wipe_text(std::string& s) noexcept {
  // Growing to the capacity writes zeros past the text itself (no allocation);
  // the text is then zeroed where it lies.
  s.resize(s.capacity());
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

class SecretText {
 public:
  SecretText() noexcept = default;
  // Takes the text; the caller's string is wiped, whatever of it is left.
  SecretText(std::string&& text) noexcept  // NOLINT: implicit, as the plain field was
      : text_(std::move(text)) {
    wipe_text(text);
  }
  // A copy; the caller's text stays the caller's to wipe.
  SecretText(const std::string& text) : text_(text) {}  // NOLINT
  SecretText(const char* text) : text_(text) {}         // NOLINT: literals in tests
  ~SecretText() { wipe_text(text_); }

  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
    wipe_text(other.text_);
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe_text(text_);
      text_ = std::move(other.text_);
      wipe_text(other.text_);
    }
    return *this;
  }

  std::string_view view() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }
  // A plain copy for a holder that wipes it itself (the client's key, the
  // credential store).
  std::string copy() const { return text_; }
  void wipe() noexcept { wipe_text(text_); }

 private:
  std::string text_;
};

}  // namespace tavilund
