#include "lib/time_codec.hpp"

#include <string>

namespace tavilund {

json::StringParsedCodec<UtcTime> utc_time_codec() {
  return json::string_parsed<UtcTime>(
      std::string(kUtcTimeExpecting), [](std::string_view s) { return parse_rfc3339(s); },
      [](const UtcTime& t) { return format_rfc3339_z(t); });
}

}  // namespace tavilund
