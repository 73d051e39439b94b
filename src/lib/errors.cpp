/*
 * Turns error values into display text and platform error codes into IoError values. For variant
 * errors, display picks a lambda by the alternative held, and a wrapped error goes on to the
 * overload for its own type, so prefixes build up from the outermost error inwards. The functions
 * depend on their argument alone. The visitors have no catch-all, so a new variant alternative
 * does not compile until it gets a lambda here.
 */
#include "lib/errors.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "lib/overloaded.hpp"

namespace tavilund {

// EISDIR is the one code that sets a kind, so callers can still recognise a folder once the number
// is folded into text. On Linux, code 21 gives "Is a directory (os error 21)" with Kind::IsFolder.
IoError IoError::from_errno(int code) {
  return {fmt::format("{} (os error {})", std::strerror(code), code),
          code == EISDIR ? Kind::IsFolder : Kind::Other};
}

IoError IoError::from_error_code(const std::error_code& ec) {
  // On POSIX systems both categories carry errno values. Other categories number their codes
  // independently, so a value equal to EISDIR there must not become IsFolder; those keep just
  // their message and Kind::Other.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return from_errno(ec.value());
  }
  return {ec.message()};
}

// std::visit needs one return type from all lambdas, which is why bare literals are wrapped in
// std::string.
std::string display(const S3Error& e) {
  return std::visit(
      Overloaded{
          [](const S3Error::OperationFailed& x) { return "S3 operation failed: " + x.message; },
          [](const S3Error::NotFound& x) { return "Object not found: " + x.key; },
          [](const S3Error::Conflict&) { return std::string("Conflict: object already exists"); },
          [](const S3Error::TooLarge& x) {
            return fmt::format("S3 operation failed: {} is larger than the limit of {}", x.what,
                               x.limit);
          },
      },
      e.v);
}

std::string display(const CryptoError& e) {
  switch (e.kind) {
    case CryptoError::Kind::KeyDerivation:
      return "Key derivation failed: " + e.message;
    case CryptoError::Kind::Encryption:
      return "Encryption failed: " + e.message;
    case CryptoError::Kind::Decryption:
      return "Decryption failed: " + e.message;
  }
  return e.message;  // unreachable: every kind is handled above
}

// A failed decryption with message "m" reads "Crypto error: Decryption failed: m" here, and
// display(AppError) puts "Manifest error: " in front.
std::string display(const ManifestError& e) {
  return std::visit(
      Overloaded{
          [](const CryptoError& x) { return "Crypto error: " + display(x); },
          [](const ManifestError::Serialization& x) { return "Serialization error: " + x.message; },
      },
      e.v);
}

std::string display(const LockError& e) {
  return std::visit(
      Overloaded{
          [](const LockError::Locked& x) {
            return fmt::format("File is locked by {} since {}", x.by, format_utc_display(x.since));
          },
          [](const LockError::NotFound& x) { return "Lock not found for file: " + x.file_id; },
          [](const LockError::S3& x) { return "S3 error: " + x.message; },
          [](const LockError::Serialization& x) { return "Serialization error: " + x.message; },
          [](const LockError::Changed&) {
            return std::string(
                "The lock changed while you were confirming. Refresh and try again.");
          },
          [](const LockError::BrokenWhileCheckingIn&) {
            return std::string(
                "Your lock was broken while checking in. Nothing was released; check the file out "
                "again to continue.");
          },
          [](const LockError::BrokenAfterCommit&) {
            return std::string(
                "Your lock was broken while checking in. Your changes were saved as the new "
                "version, but the lock was not released.");
          },
      },
      e.v);
}

std::string display(const IoError& e) { return e.description; }

// Message and ManifestUndecryptable get no prefix because their texts are already complete
// sentences for the user.
std::string display(const AppError& e) {
  return std::visit(
      Overloaded{
          [](const S3Error& x) { return "S3 error: " + display(x); },
          [](const CryptoError& x) { return "Crypto error: " + display(x); },
          [](const ManifestError& x) { return "Manifest error: " + display(x); },
          [](const LockError& x) { return "Lock error: " + display(x); },
          [](const IoError& x) { return "IO error: " + display(x); },
          [](const AppError::ManifestUndecryptable&) {
            return std::string(
                "Manifest could not be decrypted. This may mean the passphrase is wrong or the "
                "data is corrupted.");
          },
          [](const AppError::Message& x) { return x.text; },
      },
      e.v);
}

}  // namespace tavilund
