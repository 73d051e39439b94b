// Lines read from a file descriptor into a buffer of our own, for input that
// may carry secrets (the headless host's request lines). Nothing of a line
// stays behind in this process once the next line is asked for: the bytes of
// a line given out are zeroed before the next one is read, the buffer is
// zeroed before it is given back when it grows (its contents move to the new
// one) and when the reader goes. No stdio or stream buffer is involved; what
// the kernel keeps of a pipe is not this process's memory.
//
//   LineReader lines(STDIN_FILENO);
//   while (auto line = lines.next()) use(*line);
//
// A line ends at "\n", which is not part of it (a "\r" before it is); the
// last line needs none. A line may be of any length. At end of input, or
// when the descriptor fails, next() answers none.
//
// Thread-safety: one reader belongs to one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace tavilund {

class LineReader {
 public:
  // Reads from `fd` (which stays open and remains the caller's).
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, valid until the next call or until the reader goes.
  std::optional<std::string_view> next();

 private:
  // Zeroes the line given out last and moves what follows it to the front.
  void drop_given();
  // Reads more input after what is held; false at end of input or failure.
  bool fill();

  static constexpr std::size_t kFirstSize = std::size_t{16} << 10;

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;     // the buffer's length
  std::size_t filled_ = 0;   // bytes held
  std::size_t given_ = 0;    // bytes of the line given out last, its "\n" included
  std::size_t scanned_ = 0;  // bytes already known to hold no "\n"
  bool at_end_ = false;
};

}  // namespace tavilund
