// The two date forms of a signed request: the request time "20150830T123600Z"
// (x-amz-date) and its day "20150830" (the credential scope), both in UTC,
// whole seconds (a fraction of a second is dropped, never rounded up).
//
// Thread-safety: pure functions.
#pragma once

#include <string>

#include "lib/time.hpp"

namespace tavilund {

// "YYYYMMDDTHHMMSSZ". Years outside 0..9999 cannot occur for a clock reading;
// they are written with as many digits as they need (a negative year with "-").
std::string format_amz_date(const UtcTime& t);

// "YYYYMMDD", the first eight characters of format_amz_date.
std::string format_amz_day(const UtcTime& t);

}  // namespace tavilund
