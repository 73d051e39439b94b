// Buffers for secrets (keys, passphrases) that are overwritten with zeros,
// through writes the optimiser may not remove, whenever they are dropped, moved
// from or wiped. They are move-only, so no forgotten copy stays behind.
//
//   SecretArray<N>  N bytes held inline (keys, nonces of a key's sealing).
//   SecretBytes     a heap buffer whose length is fixed when it is made.
//
// Thread-safety: plain values; concurrent reads of one object are safe.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tavilund {

template <std::size_t N>
class SecretArray {
 public:
  SecretArray() noexcept { bytes_.fill(0); }
  explicit SecretArray(std::span<const std::uint8_t, N> from) noexcept {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = from[i];
  }
  ~SecretArray() { wipe(); }

  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }

  static constexpr std::size_t size() noexcept { return N; }
  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::span<std::uint8_t, N> span() noexcept { return std::span<std::uint8_t, N>(bytes_); }
  std::span<const std::uint8_t, N> span() const noexcept {
    return std::span<const std::uint8_t, N>(bytes_);
  }

  void wipe() noexcept { sodium_memzero(bytes_.data(), N); }

 private:
  std::array<std::uint8_t, N> bytes_;
};

class SecretBytes {
 public:
  SecretBytes() noexcept = default;
  // A zero-filled buffer of `size` bytes.
  explicit SecretBytes(std::size_t size)
      : bytes_(size == 0 ? nullptr : std::make_unique<std::uint8_t[]>(size)), size_(size) {}
  // A copy of `text`'s bytes (for a passphrase taken from outside).
  static SecretBytes copy_of(std::string_view text) {
    SecretBytes out(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
      out.bytes_[i] = static_cast<std::uint8_t>(text[i]);
    return out;
  }
  ~SecretBytes() { wipe(); }

  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  // The moved-from buffer is left empty; the bytes themselves are not copied.
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)), size_(other.size_) {
    other.size_ = 0;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      size_ = other.size_;
      other.size_ = 0;
    }
    return *this;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint8_t* data() noexcept { return bytes_.get(); }
  const std::uint8_t* data() const noexcept { return bytes_.get(); }
  std::span<std::uint8_t> span() noexcept { return {bytes_.get(), size_}; }
  std::span<const std::uint8_t> span() const noexcept { return {bytes_.get(), size_}; }
  std::string_view view() const noexcept {
    return size_ == 0 ? std::string_view{}
                      : std::string_view(reinterpret_cast<const char*>(bytes_.get()), size_);
  }

  // Zeroes the bytes; the length stays.
  void wipe() noexcept {
    if (bytes_) sodium_memzero(bytes_.get(), size_);
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

}  // namespace tavilund
