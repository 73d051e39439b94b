// The page's records: every record the page sends to the core or gets from
// it, each described once by its json::Record, in the order the page's
// TypeScript module declares them (ui/src/lib/records.ts, checked in;
// tools/tavilund-record-types.cpp writes it, and a test fails when it is not
// current). A new record the page sees is added to the list in
// page_records.cpp.
//
// Thread-safety: a pure function.
#pragma once

#include <vector>

#include "lib/json_reader.hpp"

namespace tavilund {

std::vector<json::TsRecord> page_records();

}  // namespace tavilund
