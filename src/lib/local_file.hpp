// Reading local files that must be regular files (working copies, checksum
// records, upload sources).
//
// The file is opened read-only and non-blocking, so that a FIFO or a device at
// the path never stalls the open; its type is then checked on the open file
// descriptor, and anything but a regular file (after following links) is
// refused before a byte is read. Other programs may keep reading, writing,
// replacing or deleting the file while it is open.
//
// Thread-safety: a LocalFile is a plain owner of one descriptor: use it from
// one thread at a time (it may move between threads). The free function may
// run on any thread. All calls block: run them on the blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>

#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"

namespace tavilund {

// The description of the IoError for an existing path that is neither a
// regular file nor a folder (FIFO, socket, device).
inline constexpr std::string_view kNotRegularFile = "Not a regular file";

class LocalFile {
 public:
  // Opens `path` (links followed). Returns the open file, or IoError with the
  // operating system's description of a failed open ("No such file or
  // directory (os error 2)", ...), "Is a directory (os error 21)" for a
  // folder, or kNotRegularFile for any other kind of file.
  static Result<LocalFile, IoError> open_regular(const std::filesystem::path& path);

  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile();

  // The size the file has now. Returns it, or the system's IoError.
  Result<std::uint64_t, IoError> size() const;

  // Reads up to buffer.size() bytes at the current position. Returns the count
  // read (0 at the end of the file), or the system's IoError.
  Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer);

  // Reads up to buffer.size() bytes at `offset`, leaving the position as it
  // was. Returns the count read (0 at or past the end of the file), or the
  // system's IoError.
  Result<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;

 private:
  explicit LocalFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

// The description of the IoError (of kind TooLarge) when a bounded read meets
// a larger file.
inline constexpr std::string_view kFileTooLarge = "File too large";

// Reads the whole regular file at `path` (open_regular's checks), up to its
// end, however its size changes meanwhile. Returns the bytes; IoError as for
// open_regular or a failed read; IoError::too_large(kFileTooLarge) when more
// than `max_size` bytes are there (at the open or while reading).
Result<Bytes, IoError> read_regular_file(const std::filesystem::path& path,
                                         std::uint64_t max_size = kNoSizeLimit);

}  // namespace tavilund
