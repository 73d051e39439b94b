// The page's record types: every record the page sends to the core or gets
// from it, each described once by its json::Record, written as one TypeScript
// module (ui/src/lib/records.ts, checked in; tools/tavilund-record-types.cpp
// writes it, and a test fails when it is not current). A new record the page
// sees is added to the list in page_records.cpp.
//
// Thread-safety: a pure function.
#pragma once

#include <string>

namespace tavilund {

// The text of ui/src/lib/records.ts.
std::string page_record_types();

}  // namespace tavilund
