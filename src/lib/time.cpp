/*
 * Converts between UtcTime values, calendar dates and RFC 3339 text, and does overflow-checked
 * arithmetic on times and spans. Parsing reads the fields with a Scanner, turns the date into a
 * day count with days_from_civil and subtracts the offset; formatting goes the other way, through
 * civil_from_days into a TimeText. Both directions rest on floor division rather than C++'s
 * truncation, so instants before 1970 still get a non-negative time of day. checked_add and
 * parse_rfc3339 finish in in_range, which refuses results outside years 0000 to 9999.
 */
#include "lib/time.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>

namespace tavilund {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// Floor division and the matching remainder (b > 0 here; neither overflows).
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  // Built-in division truncates toward zero, so an inexact quotient with mixed signs is one too
  // high: -1 / 86400 gives 0, corrected to -1.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t r = a % b;
  // Moves the remainder to the divisor's sign: -1 % 86400 is -1 and becomes 86399, the last second
  // of the day before.
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

bool is_leap_year(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) noexcept {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && is_leap_year(y)) return 29;
  // m must be 1..12, as it indexes the table unchecked; parse_rfc3339 tests the month before it
  // calls this.
  return kDays[m - 1];
}

std::optional<UtcTime> in_range(std::int64_t seconds, std::uint32_t nanos) noexcept {
  UtcTime t{seconds, nanos};
  if (!is_in_range(t)) return std::nullopt;
  return t;
}

// Appends `v` as exactly `width` decimal digits (v < 10^width).
char* put_digits(char* out, std::uint64_t v, int width) {
  // Fills from the right, so short values get leading zeros: 7 at width 2 gives "07". Digits
  // beyond the width would be dropped.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return out + width;
}

// Writes "YYYY-MM-DD" + sep + "hh:mm:ss", then the fraction (none, ".mmm",
// ".uuuuuu" or ".nnnnnnnnn"), then `suffix`, into `out`; returns its length.
std::size_t format_base(const UtcTime& t, char sep, std::string_view suffix, TimeText& out) {
  std::uint32_t nanos = t.nanos;
  // Only a hand-built value can hold more; it is written, not refused.
  if (nanos >= kNanosPerSecond) nanos = kNanosPerSecond - 1;
  // Flooring puts a negative time in the day it belongs to: seconds = -1 gives day -1 and second
  // 86399, which is 1969-12-31 23:59:59.
  const std::int64_t days = floor_div(t.seconds, kSecondsPerDay);
  const auto secs_of_day = static_cast<std::uint64_t>(floor_mod(t.seconds, kSecondsPerDay));
  const CivilDate date = civil_from_days(days);
  char* at = out.data();
  // Years of other sizes take the branch with a sign. An int64 of seconds reaches years of at most
  // 12 digits, so the longest text is 13 + 6 + 1 + 8 + 10 + 6 = 44 characters and fits the 48 of
  // TimeText.
  if (date.year >= 0 && date.year <= 9999) {
    at = put_digits(at, static_cast<std::uint64_t>(date.year), 4);
  } else {
    // The magnitude of a negative int64 year from civil_from_days is far
    // below 2^63, so the negation cannot overflow.
    const auto r = date.year > 9999 ? fmt::format_to_n(at, 24, "+{}", date.year)
                                    : fmt::format_to_n(at, 24, "-{:04}", -date.year);
    at = r.out;
  }
  *at++ = '-';
  at = put_digits(at, date.month, 2);
  *at++ = '-';
  at = put_digits(at, date.day, 2);
  *at++ = sep;
  at = put_digits(at, secs_of_day / 3600, 2);
  *at++ = ':';
  at = put_digits(at, (secs_of_day / 60) % 60, 2);
  *at++ = ':';
  at = put_digits(at, secs_of_day % 60, 2);
  if (nanos != 0) {
    *at++ = '.';
    // Picks the shortest form that loses nothing: 250'000'000 is written ".250", 1'500'000 is
    // ".001500" and 1'500 needs all nine digits, ".000001500".
    if (nanos % 1'000'000 == 0) {
      at = put_digits(at, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      at = put_digits(at, nanos / 1'000, 6);
    } else {
      at = put_digits(at, nanos, 9);
    }
  }
  for (char c : suffix) *at++ = c;
  return static_cast<std::size_t>(at - out.data());
}

std::string format_base(const UtcTime& t, char sep, std::string_view suffix) {
  TimeText buffer;
  return std::string(buffer.data(), format_base(t, sep, suffix, buffer));
}

// A small cursor over the RFC 3339 text.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  std::optional<char> peek() const {
    if (at_end()) return std::nullopt;
    return text_[pos_];
  }
  // Does no bounds check: call it only after peek has returned a character.
  void skip() { ++pos_; }

  // Reads exactly `n` decimal digits. Fails with the parser's reason.
  Result<unsigned, std::string> digits(int n) {
    // The parser asks for at most four digits, so v cannot overflow. On failure the cursor stays
    // at the offending character.
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
      if (at_end()) return err(std::string("premature end of input"));
      const char c = text_[pos_];
      if (c < '0' || c > '9') return err(std::string("input contains invalid characters"));
      v = v * 10 + static_cast<unsigned>(c - '0');
      ++pos_;
    }
    return v;
  }

  Result<Unit, std::string> expect(std::string_view allowed) {
    if (at_end()) return err(std::string("premature end of input"));
    // `allowed` is a set of alternatives, not a sequence: "Tt " accepts any one of its three
    // characters and consumes just that one.
    if (allowed.find(text_[pos_]) == std::string_view::npos) {
      return err(std::string("input contains invalid characters"));
    }
    ++pos_;
    return kOk;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string out_of_range() { return "input is out of range"; }

}  // namespace

