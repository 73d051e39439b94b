/*
 * Splits a descriptor's bytes into lines inside one growing buffer. next() first wipes the line it
 * gave out before, then looks for a newline in the bytes not yet searched and calls fill() until
 * it finds one or input ends. given_ and scanned_ count from the buffer's front, so drop_given()
 * resets both when it moves bytes.
 */
#include "lib/line_reader.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavilund {

LineReader::~LineReader() {
  if (buffer_) sodium_memzero(buffer_.get(), size_);
}

void LineReader::drop_given() {
  if (given_ == 0) return;
  // With "ab\ncd" held and given_ 3, "cd" moves to the front and the three bytes after it are
  // zeroed.
  const std::size_t rest = filled_ - given_;
  std::memmove(buffer_.get(), buffer_.get() + given_, rest);
  // The line's bytes, and the old place of what was moved.
  sodium_memzero(buffer_.get() + rest, given_);
  filled_ = rest;
  given_ = 0;
  scanned_ = 0;
}

bool LineReader::fill() {
  if (at_end_) return false;
  if (!buffer_) {
    buffer_ = std::make_unique<char[]>(kFirstSize);
    size_ = kFirstSize;
  } else if (filled_ == size_) {
    auto bigger = std::make_unique<char[]>(size_ * 2);
    std::memcpy(bigger.get(), buffer_.get(), filled_);
    // Must come before the assignment below, which frees the old array.
    sodium_memzero(buffer_.get(), size_);
    buffer_ = std::move(bigger);
    size_ *= 2;
  }
  while (true) {
    const ssize_t got = ::read(fd_, buffer_.get() + filled_, size_ - filled_);
    if (got > 0) {
      filled_ += static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    at_end_ = true;
    return false;
  }
}

std::optional<std::string_view> LineReader::next() {
  drop_given();
  while (true) {
    if (filled_ > scanned_) {
      const void* nl = std::memchr(buffer_.get() + scanned_, '\n', filled_ - scanned_);
      if (nl != nullptr) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.get());
        given_ = length + 1;
        return std::string_view(buffer_.get(), length);
      }
      scanned_ = filled_;
    }
    if (!fill()) break;
  }
  if (filled_ == 0) return std::nullopt;
  given_ = filled_;  // the last line, without its "\n"
  return std::string_view(buffer_.get(), filled_);
}

}  // namespace tavilund
