/*
 * Counts needles in a process by walking its readable mappings and reading them through the mem
 * file in overlapping chunks. To look at another process, hold a StoppedProcess for the whole
 * count: its constructor sends the stop signal and waits for state 'T', and its destructor lets
 * the process go on. Random needles from fresh_secret make chance matches unlikely. When a process
 * counts itself, the needles and the read buffer are in the scanned memory too, so matches
 * starting there are dropped.
 */
#include "support/process_memory.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "lib/unique_fd.hpp"

namespace tavilund::testing {
namespace {

// The state letter of /proc/PID/stat ('T' once stopped), '?' when unknown.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or ')', so only the last ')'
  // marks its end. In "42 (a) b) T 1" the letter two places after that one is 'T'.
  const std::size_t close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

bool inside(std::uintptr_t at, const void* data, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  return at >= begin && at < begin + size;
}

}  // namespace

std::vector<std::size_t> count_in_memory(pid_t pid, const std::vector<std::string>& needles) {
  std::vector<std::size_t> counts(needles.size(), 0);
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream maps(proc + "/maps");
  UniqueFd mem(::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!maps || mem.get() < 0) {
    ADD_FAILURE() << "cannot read the memory of process " << pid;
    return counts;
  }
  std::size_t longest = 1;
  for (const auto& n : needles) longest = std::max(longest, n.size());
  // Chunks overlap by the longest needle, so a text across their border is
  // seen; a match is counted in the chunk where it starts.
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;
  // A match starting at the last byte before the 1 MiB mark still fits whole in the extra room.
  std::vector<char> chunk(kChunk + longest);
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range;
    std::string perms;
    fields >> range >> perms;
    if (perms.empty() || perms[0] != 'r') continue;
    const std::size_t dash = range.find('-');
    std::uint64_t at = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    while (at < end) {
      const std::uint64_t size = std::min<std::uint64_t>(chunk.size(), end - at);
      const ssize_t got = ::pread(mem.get(), chunk.data(), size, static_cast<off_t>(at));
      // An unreadable range ends this mapping only; the scan goes on with the next one.
      if (got <= 0) break;
      const std::string_view bytes(chunk.data(), static_cast<std::size_t>(got));
      // Later starts belong to the next chunk, which reads those bytes again; counting them here
      // would count them twice.
      const std::size_t starts = std::min<std::size_t>(kChunk, bytes.size());
      for (std::size_t i = 0; i < needles.size(); ++i) {
        if (needles[i].empty()) continue;
        // The search resumes one byte after each hit, so overlapping matches count: "aa" occurs
        // three times in "aaaa".
        for (std::size_t hit = bytes.find(needles[i]);
             hit != std::string_view::npos && hit < starts; hit = bytes.find(needles[i], hit + 1)) {
          const auto where = static_cast<std::uintptr_t>(at + hit);
          const bool skipped =
              inside(where, chunk.data(), chunk.size()) ||
              std::any_of(needles.begin(), needles.end(),
                          [&](const std::string& n) { return inside(where, n.data(), n.size()); });
          if (!skipped) ++counts[i];
        }
      }
      at += kChunk;
    }
  }
  return counts;
}

std::string fresh_secret(std::size_t length) {
  std::string out;
  // Growing the string would move it and leave partial copies of the secret in freed memory, which
  // a later count could find.
  out.reserve(length);
  while (out.size() < length) out.push_back("0123456789abcdef"[randombytes_uniform(16)]);
  return out;
}

StoppedProcess::StoppedProcess(pid_t pid) : pid_(pid) {
  ::kill(pid_, SIGSTOP);
  // The stop takes effect some time after kill() returns. This polls for up to 6000 x 10 ms, about
  // a minute, then goes on even if 'T' was never seen.
  for (int i = 0; i < 6000 && process_state(pid_) != 'T'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

StoppedProcess::~StoppedProcess() { ::kill(pid_, SIGCONT); }

}  // namespace tavilund::testing
