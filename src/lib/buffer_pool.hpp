// BufferPool: large byte buffers kept for the next file. Memory fresh from
// the system costs the kernel a page fault and a cleared page for every
// 4 KiB first written into it, and those faults take turns across the
// threads of a process: several uploads reading files into new buffers at
// once spend more time there than in reading. A buffer that carried one file
// has its pages already.
//
//   take(size)   a kept buffer with room for `size` bytes (the smallest that
//                fits), else a new one; when none fits, one kept buffer (the
//                largest, too small for this take) is freed first, so a pool
//                whose takers hold one buffer each never holds more buffers
//                than it keeps. A new one of kHugeBufferBytes or more is
//                mapped from the system on its own (never from the C
//                library's heap, whose one arena the process shares) and
//                asks for 2 MiB pages (MADV_HUGEPAGE), a fault per 2 MiB
//   (destroy)    a ByteBuffer taken from the pool comes back to it when it is
//                destroyed: kept while the pool holds fewer than its
//                max_buffers and at most max_bytes in all, else freed (a
//                mapped buffer goes back to the system at once)
//
// What a kept buffer held is not cleared: it is a piece of a local file's
// content, never a key.
//
// upload_buffers() is the pool of single uploads (uploads/upload_source.hpp,
// whose first pass reads a file a piece at a time): at most
// kKeptUploadBuffers buffers and kKeptUploadBytes in all stay between files.
// A batch upload keeps a pool of its own for as long as it runs
// (uploads/batch_engine.hpp).
//
// Thread-safety: every member may be called from any thread; a buffer taken
// from a pool may go back from any thread. A pool must outlive its buffers
// (upload_buffers() is never destroyed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "lib/byte_buffer.hpp"

namespace tavilund {

inline constexpr std::size_t kHugeBufferBytes = std::size_t{4} << 20;
inline constexpr std::size_t kKeptUploadBuffers = 8;
inline constexpr std::size_t kKeptUploadBytes = std::size_t{64} << 20;
// No bound on the bytes a pool keeps: its number of buffers bounds it.
inline constexpr std::size_t kNoKeptBytesBound = SIZE_MAX;

class BufferPool {
 public:
  BufferPool(std::size_t max_buffers, std::size_t max_bytes)
      : max_buffers_(max_buffers), max_bytes_(max_bytes) {}
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // A buffer of `size` bytes (unspecified contents) that returns to this
  // pool. Throws std::bad_alloc when memory runs out.
  ByteBuffer take(std::size_t size);

  struct Stats {
    std::uint64_t allocated = 0;  // buffers made new for take()
    std::uint64_t reused = 0;     // takes served from a kept buffer
    std::size_t kept = 0;         // buffers kept now
    std::size_t kept_bytes = 0;
  };
  Stats stats() const;

 private:
  friend struct detail::BufferReturn;
  void give_back(std::uint8_t* data, std::size_t capacity);

  const std::size_t max_buffers_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::multimap<std::size_t, std::uint8_t*> kept_;  // capacity -> memory
  std::size_t kept_bytes_ = 0;
  std::uint64_t allocated_ = 0;
  std::uint64_t reused_ = 0;
};

// The pool of single uploads, made on first use and never destroyed.
BufferPool& upload_buffers();

}  // namespace tavilund
