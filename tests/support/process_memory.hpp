// What a live process holds in its memory, for tests of what it keeps of its
// secrets: every mapping of /proc/PID/maps that /proc/PID/mem lets us read
// (heap, stacks, anonymous and file mappings; [vvar] and the like are
// skipped). The test process may look at itself, at its children, or (as
// root) at any process.
//
// Thread-safety: both may be used from any thread; a StoppedProcess belongs
// to one owner.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tavilund::testing {

// Whether memory can be judged this way in this build. Under AddressSanitizer
// it cannot: its allocator keeps freed blocks whole in quarantine, and its
// shadow memory spans terabytes. Tests leave their counts out there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryCountable = false;
#else
inline constexpr bool kMemoryCountable = true;
#endif

// How often each needle occurs in the memory of process `pid`. Matches that
// start inside a needle's own text or inside the scan's own buffer are left
// out (when pid is this process, keep no other copy of a needle). A process
// that cannot be read fails the running test (ADD_FAILURE) and gives zeros.
std::vector<std::size_t> count_in_memory(pid_t pid, const std::vector<std::string>& needles);

// A random text of `length` hex digits, made in place (no other copy of it is
// left in this process): a secret to look for.
std::string fresh_secret(std::size_t length);

// Another process stopped (SIGSTOP) while it is looked at, so that nothing
// moves under the reading; continued (SIGCONT) when this goes.
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid);
  ~StoppedProcess();
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;

 private:
  pid_t pid_;
};

}  // namespace tavilund::testing