bool is_in_range(const UtcTime& t) noexcept {
  // nanos needs its own test because the comparison looks at seconds first: {0, 2'000'000'000}
  // would otherwise pass as lying between the bounds.
  return t.nanos < kNanosPerSecond && t >= kMinUtcTime && t <= kMaxUtcTime;
}

Duration Duration::from_nanos(std::int64_t ns) noexcept {
  const std::int64_t per = kNanosPerSecond;
  // Flooring keeps nanos non-negative: -500'000'000 ns becomes {-1, 500'000'000}.
  return Duration{floor_div(ns, per), static_cast<std::uint32_t>(floor_mod(ns, per))};
}

std::optional<Duration> Duration::from_hours(std::int64_t h) noexcept {
  std::int64_t s = 0;
  // The builtin reports overflow instead of performing a signed multiplication whose overflow
  // would be undefined.
  if (__builtin_mul_overflow(h, std::int64_t{3600}, &s)) return std::nullopt;
  return Duration{s, 0};
}

std::optional<Duration> Duration::from_days(std::int64_t d) noexcept {
  std::int64_t s = 0;
  if (__builtin_mul_overflow(d, kSecondsPerDay, &s)) return std::nullopt;
  return Duration{s, 0};
}

std::optional<UtcTime> checked_add(const UtcTime& t, const Duration& d) noexcept {
  // With both fields below 1e9, a single carry is enough to bring the sum of nanos back into
  // range.
  if (t.nanos >= kNanosPerSecond || d.nanos >= kNanosPerSecond) return std::nullopt;
  std::uint32_t nanos = t.nanos + d.nanos;  // < 2e9, fits
  std::int64_t carry = 0;
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    carry = 1;
  }
  std::int64_t s = 0;
  // Refusing before the carry is added loses no valid result: a sum that leaves int64 is far
  // outside the supported years, with or without one more second.
  if (__builtin_add_overflow(t.seconds, d.seconds, &s)) return std::nullopt;
  if (__builtin_add_overflow(s, carry, &s)) return std::nullopt;
  return in_range(s, nanos);
}

std::optional<Duration> checked_diff(const UtcTime& later, const UtcTime& earlier) noexcept {
  if (later.nanos >= kNanosPerSecond || earlier.nanos >= kNanosPerSecond) return std::nullopt;
  std::uint32_t nanos = later.nanos;
  std::int64_t borrow = 0;
  // Borrows a second when the fraction would go negative: {5, 200'000'000} - {3, 700'000'000}
  // gives nanos 500'000'000 and seconds 5 - 3 - 1 = 1.
  if (nanos < earlier.nanos) {
    nanos += kNanosPerSecond;
    borrow = 1;
  }
  nanos -= earlier.nanos;
  std::int64_t s = 0;
  if (__builtin_sub_overflow(later.seconds, earlier.seconds, &s)) return std::nullopt;
  if (__builtin_sub_overflow(s, borrow, &s)) return std::nullopt;
  return Duration{s, nanos};
}

UtcTime now_utc() noexcept {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t ns = static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  const Duration d = Duration::from_nanos(ns);
  const UtcTime t{d.seconds, d.nanos};
  if (t < kMinUtcTime) return kMinUtcTime;
  if (t > kMaxUtcTime) return kMaxUtcTime;
  return t;
}

std::int64_t days_from_civil(const CivilDate& date) noexcept {
  // Howard Hinnant's algorithm, with March as the first month of the year.
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  // An era is 400 years, after which the Gregorian calendar repeats. For 1970-01-01, y is 1969, so
  // era is 4 and yoe is 369.
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;  // [0, 399]
  const std::int64_t m = date.month;
  // Starting in March puts the leap day at the end of the year, so month offsets never depend on
  // it: (153 * n + 2) / 5 gives 0 for March, 31 for April, 61 for May. January 1 gives 306.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;  // [0, 365]
  // No yoe / 400 term is needed: the era's extra leap day is its very last day, doe 146096.
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                   // [0, 146096]
  // 146097 is the number of days in an era, and 719468 the days from 0000-03-01 to 1970-01-01. For
  // the latter, 4 * 146097 + 135080 - 719468 = 0.
  return era * 146'097 + doe - 719'468;
}

