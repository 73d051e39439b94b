#include "lib/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "lib/hex.hpp"
#include "lib/task_runtime.hpp"
#include "lib/unique_fd.hpp"

namespace tavilund {
namespace {

// One lock per target path that is being written; entries exist only while
// some writer holds or awaits them.
class TargetLocks {
 public:
  class Held {
   public:
    Held(TargetLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {
      owner_.acquire(key_);
    }
    ~Held() { owner_.release(key_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    TargetLocks& owner_;
    std::string key_;
  };

 private:
  struct Entry {
    bool held = false;
    std::size_t waiting = 0;
  };

  void acquire(const std::string& key) {
    std::unique_lock<std::mutex> lock(mutex_);
    Entry& e = entries_[key];
    ++e.waiting;
    changed_.wait(lock, [&e] { return !e.held; });
    --e.waiting;
    e.held = true;
  }

  void release(const std::string& key) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto it = entries_.find(key);
      if (it == entries_.end()) return;  // unreachable: acquire() made it
      it->second.held = false;
      if (it->second.waiting == 0) entries_.erase(it);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Entry> entries_;  // node-based: references stay valid
};

TargetLocks& target_locks() {
  static TargetLocks locks;
  return locks;
}

std::string target_key(const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(target, ec);
  if (ec) abs = target;
  return abs.lexically_normal().native();
}

Status<IoError> write_all(int fd, ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(IoError::from_errno(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return kOk;
}

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // best effort: the rename itself has already happened
  ::close(fd);
}

// 12 lower-case hex digits from the random source.
std::string unique_part() {
  std::array<std::uint8_t, 6> raw{};
  randombytes_buf(raw.data(), raw.size());
  return to_hex(raw);
}

// The mode bits a file has while it is being written.
constexpr mode_t kNotExecutable = 0666;

// How many names are drawn before an occupied folder is reported.
constexpr int kTempNameTries = 16;

// The whole write on the calling thread.
Status<IoError> write_here(const std::filesystem::path& target, ByteView data, mode_t mode) {
  // A fresh file of our own every time: created exclusively and never through
  // a link. Whatever already holds a drawn name is someone else's entry and
  // stays untouched.
  std::filesystem::path temp;
  int raw = -1;
  int open_error = EEXIST;
  for (int attempt = 0; attempt < kTempNameTries && raw < 0 && open_error == EEXIST; ++attempt) {
    temp = atomic_write_temp_path(target, unique_part());
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                 mode & kNotExecutable);
    if (raw < 0) open_error = errno;
  }
  if (raw < 0) return err(IoError::from_errno(open_error));
  UniqueFd fd(raw);

  const auto fail = [&temp](IoError e) -> Status<IoError> {
    ::unlink(temp.c_str());
    return err(std::move(e));
  };
  if (auto w = write_all(fd.get(), data); !w.ok()) return fail(std::move(w).error());
  if (::fsync(fd.get()) != 0) return fail(IoError::from_errno(errno));
  // The umask has trimmed the mode given to open(), which had no execute
  // bits: every file but a shared one gets exactly its mode, now that its
  // bytes are on disk.
  if (mode != kSharedFileMode && ::fchmod(fd.get(), mode) != 0) {
    return fail(IoError::from_errno(errno));
  }
  if (fd.close() != 0) return fail(IoError::from_errno(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(IoError::from_errno(errno));
  sync_folder(temp.parent_path());
  return kOk;
}

}  // namespace

std::filesystem::path atomic_write_temp_path(const std::filesystem::path& target,
                                             std::string_view unique) {
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  return parent / (".tavilund-" + std::string(unique) + ".tmp");
}

Status<IoError> write_file_atomic(const std::filesystem::path& target, ByteView data, mode_t mode) {
  const TargetLocks::Held held(target_locks(), target_key(target));
  return run_blocking([&] { return write_here(target, data, mode); });
}

Status<IoError> write_file_atomic_here(const std::filesystem::path& target, ByteView data,
                                       mode_t mode) {
  const TargetLocks::Held held(target_locks(), target_key(target));
  return write_here(target, data, mode);
}

Status<IoError> write_file_atomic_here(const std::filesystem::path& target, std::string_view text,
                                       mode_t mode) {
  return write_file_atomic_here(
      target, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

Status<IoError> create_folders(const std::filesystem::path& folder, mode_t mode) {
  if (folder.empty()) return kOk;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return kOk;
    return err(IoError::from_errno(ENOTDIR));
  }
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) TAVI_TRY_VOID(create_folders(parent, mode));
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    return err(IoError::from_errno(errno));
  }
  return kOk;
}

}  // namespace tavilund
