#include "s3/http_date.hpp"

#include <array>
#include <cstdint>
#include <ctime>

#include <curl/curl.h>
#include <fmt/format.h>

namespace tavilund {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun",
                                                       "Mon", "Tue", "Wed"};  // from 1970-01-01
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<UtcTime> parse_http_date(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  //  0123456789012345678901234567 8
  // curl reads the date; what it reads must then be written back as the same
  // text, which refuses every other form curl would accept (RFC 850, asctime,
  // other zones, a day beyond its month's end rolled over into the next). The
  // day name is left out of curl's reading: it is checked for form only.
  if (text.size() != 29 || !is_letter(text[0]) || !is_letter(text[1]) || !is_letter(text[2]) ||
      text.substr(3, 2) != ", ") {
    return std::nullopt;
  }
  const std::string rest(text.substr(5));
  const time_t seconds = curl_getdate(rest.c_str(), nullptr);
  if (seconds == -1) return std::nullopt;
  const UtcTime t{static_cast<std::int64_t>(seconds), 0};
  // A leap second reads as the first instant of the next minute.
  const bool leap_second = text.substr(23, 2) == "60";
  std::string expected = format_http_date(leap_second ? UtcTime{t.seconds - 1, 0} : t);
  if (leap_second) expected.replace(23, 2, "60");
  if (std::string_view(expected).substr(5) != rest) return std::nullopt;
  return t;
}

std::string format_http_date(const UtcTime& t) {
  std::int64_t days = t.seconds / 86400;
  std::int64_t second_of_day = t.seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    days -= 1;
  }
  const CivilDate date = civil_from_days(days);
  const auto weekday = static_cast<std::size_t>(((days % 7) + 7) % 7);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kWeekdays[weekday], date.day,
                     kMonths[date.month - 1], date.year, second_of_day / 3600,
                     (second_of_day % 3600) / 60, second_of_day % 60);
}

}  // namespace tavilund
