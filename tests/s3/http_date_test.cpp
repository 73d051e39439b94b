#include "s3/http_date.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavilund {
namespace {

TEST(HttpDate, ReadsTheFixedFormAndRefusesEverythingElse) {
  struct Case {
    std::string text;
    std::optional<UtcTime> time;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", UtcTime{784111777, 0}},
      {"Thu, 01 Jan 1970 00:00:00 GMT", UtcTime{0, 0}},
      {"Tue, 29 Feb 2028 23:59:59 GMT", UtcTime{1835481599, 0}},
      {"Sat, 31 Dec 2016 23:59:60 GMT", UtcTime{1483228800, 0}},  // a leap second
      {"Xyz, 06 Nov 1994 08:49:37 GMT", UtcTime{784111777, 0}},   // a day name of any letters
      {"Mon, 29 Feb 2027 00:00:00 GMT", std::nullopt},            // not a leap year
      {"Thu, 31 Nov 1994 08:49:37 GMT", std::nullopt},            // not rolled into December
      {"Fri, 01 Jan 1500 00:00:00 GMT", std::nullopt},            // before 1583
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // RFC 850
      {"Sun Nov  6 08:49:37 1994", std::nullopt},        // asctime
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.text), c.time) << c.text;
}

TEST(HttpDate, WritesWhatItReads) {
  for (const UtcTime t : {UtcTime{784111777, 0}, UtcTime{0, 0}, UtcTime{1835481599, 0},
                          UtcTime{-86400, 0}, UtcTime{253402300799, 0}}) {
    const std::string text = format_http_date(t);
    EXPECT_EQ(parse_http_date(text), t) << text;
  }
  EXPECT_EQ(format_http_date(UtcTime{784111777, 900'000'000}), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(UtcTime{-1, 0}), "Wed, 31 Dec 1969 23:59:59 GMT");
}

}  // namespace
}  // namespace tavilund
