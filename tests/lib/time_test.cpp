/*
 * Checks the parsing and writing of RFC 3339 times, the calendar conversion, the overflow-checked
 * arithmetic and the clocks. UtcTime and Duration both hold whole seconds plus nanoseconds that
 * count forward, also when the seconds are negative. The parser, checked_add and ManualClock keep
 * to the years 0000 to 9999, from kMinUtcTime to kMaxUtcTime, while the writers also take values
 * beyond them. Many tests go there and back, from time to text, from day count to date or from sum
 * to difference, so two functions have to agree with each other as well as with the tables.
 */
#include "lib/time.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "lib/clock.hpp"

namespace tavilund {
namespace {

// 20,151 days after the epoch make 1'741'046'400 seconds, and 09:15:07 adds 33'307.
constexpr std::int64_t kMar4th2025At091507 = 1'741'079'707;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

struct ParseCase {
  std::string text;
  UtcTime expected;
};

class ParseRfc3339Accepts : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRfc3339Accepts, AndConvertsToUtc) {
  const auto& c = GetParam();
  const auto parsed = parse_rfc3339(c.text);
  ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
  EXPECT_EQ(parsed.value(), c.expected) << c.text;
}

// An offset is taken away from the written time: 11:15:07 at +02:00 and 04:45:07 at -04:30 are
// both 09:15:07 UTC, and 08:15:07 on 5 March at +23:00 falls on the day before. The offset -00:00
// counts as UTC, and a small t or z or a space in place of the T is accepted. In year 0000, 01:00
// at +01:00 lands exactly on kMinUtcTime, so the range applies to the converted instant and not to
// the written one.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRfc3339Accepts,
    ::testing::Values(
        ParseCase{"1970-01-01T00:00:00Z", {0, 0}},
        ParseCase{"2025-03-04T09:15:07.250Z", {kMar4th2025At091507, 250'000'000}},
        ParseCase{"2025-03-04T09:15:07.25Z", {kMar4th2025At091507, 250'000'000}},
        ParseCase{"2025-03-04T11:15:07.250+02:00", {kMar4th2025At091507, 250'000'000}},
        ParseCase{"2025-03-04T04:45:07.250-04:30", {kMar4th2025At091507, 250'000'000}},
        ParseCase{"2025-03-04T09:15:07-00:00", {kMar4th2025At091507, 0}},
        ParseCase{"2025-03-05T08:15:07+23:00", {kMar4th2025At091507, 0}},
        ParseCase{"2025-03-04t09:15:07z", {kMar4th2025At091507, 0}},
        ParseCase{"2025-03-04 09:15:07Z", {kMar4th2025At091507, 0}},
        ParseCase{"2025-03-04T09:15:07.000000001Z", {kMar4th2025At091507, 1}},
        ParseCase{"2025-03-04T09:15:07.123456789Z", {kMar4th2025At091507, 123'456'789}},
        // Digits after the ninth are dropped, never rounded up.
        ParseCase{"2025-03-04T09:15:07.999999999999Z", {kMar4th2025At091507, 999'999'999}},
        // A leap second is the first second of the next day, as Unix time counts it.
        ParseCase{"2016-12-31T23:59:60Z", {1'483'228'800, 0}},
        ParseCase{"2016-12-31T23:59:60.5Z", {1'483'228'800, 500'000'000}},
        ParseCase{"2024-02-29T12:00:00Z", {1'709'208'000, 0}},
        ParseCase{"1969-12-31T23:59:59.500Z", {-1, 500'000'000}},
        ParseCase{"1677-09-21T00:12:43Z", {-9'223'372'037, 0}},
        ParseCase{"2262-04-11T23:47:16Z", {9'223'372'036, 0}},
        ParseCase{"0001-01-01T00:00:00Z", {-62'135'596'800, 0}},
        ParseCase{"0000-01-01T00:00:00Z", kMinUtcTime},
        ParseCase{"0000-01-01T01:00:00+01:00", kMinUtcTime},
        ParseCase{"9999-12-31T23:59:59.999999999Z", kMaxUtcTime}));

struct RefuseCase {
  std::string text;
  std::string reason;
};

class ParseRfc3339Refuses : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(ParseRfc3339Refuses, WithTheReason) {
  const auto& c = GetParam();
  const auto parsed = parse_rfc3339(c.text);
  ASSERT_FALSE(parsed.ok()) << c.text;
  EXPECT_EQ(parsed.error(), c.reason) << c.text;
}

// The reasons are part of the contract, as each text is compared in full. A bare date, a missing
// offset or a point with no digits after it ends too early; a wrong character where a digit or
// separator belongs is invalid; anything after a complete time is trailing. Well-formed fields can
// still be out of range: 1900 had no 29 February, being divisible by 100 but not by 400. Second 60
// passes as a leap second elsewhere, but at the end of 9999 it would be the first second of year
// 10000.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRfc3339Refuses,
    ::testing::Values(RefuseCase{"", "premature end of input"},
                      RefuseCase{"2025-03-04", "premature end of input"},
                      RefuseCase{"2025-03-04T09:15:07", "premature end of input"},
                      RefuseCase{"2025-03-04T09:15:07+02", "premature end of input"},
                      RefuseCase{"2025-03-04T09:15:07.", "premature end of input"},
                      RefuseCase{"2025-03-04T09:15:07.Z", "input contains invalid characters"},
                      RefuseCase{"2025-03-04T09:15:07+0200", "input contains invalid characters"},
                      RefuseCase{"2025-03-04T09:15Z", "input contains invalid characters"},
                      RefuseCase{"2025-03-04X09:15:07Z", "input contains invalid characters"},
                      RefuseCase{"2025-3-04T09:15:07Z", "input contains invalid characters"},
                      RefuseCase{" 2025-03-04T09:15:07Z", "input contains invalid characters"},
                      RefuseCase{"+2025-03-04T09:15:07Z", "input contains invalid characters"},
                      RefuseCase{"10000-01-01T00:00:00Z", "input contains invalid characters"},
                      RefuseCase{"2025-03-04T09:15:07UTC", "input contains invalid characters"},
                      RefuseCase{"2025-03-04T09:15:07Z ", "trailing input"},
                      RefuseCase{"2025-03-04T09:15:07ZZ", "trailing input"},
                      RefuseCase{"2025-02-30T00:00:00Z", "input is out of range"},
                      RefuseCase{"2023-02-29T00:00:00Z", "input is out of range"},
                      RefuseCase{"1900-02-29T00:00:00Z", "input is out of range"},
                      RefuseCase{"2025-04-31T00:00:00Z", "input is out of range"},
                      RefuseCase{"2025-00-10T00:00:00Z", "input is out of range"},
                      RefuseCase{"2025-13-10T00:00:00Z", "input is out of range"},
                      RefuseCase{"2025-03-00T00:00:00Z", "input is out of range"},
                      RefuseCase{"2025-03-04T24:00:00Z", "input is out of range"},
                      RefuseCase{"2025-03-04T23:60:00Z", "input is out of range"},
                      RefuseCase{"2025-03-04T23:59:61Z", "input is out of range"},
                      RefuseCase{"2025-03-04T09:15:07+24:00", "input is out of range"},
                      RefuseCase{"2025-03-04T09:15:07+01:60", "input is out of range"},
                      // The offset moves the instant out of years 0000..9999.
                      RefuseCase{"0000-01-01T00:00:00+00:01", "input is out of range"},
                      RefuseCase{"9999-12-31T23:59:59-00:01", "input is out of range"},
                      RefuseCase{"9999-12-31T23:59:60Z", "input is out of range"}));

TEST(ParseRfc3339, RefusesNonAsciiDigits) {
  // Each digit of the year is a three-byte UTF-8 sequence here; only the ASCII bytes 0 to 9 may
  // count as digits.
  EXPECT_FALSE(
      parse_rfc3339("\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x95-03-04T09:15:07Z").ok());
}

struct FractionCase {
  std::uint32_t nanos;
  std::string fraction;  // as written after the seconds
};

class WrittenForms : public ::testing::TestWithParam<FractionCase> {};

// The width depends on the smallest unit the nanoseconds need: 250'000'000 is whole milliseconds
// and gives .250, 100'000 is whole microseconds and gives .000100, and 123'456'700 needs all nine
// digits although it ends in zeros. Zero writes no point at all. The three forms differ only in
// their separator and ending.
TEST_P(WrittenForms, UseTheFewestOfThreeSixOrNineFractionDigits) {
  const auto& c = GetParam();
  const UtcTime t{kMar4th2025At091507, c.nanos};
  EXPECT_EQ(format_rfc3339_z(t), "2025-03-04T09:15:07" + c.fraction + "Z");
  EXPECT_EQ(format_rfc3339_offset(t), "2025-03-04T09:15:07" + c.fraction + "+00:00");
  EXPECT_EQ(format_utc_display(t), "2025-03-04 09:15:07" + c.fraction + " UTC");
  // Reading the text back must give the same nanoseconds, so no width may drop a digit.
  const auto back = parse_rfc3339(format_rfc3339_offset(t));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), t);
}

INSTANTIATE_TEST_SUITE_P(Table, WrittenForms,
                         ::testing::Values(FractionCase{0, ""},                      //
                                           FractionCase{250'000'000, ".250"},        //
                                           FractionCase{1'000'000, ".001"},          //
                                           FractionCase{120'000'000, ".120"},        //
                                           FractionCase{5'000, ".000005"},           //
                                           FractionCase{100'000, ".000100"},         //
                                           FractionCase{123'456'000, ".123456"},     //
                                           FractionCase{1, ".000000001"},            //
                                           FractionCase{123'456'700, ".123456700"},  //
                                           FractionCase{999'999'999, ".999999999"}));

TEST(WrittenForms, WriteTimesBeforeTheEpochWithAPositiveFraction) {
  EXPECT_EQ(format_rfc3339_z(UtcTime{-1, 500'000'000}), "1969-12-31T23:59:59.500Z");
  // Exactly one day before the epoch must give midnight of 31 December; rounding the day down once
  // too often would give the 30th.
  EXPECT_EQ(format_rfc3339_z(UtcTime{-86'400, 0}), "1969-12-31T00:00:00Z");
  EXPECT_EQ(format_rfc3339_z(kMinUtcTime), "0000-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_display(kMaxUtcTime), "9999-12-31 23:59:59.999999999 UTC");
}

TEST(WrittenForms, WriteHandBuiltYearsOutsideFourDigitsWithASign) {
  // One second past either end of the range: the year gets a sign and as many digits as it needs,
  // but at least four, as in -0001.
  EXPECT_EQ(format_rfc3339_z(UtcTime{kMaxUtcTime.seconds + 1, 0}), "+10000-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339_z(UtcTime{kMinUtcTime.seconds - 1, 0}), "-0001-12-31T23:59:59Z");
  // The extremes of the seconds field are written without overflow.
  EXPECT_EQ(format_rfc3339_z(UtcTime{kInt64Max, 0}), "+292277026596-12-04T15:30:07Z");
  EXPECT_EQ(format_rfc3339_z(UtcTime{kInt64Min, 0}), "-292277022657-01-27T08:29:52Z");
  // The parser takes four year digits and no sign, so such a text cannot be read back.
  EXPECT_FALSE(parse_rfc3339(format_rfc3339_z(UtcTime{kInt64Max, 0})).ok());
}

TEST(WrittenForms, WriteAHandBuiltNanosecondCountAboveOneSecondAsTheLargestFraction) {
  // The count fits the 32-bit field but is four whole seconds. It is cut to the largest fraction
  // and not carried, so the seconds stay at 00.
  EXPECT_EQ(format_rfc3339_z(UtcTime{0, 4'000'000'000u}), "1970-01-01T00:00:00.999999999Z");
}

TEST(CivilCalendar, EveryDayOfYears0000To9999RoundTripsAndFollowsTheLastOne) {
  const std::int64_t first = days_from_civil(CivilDate{0, 1, 1});
  const std::int64_t last = days_from_civil(CivilDate{9999, 12, 31});
  // Ties the day numbers to the limits in seconds: the first day starts at kMinUtcTime, and the
  // last one plus 86'399 seconds is kMaxUtcTime.
  EXPECT_EQ(first * 86'400, kMinUtcTime.seconds);
  EXPECT_EQ(last * 86'400 + 86'399, kMaxUtcTime.seconds);
  EXPECT_EQ(days_from_civil(CivilDate{1970, 1, 1}), 0);
  // Starts one day before the range, so the first turn of the loop also checks the step from year
  // -1 to year 0.
  CivilDate prev = civil_from_days(first - 1);
  EXPECT_EQ(prev, (CivilDate{-1, 12, 31}));
  for (std::int64_t d = first; d <= last; ++d) {
    const CivilDate date = civil_from_days(d);
    ASSERT_EQ(days_from_civil(date), d);
    // A date may follow the last one in just three ways: the next day of the same month, the first
    // of the next month, or 1 January after a December. This catches a repeated date or a gap
    // within a month even if both conversions were wrong in the same way.
    const bool next_day =
        date.year == prev.year && date.month == prev.month && date.day == prev.day + 1;
    const bool next_month = date.year == prev.year && date.month == prev.month + 1 && date.day == 1;
    const bool next_year =
        date.year == prev.year + 1 && date.month == 1 && date.day == 1 && prev.month == 12;
    ASSERT_TRUE(next_day || next_month || next_year) << d;
    prev = date;
  }
}

TEST(CivilCalendar, HandlesDayCountsFarOutsideFourDigitYears) {
  // 146'097 days are one full 400-year cycle of the Gregorian calendar, so its multiples fall on
  // the cycle's edges, on both sides of the epoch. The largest count is about 274 billion years,
  // more than a 32-bit year could hold.
  for (const std::int64_t d : {std::int64_t{-100'000'000'000'000}, std::int64_t{-146'097},
                               std::int64_t{146'097 * 3}, std::int64_t{100'000'000'000'000}}) {
    EXPECT_EQ(days_from_civil(civil_from_days(d)), d);
  }
  // Extreme inputs give a valid date without overflow.
  for (const std::int64_t d : {kInt64Min, kInt64Max}) {
    // For these two inputs only the month and day are checked, not the way back to the day count.
    const CivilDate date = civil_from_days(d);
    EXPECT_GE(date.month, 1u);
    EXPECT_LE(date.month, 12u);
    EXPECT_GE(date.day, 1u);
    EXPECT_LE(date.day, 31u);
  }
}

TEST(WrittenForms, RoundTripThroughTheParserAcrossTheWholeRange) {
  // About 7,000 steps of a prime number of seconds, each with a different
  // fraction length.
  const std::int64_t step = 45'007'777'769;
  // One value for each written length: no fraction, then .007, .000007 and .000000007. The index i
  // % 4 goes through them in turn.
  const std::uint32_t fractions[] = {0, 7'000'000, 7'000, 7};
  int i = 0;
  for (std::int64_t s = kMinUtcTime.seconds; s <= kMaxUtcTime.seconds; s += step, ++i) {
    const UtcTime t{s, fractions[i % 4]};
    const auto z = parse_rfc3339(format_rfc3339_z(t));
    ASSERT_TRUE(z.ok()) << format_rfc3339_z(t);
    ASSERT_EQ(z.value(), t) << format_rfc3339_z(t);
    const auto offset = parse_rfc3339(format_rfc3339_offset(t));
    ASSERT_TRUE(offset.ok());
    ASSERT_EQ(offset.value(), t);
  }
}

TEST(Duration, ConstructorsRefuseCountsThatOverflow) {
  EXPECT_EQ(Duration::from_hours(2), (Duration{7'200, 0}));
  EXPECT_EQ(Duration::from_hours(-168), (Duration{-604'800, 0}));
  EXPECT_EQ(Duration::from_days(3), (Duration{259'200, 0}));
  // The division drops the remainder, so this is the largest whole number of hours that fits, and
  // one more overflows. Division rounds towards zero for negative numbers too, so the same holds
  // at the lower end.
  EXPECT_EQ(Duration::from_hours(kInt64Max / 3600), (Duration{kInt64Max / 3600 * 3600, 0}));
  EXPECT_FALSE(Duration::from_hours(kInt64Max / 3600 + 1).has_value());
  EXPECT_FALSE(Duration::from_hours(kInt64Min / 3600 - 1).has_value());
  EXPECT_FALSE(Duration::from_days(kInt64Max / 86'400 + 1).has_value());
  EXPECT_FALSE(Duration::from_days(kInt64Min).has_value());
  // One nanosecond before zero is second -1 plus 999'999'999 nanoseconds.
  EXPECT_EQ(Duration::from_nanos(-1), (Duration{-1, 999'999'999}));
  EXPECT_EQ(Duration::from_nanos(1'500'000'000), (Duration{1, 500'000'000}));
  // The smallest count is about -9'223'372'036.85 seconds. Rounded down that is -9'223'372'037,
  // and the nanoseconds make up the 0.145224192 in between.
  EXPECT_EQ(Duration::from_nanos(kInt64Min), (Duration{-9'223'372'037, 145'224'192}));
}

struct AddCase {
  UtcTime t;
  Duration d;
  std::optional<UtcTime> sum;
};

class CheckedAdd : public ::testing::TestWithParam<AddCase> {};

TEST_P(CheckedAdd, GivesTheSumOrNothingWhenItLeavesTheRange) {
  const auto& c = GetParam();
  EXPECT_EQ(checked_add(c.t, c.d), c.sum);
  // The difference is only asked for when there is a sum to take it from.
  if (c.sum) {
    // The span between the two is the duration again.
    EXPECT_EQ(checked_diff(*c.sum, c.t), c.d);
  }
}

// In the first case the nanoseconds add up to 1'100'000'000, so one second is carried: 10 + 1 + 1
// = 12. In the second the duration is minus half a second, and 10 - 1 + 1 gives 10. One nanosecond
// past either limit gives nothing. The cases at the 64-bit extremes must be refused without
// overflowing on the way. In the last one a full second stands in the nanosecond field: adding
// zero does not turn it into {1, 0} but is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckedAdd,
    ::testing::Values(AddCase{{10, 600'000'000}, {1, 500'000'000}, UtcTime{12, 100'000'000}},
                      AddCase{{10, 600'000'000}, {-1, 500'000'000}, UtcTime{10, 100'000'000}},
                      AddCase{{0, 0}, Duration::from_nanos(-1), UtcTime{-1, 999'999'999}},
                      AddCase{{kMar4th2025At091507, 0},
                              {168 * 3600, 0},
                              UtcTime{kMar4th2025At091507 + 168 * 3600, 0}},
                      AddCase{kMaxUtcTime, {0, 0}, kMaxUtcTime},
                      AddCase{{kMaxUtcTime.seconds, 0}, {0, 999'999'999}, kMaxUtcTime},
                      AddCase{kMinUtcTime, {0, 0}, kMinUtcTime},
                      AddCase{kMaxUtcTime, {0, 1}, std::nullopt},
                      AddCase{kMaxUtcTime, {300, 0}, std::nullopt},
                      AddCase{kMinUtcTime, Duration::from_nanos(-1), std::nullopt},
                      AddCase{{kMar4th2025At091507, 0}, {kInt64Max, 0}, std::nullopt},
                      AddCase{{kMar4th2025At091507, 0}, {kInt64Min, 0}, std::nullopt},
                      AddCase{{kInt64Max, 999'999'999}, {0, 1}, std::nullopt},
                      AddCase{{kInt64Max, 0}, {kInt64Max, 999'999'999}, std::nullopt},
                      AddCase{{kInt64Min, 0}, {kInt64Min, 0}, std::nullopt},
                      AddCase{{0, kNanosPerSecond}, {0, 0}, std::nullopt}));

TEST(CheckedDiff, SpansTheWholeRangeAndRefusesOnlyWhatDoesNotFit) {
  EXPECT_EQ(checked_diff(kMaxUtcTime, kMinUtcTime),
            (Duration{kMaxUtcTime.seconds - kMinUtcTime.seconds, 999'999'999}));
  // Taking 999'999'999 nanoseconds from 0 borrows a second, which leaves 1 nanosecond and one
  // second less.
  EXPECT_EQ(checked_diff(kMinUtcTime, kMaxUtcTime),
            (Duration{kMinUtcTime.seconds - kMaxUtcTime.seconds - 1, 1}));
  EXPECT_EQ(checked_diff(UtcTime{1, 0}, UtcTime{0, 1}), (Duration{0, 999'999'999}));
  EXPECT_FALSE(checked_diff(UtcTime{kInt64Max, 0}, UtcTime{kInt64Min, 0}).has_value());
  // The seconds alone would still fit; the second borrowed for the one nanosecond takes them below
  // the minimum.
  EXPECT_FALSE(checked_diff(UtcTime{kInt64Min, 0}, UtcTime{0, 1}).has_value());
}

TEST(IsInRange, HoldsExactlyForYears0000To9999WithValidNanos) {
  EXPECT_TRUE(is_in_range(kMinUtcTime));
  EXPECT_TRUE(is_in_range(kMaxUtcTime));
  EXPECT_TRUE(is_in_range(UtcTime{0, 0}));
  // This is a single nanosecond before the lower limit, although its nanosecond field is valid by
  // itself.
  EXPECT_FALSE(is_in_range(UtcTime{kMinUtcTime.seconds - 1, 999'999'999}));
  EXPECT_FALSE(is_in_range(UtcTime{kMaxUtcTime.seconds + 1, 0}));
  EXPECT_FALSE(is_in_range(UtcTime{0, kNanosPerSecond}));
}

TEST(NowUtc, ReadsTheSystemClockWithinTheRange) {
  // The two readings are taken in this order because the comparison below expects the first not to
  // be later.
  const UtcTime a = now_utc();
  const UtcTime b = system_clock().now();
  EXPECT_TRUE(is_in_range(a));
  EXPECT_GT(a.seconds, 1'700'000'000);  // after November 2023
  EXPECT_LE(a, b);
}

TEST(ManualClock, StandsStillUntilSetOrAdvancedAndRefusesToLeaveTheRange) {
  ManualClock clock(UtcTime{kMar4th2025At091507, 0});
  EXPECT_EQ(clock.now(), (UtcTime{kMar4th2025At091507, 0}));
  EXPECT_TRUE(clock.advance(Duration{300, 1}));
  EXPECT_EQ(clock.now(), (UtcTime{kMar4th2025At091507 + 300, 1}));
  // Two nanoseconds back from {300, 1} crosses a second: 299 seconds and 999'999'999 nanoseconds
  // past the start.
  EXPECT_TRUE(clock.advance(Duration::from_nanos(-2)));
  EXPECT_EQ(clock.now(), (UtcTime{kMar4th2025At091507 + 299, 999'999'999}));
  clock.set(kMaxUtcTime);
  // A refused step answers false and leaves the time as it was, which the next line checks.
  EXPECT_FALSE(clock.advance(Duration{0, 1}));
  EXPECT_EQ(clock.now(), kMaxUtcTime);
}

}  // namespace
}  // namespace tavilund
