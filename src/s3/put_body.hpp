// PutBody: the body of a write, as the write operations take it: bytes held
// in memory (sent again from there by every attempt), or a BodySource
// (s3/body_source.hpp) whose passes make it as it is sent. Bytes convert to
// it implicitly, so a call with a buffer reads as before.
//
// Thread-safety: a plain view; what it refers to must outlive it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "lib/bytes.hpp"
#include "s3/body_source.hpp"

namespace tavilund {

class PutBody {
 public:
  PutBody() = default;  // no bytes: an empty object
  template <typename T>
  requires std::is_convertible_v<const T&, ByteView> PutBody(const T& bytes)
      : bytes_(bytes) {}  // NOLINT: implicit on purpose
  explicit PutBody(const BodySource& source) : source_(&source) {}

  // The source, or nullptr for bytes in memory.
  const BodySource* source() const { return source_; }
  // The bytes (empty for a source).
  ByteView bytes() const { return bytes_; }
  std::uint64_t size() const { return source_ != nullptr ? source_->size() : bytes_.size(); }

 private:
  ByteView bytes_;
  const BodySource* source_ = nullptr;
};

}  // namespace tavilund
