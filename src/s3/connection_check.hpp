// ConnectionCheck: what test_connection and setup_bucket answer beside their
// success, for the page to tell the member: whether the storage checks the
// conditions of the workspace's writes (s3/store_forms.hpp, WriteChecks), as
// the command's own probe measured them.
//
//   {"write_checks": "kept" | "none" | "unknown"}
//
// Thread-safety: plain values; the record description is built once and then
// only read.
#pragma once

#include "lib/json_reader.hpp"
#include "s3/store_forms.hpp"

namespace tavilund {

struct ConnectionCheck {
  WriteChecks write_checks = WriteChecks::Unknown;
  friend bool operator==(const ConnectionCheck&, const ConnectionCheck&) = default;
};

const json::Record<ConnectionCheck>& connection_check_record();

}  // namespace tavilund
