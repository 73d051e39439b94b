// UtcTime: an instant in UTC as whole seconds since 1970-01-01T00:00:00Z plus
// nanoseconds, with checked arithmetic (an unrepresentable result is an error
// value, never a wrap or a crash), RFC 3339 parsing with any offset, and the
// three written forms the stored records and texts use.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavilund {

struct UtcTime {
  std::int64_t seconds = 0;   // since the Unix epoch, may be negative
  std::uint32_t nanos = 0;    // 0 ..= 999'999'999

  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

}  // namespace tavilund
