#include "lib/local_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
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

Result<std::size_t, IoError> LocalFile::read_at(std::uint64_t offset,
                                                std::span<std::uint8_t> buffer) const {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return err(IoError::from_errno(EOVERFLOW));
  }
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return err(IoError::from_errno(errno));
  }
}

namespace {

IoError too_large() { return IoError::too_large(std::string(kFileTooLarge)); }

// Fills `into` from the file; returns the count read, which is short only at
// the end of the file.
Result<std::size_t, IoError> read_fully(LocalFile& file, std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    TAVI_TRY(const std::size_t n, file.read_some(into.subspan(done)));
    if (n == 0) break;
    done += n;
  }
  return done;
}

// One byte past the size seen at the open, and whatever follows it: the
// content of a file that grew meanwhile, read in chunks up to one byte past
// the limit. Returns those bytes (none for a file that kept its size).
Result<Bytes, IoError> read_growth(LocalFile& file, std::uint64_t read_so_far,
                                   std::uint64_t max_size) {
  constexpr std::size_t kChunk = 65'536;
  Bytes extra;
  for (;;) {
    // Never ask for more than one byte past the limit: a file that grew
    // since the open is refused without reading it whole.
    const std::uint64_t total = read_so_far + extra.size();
    const std::uint64_t room = max_size - std::min(max_size, total);
    const std::size_t want = room < kChunk ? static_cast<std::size_t>(room) + 1 : kChunk;
    const std::size_t old = extra.size();
    extra.resize(old + want);
    TAVI_TRY(const std::size_t n,
             file.read_some(std::span<std::uint8_t>(extra.data() + old, want)));
    extra.resize(old + n);
    if (n == 0) return extra;
    if (total + n > max_size) return err(too_large());
  }
}

// The size to allocate for a file of `size` bytes: the size itself, capped so
// that a file whose size is misreported cannot claim more than the limit.
Result<std::size_t, IoError> planned_size(const LocalFile& file, std::uint64_t max_size) {
  TAVI_TRY(const std::uint64_t size, file.size());
  if (size > max_size) return err(too_large());
  if (size > std::numeric_limits<std::size_t>::max() / 2) return err(too_large());
  return static_cast<std::size_t>(size);
}

}  // namespace

Result<Bytes, IoError> read_regular_file(const std::filesystem::path& path,
                                         std::uint64_t max_size) {
  TAVI_TRY(LocalFile file, LocalFile::open_regular(path));
  TAVI_TRY(const std::size_t size, planned_size(file, max_size));
  Bytes out(size);
  TAVI_TRY(const std::size_t n, read_fully(file, out));
  out.resize(n);
  TAVI_TRY(const Bytes extra, read_growth(file, n, max_size));
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

}  // namespace tavilund
