#include "s3/body_source.hpp"

#include <limits>

namespace tavilund {

Result<Bytes, std::string> read_whole_pass(const BodySource& source) {
  const std::uint64_t size = source.size();
  if (size > std::numeric_limits<std::size_t>::max() / 2) {
    return err(std::string("the body is too large to hold in memory"));
  }
  TAVI_TRY(std::unique_ptr<BodyPass> pass, source.open());
  Bytes out(static_cast<std::size_t>(size));
  std::size_t at = 0;
  while (at < out.size()) {
    TAVI_TRY(const std::size_t n, pass->read(std::span<std::uint8_t>(out).subspan(at)));
    if (n == 0) return err(std::string("the body ended early"));
    at += n;
  }
  return out;
}

}  // namespace tavilund
