// The Date header of an HTTP answer: the service's own clock at the moment it
// answered. Ages that several members must agree on (a blob's age at clean-up,
// a fresh write at a batch's commit) are judged by it, never by a member's
// clock.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/time.hpp"

namespace tavilund {

// Parses the IMF-fixdate form every current server sends,
// "Sun, 06 Nov 1994 08:49:37 GMT": the day name is checked for form only
// (three letters), the day must exist in its month, hours 0..23, minutes and
// seconds 0..59 (60 counted as the next second's first instant), years
// 1583..9999 (curl_getdate reads no earlier ones). Anything else (the obsolete
// RFC 850 and asctime forms included) is std::nullopt.
std::optional<UtcTime> parse_http_date(std::string_view text);

// The IMF-fixdate form of `t` (whole seconds; a fraction is dropped), for a
// time in years 0000..9999.
std::string format_http_date(const UtcTime& t);

}  // namespace tavilund
