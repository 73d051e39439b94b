// MasterKey: the workspace's 32-byte key, derived from the passphrase and the
// bucket's salt (crypto/kdf.hpp). It seals the manifest and the file blobs'
// data keys (crypto/sealed.hpp, crypto/envelope.hpp) and keys the content-
// derived file identifiers.
//
// The key bytes live inside the object and are zeroed when it is destroyed or
// moved from. It cannot be copied implicitly; clone() makes an explicit copy
// that is zeroed in turn when dropped.
//
// Thread-safety: const access (bytes(), clone()) from many threads at once is
// safe; a MasterKey that is being moved or destroyed must not be shared.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "crypto/secure_bytes.hpp"
#include "lib/bytes.hpp"

namespace tavilund {

class MasterKey {
 public:
  static constexpr std::size_t kSize = 32;

  explicit MasterKey(std::span<const std::uint8_t, kSize> bytes) noexcept : key_(bytes) {}
  explicit MasterKey(SecretArray<kSize>&& key) noexcept : key_(std::move(key)) {}

  // The key when `bytes` is exactly 32 bytes long, otherwise nothing.
  static std::optional<MasterKey> from_bytes(ByteView bytes) noexcept {
    if (bytes.size() != kSize) return std::nullopt;
    return MasterKey(bytes.first<kSize>());
  }
  // A fresh key from the operating system's random source (tests, tools).
  static MasterKey generate();

  MasterKey(MasterKey&&) noexcept = default;             // the source is zeroed
  MasterKey& operator=(MasterKey&&) noexcept = default;  // the source is zeroed
  MasterKey(const MasterKey&) = delete;
  MasterKey& operator=(const MasterKey&) = delete;
  ~MasterKey() = default;  // SecretArray zeroes the bytes

  MasterKey clone() const noexcept { return MasterKey(key_.span()); }

  std::span<const std::uint8_t, kSize> bytes() const noexcept { return key_.span(); }

 private:
  SecretArray<kSize> key_;
};

}  // namespace tavilund
