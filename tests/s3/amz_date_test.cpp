#include "s3/amz_date.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavilund {
namespace {

struct AmzDateCase {
  UtcTime t;
  const char* date;
};

TEST(AmzDate, FormatsWholeSecondsInUtc) {
  const AmzDateCase cases[] = {
      {{1440938160, 0}, "20150830T123600Z"},
      {{1440938160, 999'999'999}, "20150830T123600Z"},  // the fraction is dropped
      {{0, 0}, "19700101T000000Z"},
      {{-1, 0}, "19691231T235959Z"},
      {{951782400, 0}, "20000229T000000Z"},  // leap day
      {{253402300799, 0}, "99991231T235959Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_amz_date(c.t), c.date) << c.t.seconds;
    EXPECT_EQ(format_amz_day(c.t), std::string(c.date).substr(0, 8));
  }
}

}  // namespace
}  // namespace tavilund
