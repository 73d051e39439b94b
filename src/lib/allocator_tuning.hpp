// The C library allocator's settings for this program's long-running
// processes (the window process and the headless host), set once at start.
//
// glibc gives each thread that allocates while another holds the heap an
// arena of its own, up to eight per core, and keeps what is freed in an
// arena for that arena's later use. The core's work runs on many threads
// (the task runtime, the blocking pool, parallel transfers), and every
// commit builds and drops copies of the whole index on whichever thread runs
// it: memory freed on one thread's arena is seldom taken again, and the
// process grew by the size of those copies with each commit (at 10,000
// files, 30 MiB after the first listing became 54 MiB after 30 commits; two
// arenas still grew to 41 MiB). One arena keeps what is freed where the next
// commit finds it (32 MiB); the threads take turns on it, which costs the
// core's work, waiting on the network almost all the time, nothing to see.
//
//   tune_allocator   call first in main, before any thread starts. An
//                    arena limit the environment sets (MALLOC_ARENA_MAX, or
//                    glibc.malloc.arena_max in GLIBC_TUNABLES) is kept.
//
// Thread-safety: call once, from main, while the process has one thread.
#pragma once

namespace tavilund {

inline constexpr int kAllocatorArenas = 1;

void tune_allocator();

}  // namespace tavilund
