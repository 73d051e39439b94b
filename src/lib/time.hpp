// UtcTime: an instant in UTC as whole seconds since 1970-01-01T00:00:00Z plus
// nanoseconds, with checked arithmetic (an unrepresentable result is an error
// value, never a wrap or a crash), RFC 3339 parsing with any offset, and the
// three written forms the stored records and texts use.
//
// Range: every time this module produces (now_utc, parse_rfc3339, the checked
// arithmetic) lies in years 0000 to 9999, kMinUtcTime ..= kMaxUtcTime, so that
// every written form reads back. A result outside that range is refused
// (std::nullopt or a parse error). A UtcTime built by hand may hold any
// seconds value; the formatters still accept it (see below) and never fail.
//
// Thread-safety: plain values and pure functions; now_utc reads the system
// clock and may be called from any thread.
#pragma once

#include <array>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace tavilund {

struct UtcTime {
  std::int64_t seconds = 0;  // since the Unix epoch, may be negative
  std::uint32_t nanos = 0;   // 0 ..= 999'999'999

  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

inline constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999999999Z.
inline constexpr UtcTime kMinUtcTime{-62'167'219'200, 0};
inline constexpr UtcTime kMaxUtcTime{253'402'300'799, 999'999'999};

// True when nanos < 1e9 and the time lies in kMinUtcTime ..= kMaxUtcTime.
bool is_in_range(const UtcTime& t) noexcept;

// A signed span of time: seconds + nanos / 1e9, with nanos always in
// 0 ..= 999'999'999 (so -0.5 s is {-1, 500'000'000}).
struct Duration {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  friend auto operator<=>(const Duration&, const Duration&) = default;

  static constexpr Duration from_seconds(std::int64_t s) noexcept { return Duration{s, 0}; }
  // Any count of nanoseconds is representable.
  static Duration from_nanos(std::int64_t ns) noexcept;
  // std::nullopt when h * 3600 seconds does not fit a signed 64-bit count.
  static std::optional<Duration> from_hours(std::int64_t h) noexcept;
  // std::nullopt when d * 86400 seconds does not fit a signed 64-bit count.
  static std::optional<Duration> from_days(std::int64_t d) noexcept;
};

// t + d; std::nullopt when the result is outside kMinUtcTime ..= kMaxUtcTime
// (also when t itself was out of range and stays so) or t.nanos >= 1e9.
std::optional<UtcTime> checked_add(const UtcTime& t, const Duration& d) noexcept;
// later - earlier (negative when `later` is earlier); std::nullopt only when
// the span does not fit a Duration or a nanos field is >= 1e9 (never for two
// in-range times).
std::optional<Duration> checked_diff(const UtcTime& later, const UtcTime& earlier) noexcept;

// The current time from the system clock at its full resolution (clamped to
// the range above, which the system clock never leaves in practice). Code that
// must be testable takes a Clock (lib/clock.hpp) instead.
UtcTime now_utc() noexcept;

// Parses an RFC 3339 date-time and converts it to UTC:
//   YYYY-MM-DD ('T' | 't' | ' ') hh:mm:ss [ '.' 1*DIGIT ] ('Z' | 'z' | ('+'|'-') hh:mm)
// - The year is 0000..9999; the day must exist in its month (no Feb 30); hours
//   0..23, minutes 0..59; offset hours 0..23 and minutes 0..59; "-00:00" is UTC.
// - Second 60 (a leap second) is accepted and counted the way Unix time
//   counts it: 23:59:60 is the same instant as 00:00:00 of the next day.
// - The fraction may have any number of digits; digits after the ninth are
//   dropped (truncated toward the earlier time).
// - Nothing may stand before or after the text (no white space).
// Returns the time, or the reason as text: "premature end of input", "input
// contains invalid characters", "trailing input" or "input is out of range"
// (a field outside its range, or a result outside years 0000..9999 after the
// offset is applied).
Result<UtcTime, std::string> parse_rfc3339(std::string_view text);

// The written forms. Each has seconds, then "." and 3 digits when nanos is a
// whole number of milliseconds, 6 when whole microseconds, else 9; no fraction
// when nanos is 0. They never fail: a year outside 0..9999 (only from a UtcTime
// built by hand) is written with its sign and at least four digits
// ("+10000-01-01…", "-0001-12-31…"), a form parse_rfc3339 refuses; nanos
// >= 1e9 (also only by hand) is written as 999999999.
//   format_rfc3339_z       "2025-03-04T09:15:07.250Z"
//   format_rfc3339_offset  "2025-03-04T09:15:07.250+00:00"
//   format_utc_display     "2025-03-04 09:15:07.250 UTC"
std::string format_rfc3339_z(const UtcTime& t);
std::string format_rfc3339_offset(const UtcTime& t);
std::string format_utc_display(const UtcTime& t);
// The same texts written into `buffer` (no allocation), for writers of many.
using TimeText = std::array<char, 48>;
std::string_view format_rfc3339_z(const UtcTime& t, TimeText& buffer);
std::string_view format_rfc3339_offset(const UtcTime& t, TimeText& buffer);

// Civil-calendar helpers (proleptic Gregorian), exact for every int64 input.
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
// Days since 1970-01-01 of a valid date with |year| <= 10^12 (the caller
// checks month and day; out-of-range input gives an unspecified value).
std::int64_t days_from_civil(const CivilDate& date) noexcept;
CivilDate civil_from_days(std::int64_t days) noexcept;

}  // namespace tavilund