CivilDate civil_from_days(std::int64_t days) noexcept {
  // Shifted so that eras begin on 0000-03-01; the shift by 719468 days is done
  // after the first division so that no input can overflow.
  const std::int64_t shifted = floor_mod(days, 146'097) + 719'468;
  // The remainder plus the shift lies between 719468 and 865564, so the second division adds 4 or
  // 5 eras. Day 0 gives era 4 and doe 135080.
  const std::int64_t era = floor_div(days, 146'097) + floor_div(shifted, 146'097);
  const std::int64_t doe = floor_mod(shifted, 146'097);                              // [0, 146096]
  // Takes out the leap days before dividing by 365; otherwise the last day of a leap year would
  // land in the next year. For doe 1460, 1459 / 365 gives 3, not 4.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                  // [0, 365]
  // Inverts the month formula of days_from_civil: doy 306 gives mp 10, which is January, and day
  // 1.
  const std::int64_t mp = (5 * doy + 2) / 153;                                       // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the following civil year.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

Result<UtcTime, std::string> parse_rfc3339(std::string_view text) {
  Scanner s(text);
  TAVI_TRY(const unsigned year, s.digits(4));
  TAVI_TRY_VOID(s.expect("-"));
  TAVI_TRY(const unsigned month, s.digits(2));
  TAVI_TRY_VOID(s.expect("-"));
  TAVI_TRY(const unsigned day, s.digits(2));
  TAVI_TRY_VOID(s.expect("Tt "));
  TAVI_TRY(const unsigned hour, s.digits(2));
  TAVI_TRY_VOID(s.expect(":"));
  TAVI_TRY(const unsigned minute, s.digits(2));
  TAVI_TRY_VOID(s.expect(":"));
  TAVI_TRY(const unsigned second, s.digits(2));

  std::uint32_t nanos = 0;
  // At the end of the text peek is empty and compares unequal to '.', so a missing zone is
  // reported further down.
  if (s.peek() == '.') {
    s.skip();
    int count = 0;
    while (true) {
      const auto c = s.peek();
      if (!c || *c < '0' || *c > '9') break;
      // Stopping at nine digits keeps nanos within 999'999'999; later digits are still consumed
      // and must still be digits.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(*c - '0');
      ++count;
      s.skip();
    }
    if (count == 0) {
      return err(
          std::string(s.at_end() ? "premature end of input" : "input contains invalid characters"));
    }
    // Scales a short fraction to nanoseconds: ".25" reads as 25 and is multiplied by ten seven
    // times, giving 250'000'000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }

  std::int64_t offset_seconds = 0;
  // Holds a copy of the character, so the sign can still be tested after the cursor has moved past
  // it.
  const auto zone = s.peek();
  if (!zone) return err(std::string("premature end of input"));
  if (*zone == 'Z' || *zone == 'z') {
    s.skip();
  } else if (*zone == '+' || *zone == '-') {
    s.skip();
    TAVI_TRY(const unsigned off_h, s.digits(2));
    TAVI_TRY_VOID(s.expect(":"));
    TAVI_TRY(const unsigned off_m, s.digits(2));
    if (off_h > 23 || off_m > 59) return err(out_of_range());
    offset_seconds =
        static_cast<std::int64_t>(off_h) * 3600 + static_cast<std::int64_t>(off_m) * 60;
    if (*zone == '-') offset_seconds = -offset_seconds;
  } else {
    return err(std::string("input contains invalid characters"));
  }
  if (!s.at_end()) return err(std::string("trailing input"));

  // The month is tested before days_in_month uses it as an index. These checks come after the
  // syntax, so a bad month followed by extra text is reported as trailing input.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return err(out_of_range());
  }
  const std::int64_t days = days_from_civil(CivilDate{year, month, day});
  // Local time minus the offset is UTC. Every term is small: no overflow.
  const std::int64_t seconds = days * kSecondsPerDay + static_cast<std::int64_t>(hour) * 3600 +
                               static_cast<std::int64_t>(minute) * 60 + second - offset_seconds;
  // Valid fields can still leave the range: 0000-01-01T00:00:00+00:01 falls a minute before
  // kMinUtcTime, and a leap second at the end of 9999 falls just past kMaxUtcTime.
  const auto t = in_range(seconds, nanos);
  if (!t) return err(out_of_range());
  return *t;
}

std::string format_rfc3339_z(const UtcTime& t) { return format_base(t, 'T', "Z"); }

std::string format_rfc3339_offset(const UtcTime& t) { return format_base(t, 'T', "+00:00"); }

// For display only: parse_rfc3339 refuses the space before "UTC", where it expects a zone.
std::string format_utc_display(const UtcTime& t) { return format_base(t, ' ', " UTC"); }

std::string_view format_rfc3339_z(const UtcTime& t, TimeText& buffer) {
  // The view points into `buffer`, so it is good only until the buffer is reused or destroyed.
  return {buffer.data(), format_base(t, 'T', "Z", buffer)};
}

std::string_view format_rfc3339_offset(const UtcTime& t, TimeText& buffer) {
  return {buffer.data(), format_base(t, 'T', "+00:00", buffer)};
}

}  // namespace tavilund
