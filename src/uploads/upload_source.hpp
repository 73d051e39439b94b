// Upload sources: the limits every upload applies, the stored name of a local
// path, and the bounded read of a source file.
//
//   upload_name_of       the final component of a path as text (invalid UTF-8
//                        replaced by U+FFFD), or "unnamed" when it has none
//   read_upload_source   the whole file, read on the blocking pool, only when
//                        it is a regular file and at most the cap plus one
//                        byte; a larger file is TooLarge. The bytes land in
//                        the buffer that later carries the blob, where the
//                        envelope form keeps its payload, so the content is
//                        sealed where it lies and sent from there: one copy
//                        of the file in memory, never two. The buffer comes
//                        from the pool given (upload_buffers() unless a batch
//                        gives its own: lib/buffer_pool.hpp) and goes back
//                        there with the SourceContent
//
// Thread-safety: pure functions; read_upload_source blocks the caller until
// its pool job has ended and may be called from any thread (not from a job of
// the blocking pool).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "crypto/envelope.hpp"
#include "crypto/master_key.hpp"
#include "lib/buffer_pool.hpp"
#include "lib/byte_buffer.hpp"
#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/file_limits.hpp"
#include "lib/result.hpp"

namespace tavilund {

// Stored names are at most this many UTF-8 bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::string_view kUnnamed = "unnamed";

// The name a path's file is stored under: the last component, trailing
// separators and "." components ignored ("a/b/" and "a/b/." give "b"); a path
// without one (empty, "/", or ending in "..") gives "unnamed".
std::string upload_name_of(const std::filesystem::path& path);

// A source file's content in the buffer of its future blob.
class SourceContent {
 public:
  SourceContent() = default;
  SourceContent(ByteBuffer buffer, std::size_t size) : buffer_(std::move(buffer)), size_(size) {}

  // The content's bytes; after seal() they are no longer the content.
  ByteView bytes() const { return buffer_.view().subspan(kEnvelopePayloadAt, size_); }
  std::uint64_t size() const { return size_; }

  // Seals the content in place under `key` (seal_envelope_in_place). Returns
  // the envelope form, a view of this buffer, or the cipher's CryptoError.
  Result<ByteView, CryptoError> seal(const MasterKey& key);
  // After seal(): the envelope form (the whole buffer).
  ByteView envelope() const { return buffer_.view(); }

 private:
  ByteBuffer buffer_;  // size_ + kEnvelopeOverhead bytes
  std::size_t size_ = 0;
};

// A source that holds more than kMaxFileContentBytes.
struct SourceTooLarge {};

using SourceReadError = std::variant<IoError, SourceTooLarge>;

// Reads the regular file at `path` (links followed) into a buffer of `pool`,
// which must outlive the content. Returns its bytes; IoError with the
// system's description (a folder: "Is a directory (os error 21)"; a FIFO,
// socket or device: "Not a regular file", nothing read; a lost pool job:
// "background task failed"); or SourceTooLarge.
Result<SourceContent, SourceReadError> read_upload_source(const std::filesystem::path& path,
                                                          BufferPool& pool = upload_buffers());

}  // namespace tavilund
