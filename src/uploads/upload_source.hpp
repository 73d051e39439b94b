// Upload sources: the limits every upload applies, the stored name of a local
// path, and the two passes over a source file that store it without ever
// holding it whole in memory.
//
//   upload_name_of       the final component of a path as text (invalid UTF-8
//                        replaced by U+FFFD), or "unnamed" when it has none
//   hash_upload_source   the first pass, on the blocking pool: the regular
//                        file read a piece at a time (at most the cap plus
//                        one byte; a larger file is TooLarge) and hashed for
//                        its checksum and its identifier. Only a piece of it
//                        is in memory at once, in a buffer of the pool given
//   SealedSource         the second pass, once per attempt of the blob's
//                        write: a BodySource (s3/body_source.hpp) that opens
//                        the file again, reads the hashed length, hashes it
//                        again and seals it into the envelope form
//                        (crypto/envelope.hpp) as the connection takes it,
//                        under a fresh data key and fresh nonces every pass
//
// The file may change between the passes or during one (another program
// writes it). The stored object must then never be one whose content differs
// from what the index records: a pass gives the envelope's tag, its last 16
// bytes, only once its own hash of the content equals the first pass's, and
// fails otherwise, so the write is abandoned short of its length and the
// store keeps nothing of it; the source then tells why (fault()). Two passes
// never share a nonce, so not even a pass that failed sends two contents
// under one nonce.
//
// Thread-safety: upload_name_of is pure; hash_upload_source blocks the caller
// until its pool job has ended and may be called from any thread (not from a
// job of the blocking pool). A SealedSource may be used from any thread; each
// of its passes by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crypto/envelope.hpp"
#include "crypto/master_key.hpp"
#include "lib/buffer_pool.hpp"
#include "lib/errors.hpp"
#include "lib/file_limits.hpp"
#include "lib/result.hpp"
#include "manifest/file_names.hpp"
#include "s3/body_source.hpp"

namespace tavilund {

// Stored names are at most this many UTF-8 bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::string_view kUnnamed = "unnamed";

// The pieces the first pass reads and hashes at a time.
inline constexpr std::size_t kHashPieceBytes = std::size_t{256} << 10;

// The name a path's file is stored under: the last component, trailing
// separators and "." components ignored ("a/b/" and "a/b/." give "b"); a path
// without one (empty, "/", or ending in "..") gives "unnamed".
std::string upload_name_of(const std::filesystem::path& path);

// A source file after its first pass.
struct HashedSource {
  std::filesystem::path path;
  std::uint64_t size = 0;  // the bytes hashed
  ContentDigest digest;    // of those bytes: the checksum and the identifier's minter
};

// A source that holds more than kMaxFileContentBytes.
struct SourceTooLarge {};

using SourceReadError = std::variant<IoError, SourceTooLarge>;

// Hashes the regular file at `path` (links followed) to its end, in pieces
// of kHashPieceBytes taken from `pool`. Returns what it hashed; IoError with
// the system's description (a folder: "Is a directory (os error 21)"; a
// FIFO, socket or device: "Not a regular file", nothing read; a lost pool
// job: "background task failed"); or SourceTooLarge, without reading more
// than one byte past the cap.
Result<HashedSource, SourceReadError> hash_upload_source(const std::filesystem::path& path,
                                                         const MasterKey& key,
                                                         BufferPool& pool = upload_buffers());

// Why a pass of a SealedSource failed.
struct SourceFault {
  enum class Kind {
    Changed,     // the content differs from the first pass's (or the file is shorter)
    Unreadable,  // the file could not be opened or read (its IoError's description)
  };
  Kind kind = Kind::Changed;
  std::string description;
};

class SealedSource final : public BodySource {
 public:
  // The sealed form of `source` under `key`; both must outlive it.
  SealedSource(const HashedSource& source, const MasterKey& key) : source_(source), key_(key) {}

  std::uint64_t size() const override { return source_.size + kEnvelopeOverhead; }
  Result<std::unique_ptr<BodyPass>, std::string> open() const override;
  // A pass is known by its envelope's first bytes (its random nonces and
  // sealed data key).
  std::size_t lead_size() const override { return kEnvelopePayloadAt; }
  bool vouches_for(ByteView lead) const override;

  // Why the last pass that failed did; none while none has.
  std::optional<SourceFault> fault() const;

 private:
  friend class SealedPass;
  using Lead = std::array<std::uint8_t, kEnvelopePayloadAt>;
  void failed(SourceFault fault) const;
  void gave_whole(const Lead& lead) const;

  const HashedSource& source_;
  const MasterKey& key_;
  mutable std::mutex mutex_;
  mutable std::optional<SourceFault> fault_;
  mutable std::vector<Lead> whole_;  // the leads of the passes that gave every byte
};

}  // namespace tavilund
