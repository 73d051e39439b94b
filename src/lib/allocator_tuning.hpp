// The C library allocator's settings for this program's long-running
// processes (the window process and the headless host), set once at start.
//
// glibc gives each thread that allocates while another holds the heap an
// arena of its own, up to eight per core, and keeps what is freed in an
// arena for that arena's later use. The core's work runs on many threads
// (the task runtime, the blocking pool, parallel transfers), and every
// commit builds and drops copies of the whole index on whichever thread runs
// it: memory freed on one thread's arena is seldom taken again, and the
// process grew by the size of those copies with each commit. Two arenas keep
// what is freed where the next commit finds it.
//
//   tune_allocator   call first in main, before any thread starts. An
//                    arena limit the environment sets (MALLOC_ARENA_MAX, or
//                    glibc.malloc.arena_max in GLIBC_TUNABLES) is kept.
//
// Thread-safety: call once, from main, while the process has one thread.
#pragma once

namespace tavilund {

inline constexpr int kAllocatorArenas = 2;

void tune_allocator();

}  // namespace tavilund
