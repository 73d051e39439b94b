// How much of each kind of object a whole-object read takes in. Every read
// names the kind it expects; an object larger than that kind's limit is
// refused as soon as its answer shows it (the announced length, or the
// first byte past the limit), never downloaded whole, and never retried:
//   "<kind> is larger than the limit of <limit>"
// e.g. "Lock object is larger than the limit of 64 KiB".
//
// Thread-safety: constants and a pure function.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/envelope.hpp"
#include "lib/errors.hpp"
#include "lib/file_limits.hpp"

namespace tavilund {

struct ReadLimit {
  StoredObject object;          // what the object is
  std::string_view kind;        // the same as the refusal names it
  std::uint64_t max_bytes = 0;  // the largest body taken in
  std::string_view shown;       // the limit as the refusal shows it
};

inline constexpr std::uint64_t kKiB = 1024;
inline constexpr std::uint64_t kMiB = 1024 * kKiB;

inline constexpr ReadLimit kLockReadLimit{StoredObject::LockObject, "Lock object", 64 * kKiB,
                                          "64 KiB"};
inline constexpr ReadLimit kManifestLockReadLimit{StoredObject::ManifestLock, "Manifest lock",
                                                  64 * kKiB, "64 KiB"};
inline constexpr ReadLimit kHistoryReadLimit{StoredObject::LockHistory, "Lock history", 16 * kMiB,
                                             "16 MiB"};
inline constexpr ReadLimit kSaltReadLimit{StoredObject::Salt, "Salt object", 4 * kKiB, "4 KiB"};
inline constexpr ReadLimit kPassphraseCheckReadLimit{StoredObject::PassphraseCheck,
                                                     "Passphrase check object", 4 * kKiB, "4 KiB"};
inline constexpr ReadLimit kManifestReadLimit{StoredObject::Manifest, "Manifest", 256 * kMiB,
                                              "256 MiB"};
// A file's content is at most kMaxFileContentBytes before sealing.
inline constexpr ReadLimit kBlobReadLimit{StoredObject::FileContent, "File content",
                                          kMaxFileContentBytes + kEnvelopeOverhead, "100 MB"};

// The refusal of an object larger than `limit`: S3Error::TooLarge, never
// retried.
S3Error too_large_error(const ReadLimit& limit);

// True when `e` is that refusal for a read of `limit`'s object.
bool is_too_large(const S3Error& e, const ReadLimit& limit);

}  // namespace tavilund
