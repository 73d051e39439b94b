#include "s3/amz_date.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace tavilund {
namespace {

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
  unsigned hour;
  unsigned minute;
  unsigned second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// civil_from_days), exact for every int64 second count divided by 86400.
Civil to_civil(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;                                   // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                 // [0, 11]
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;                         // [1, 31]
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;                            // [1, 12]
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return Civil{y,
               static_cast<unsigned>(m),
               static_cast<unsigned>(d),
               static_cast<unsigned>(rem / 3600),
               static_cast<unsigned>((rem % 3600) / 60),
               static_cast<unsigned>(rem % 60)};
}

}  // namespace

std::string format_amz_date(const UtcTime& t) {
  const Civil c = to_civil(t.seconds);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
}

std::string format_amz_day(const UtcTime& t) {
  const Civil c = to_civil(t.seconds);
  return fmt::format("{:04}{:02}{:02}", c.year, c.month, c.day);
}

}  // namespace tavilund
