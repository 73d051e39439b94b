// BodySource: a request body that is made while it is sent, instead of being
// held in memory whole: a write of a large file's sealed form, say. Every
// attempt of a request takes a pass of its own (open()), which gives the
// body's bytes in order; the transport pulls them as the connection takes
// them, so no more of the body is in memory than the pass and the
// connection hold.
//
// A pass may fail (its source changed, or could not be read): the request is
// then abandoned before its last byte has gone, so that the service never
// completes an object from it (a write whose body falls short of its
// Content-Length stores nothing), and the failure is final: the request is
// not tried again. A source that holds back its last bytes until it has
// checked what it gave can so make sure that no object is ever stored from
// a pass it could not vouch for.
//
// Thread-safety: open(), size() and vouches_for() may be called from any
// thread at once; one pass is used by one thread at a time (it may move
// between threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "lib/bytes.hpp"
#include "lib/result.hpp"

namespace tavilund {

class BodyPass {
 public:
  virtual ~BodyPass() = default;
  // Fills the start of `out` (not empty) with the body's next bytes. Returns
  // how many (at least 1 while bytes are left, 0 once all size() bytes have
  // been given), or the one-line reason the pass failed; after a failure the
  // pass gives nothing more.
  virtual Result<std::size_t, std::string> read(std::span<std::uint8_t> out) = 0;
};

class BodySource {
 public:
  virtual ~BodySource() = default;

  // The body's length in bytes: the same for every pass.
  virtual std::uint64_t size() const = 0;

  // A fresh pass over the body, or the reason none can be made (a source
  // already known to be unusable: nothing is sent then).
  virtual Result<std::unique_ptr<BodyPass>, std::string> open() const = 0;

  // How many leading bytes of an object tell whether a pass of this source
  // wrote it (0: none can tell).
  virtual std::size_t lead_size() const = 0;
  // Whether an object whose first lead_size() bytes are `lead` was written
  // by a pass of this source that gave all its bytes: a write whose answer
  // was lost, found done.
  virtual bool vouches_for(ByteView lead) const = 0;
};

// A body source's passes read whole into memory: for a request that must
// carry its payload's hash before it is sent. Returns the bytes, or the
// pass's failure.
Result<Bytes, std::string> read_whole_pass(const BodySource& source);

}  // namespace tavilund
