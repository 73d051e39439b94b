#include "lib/local_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

namespace tavilund {

Result<LocalFile, IoError> LocalFile::open_regular(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return err(IoError::from_errno(errno));
  LocalFile file(fd);

  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(IoError::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return err(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return err(IoError::other(std::string(kNotRegularFile)));

  // Regular files ignore the flag; drop it so that reads are plain reads.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

LocalFile::LocalFile(LocalFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t, IoError> LocalFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return err(IoError::from_errno(errno));
  if (st.st_size < 0) return err(IoError::from_errno(EOVERFLOW));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t, IoError> LocalFile::read_some(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return err(IoError::from_errno(errno));
  }
}

Result<Bytes, IoError> read_regular_file(const std::filesystem::path& path,
                                         std::uint64_t max_size) {
  TAVI_TRY(LocalFile file, LocalFile::open_regular(path));
  TAVI_TRY(const std::uint64_t size, file.size());
  if (size > max_size) return err(IoError::other(std::string(kFileTooLarge)));

  constexpr std::uint64_t kMaxReserve = std::uint64_t{1} << 30;
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min(size, kMaxReserve)) + 1);
  constexpr std::size_t kChunk = 65'536;
  std::uint64_t total = 0;
  for (;;) {
    // Never ask for more than one byte past the limit: a file that grew
    // since the open is refused without reading it whole.
    const std::uint64_t room = max_size - total;
    const std::size_t want = room < kChunk ? static_cast<std::size_t>(room) + 1 : kChunk;
    const std::size_t old = out.size();
    out.resize(old + want);
    auto n = file.read_some(std::span<std::uint8_t>(out.data() + old, want));
    if (!n.ok()) return err(std::move(n).error());
    out.resize(old + *n);
    if (*n == 0) break;
    total += *n;
    if (total > max_size) return err(IoError::other(std::string(kFileTooLarge)));
  }
  return out;
}

}  // namespace tavilund
