/*
 * Reads a UtcTime from a JSON string through parse_rfc3339, passing its reason on as a located
 * read error, and makes the two codec variants.
 */
#include "lib/time_codec.hpp"

#include <string>

namespace tavilund {

json::ReadResult<UtcTime> UtcTimeCodec::read(json::Decoder& d) const {
  TAVI_TRY(const std::string s, d.read_string(kUtcTimeExpecting));
  auto r = parse_rfc3339(s);
  if (!r.ok()) return err(d.locate(json::ReadError::custom(std::move(r).error())));
  return r.value();
}

UtcTimeCodec utc_time_codec() { return UtcTimeCodec{false}; }

UtcTimeCodec utc_time_offset_codec() { return UtcTimeCodec{true}; }

}  // namespace tavilund
