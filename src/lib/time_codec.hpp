// The record reader's codec for UtcTime: a JSON string holding an RFC 3339
// date-time with any offset (parse_rfc3339), read as the same instant in UTC.
// With it, a UtcTime (or std::optional<UtcTime>) member of a json::Record is
// read without naming a codec.
//
// A value that is not a string fails as "invalid type: ..., expected an RFC
// 3339 formatted date and time string"; a string that does not parse fails with
// the parser's reason ("input contains invalid characters", "premature end of
// input", "trailing input", "input is out of range"), positioned just after
// the string when read from text. Written as format_rfc3339_z gives it
// ("2025-03-04T09:15:07.250Z"), or with utc_time_offset_codec() as
// format_rfc3339_offset does ("2025-03-04T09:15:07.250+00:00").
//
// Thread-safety: the codec is immutable; share it freely.
#pragma once

#include "lib/json_reader.hpp"
#include "lib/time.hpp"

namespace tavilund {

inline constexpr std::string_view kUtcTimeExpecting = "an RFC 3339 formatted date and time string";

struct UtcTimeCodec {
  using value_type = UtcTime;
  bool offset = false;  // written with "+00:00" rather than "Z"
  json::ReadResult<UtcTime> read(json::Decoder& d) const;
  void write(json::Writer& w, const UtcTime& t) const {
    TimeText text;
    w.value(offset ? format_rfc3339_offset(t, text) : format_rfc3339_z(t, text));
  }
  std::string ts() const { return "string"; }
};

UtcTimeCodec utc_time_codec();
// The rows of the file list and the manifest lock: written with "+00:00".
UtcTimeCodec utc_time_offset_codec();

}  // namespace tavilund

namespace tavilund::json {

template <>
struct CodecFor<UtcTime> {
  static UtcTimeCodec get() { return utc_time_codec(); }
};

}  // namespace tavilund::json
