/*
 * Pins the text that display() gives for application errors by comparing whole strings, so a
 * changed prefix, dash or full stop fails a case. One table covers the error kinds and how their
 * prefixes nest, the other the time format in the message about a held lock.
 */
#include "lib/errors.hpp"

#include <gtest/gtest.h>

namespace tavilund {
namespace {

struct DisplayCase {
  const char* label;
  // Held as AppError, so each row's specific error is converted on the way in and display() sees
  // the same type for every row.
  AppError error;
  const char* text;
};

// Each wrapping layer puts its prefix in front of the inner text: a CryptoError inside a
// ManifestError reads "Manifest error: Crypto error: Decryption failed: ...". The plain message
// and the undecryptable manifest carry no prefix.
TEST(ErrorDisplay, WrappingKindsChainTheirPrefixes) {
  const std::vector<DisplayCase> cases = {
      {"storage failure", S3Error::operation_failed("HTTP 403 — Access denied."),
       "S3 error: S3 operation failed: HTTP 403 — Access denied."},
      {"missing object", S3Error::not_found(".tavilund/manifest.enc"),
       "S3 error: Object not found: .tavilund/manifest.enc"},
      {"conflict carries nothing", S3Error::conflict(), "S3 error: Conflict: object already exists"},
      {"blob cannot be opened", CryptoError::decryption("aead::Error"),
       "Crypto error: Decryption failed: aead::Error"},
      {"sealing failed", CryptoError::encryption("aead::Error"),
       "Crypto error: Encryption failed: aead::Error"},
      {"key derivation", CryptoError::key_derivation("out of memory"),
       "Crypto error: Key derivation failed: out of memory"},
      {"manifest cipher", ManifestError{CryptoError::decryption("aead::Error")},
       "Manifest error: Crypto error: Decryption failed: aead::Error"},
      {"manifest reader", ManifestError::serialization("missing field `files`"),
       "Manifest error: Serialization error: missing field `files`"},
      {"lock storage text", LockError{LockError::S3{"Object not found: x"}},
       "Lock error: S3 error: Object not found: x"},
      {"lock missing", LockError{LockError::NotFound{"a41de667c155"}},
       "Lock error: Lock not found for file: a41de667c155"},
      {"lock changed hands", LockError{LockError::Changed{}},
       "Lock error: The lock changed while you were confirming. Refresh and try again."},
      {"message unchanged", AppError::message("File is already locked"), "File is already locked"},
      {"undecryptable manifest", AppError::manifest_undecryptable(),
       "Manifest could not be decrypted. This may mean the passphrase is wrong or the data is "
       "corrupted."},
      {"io", IoError::from_errno(2), "IO error: No such file or directory (os error 2)"},
  };
  // The label names the failing row, since the loop goes on after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(display(c.error), c.text) << c.label;
}

TEST(ErrorDisplay, LockHeldShowsTheTimeWithTheFewestFractionDigits) {
  // 2025-03-04 09:15:07 UTC
  const std::int64_t base = 1741079707;
  // The fraction grows in groups of three digits: 0 ns shows none, 250'000'000 ns shows .250 and
  // not .25, 5'000 ns needs six digits and 1 ns needs all nine.
  const struct {
    std::uint32_t nanos;
    const char* text;
  } cases[] = {
      {0, "Lock error: File is locked by Ana since 2025-03-04 09:15:07 UTC"},
      {250'000'000, "Lock error: File is locked by Ana since 2025-03-04 09:15:07.250 UTC"},
      {5'000, "Lock error: File is locked by Ana since 2025-03-04 09:15:07.000005 UTC"},
      {1, "Lock error: File is locked by Ana since 2025-03-04 09:15:07.000000001 UTC"},
  };
  for (const auto& c : cases) {
    const AppError e = LockError{LockError::Locked{"Ana", UtcTime{base, c.nanos}}};
    EXPECT_EQ(display(e), c.text);
  }
}

}  // namespace
}  // namespace tavilund
