#include "s3/amz_date.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace tavilund {
namespace {

struct Parts {
  CivilDate date;
  std::int64_t second_of_day;  // 0 ..= 86399
};

Parts split(const UtcTime& t) {
  std::int64_t days = t.seconds / 86400;
  std::int64_t rem = t.seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  return Parts{civil_from_days(days), rem};
}

}  // namespace

std::string format_amz_date(const UtcTime& t) {
  const Parts p = split(t);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", p.date.year, p.date.month, p.date.day,
                     p.second_of_day / 3600, (p.second_of_day % 3600) / 60, p.second_of_day % 60);
}

std::string format_amz_day(const UtcTime& t) {
  const CivilDate d = split(t).date;
  return fmt::format("{:04}{:02}{:02}", d.year, d.month, d.day);
}

}  // namespace tavilund
