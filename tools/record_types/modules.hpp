// The page's generated TypeScript modules of record types, each checked in
// and kept current by tools/tavilund-record-types.cpp (a test refuses a stale
// copy):
//   page_records_module()   ui/src/lib/records.ts, the records of the
//                           commands (commands/page_records.hpp)
//   shell_records_module()  ui/src/lib/shell/records.ts, the records of the
//                           shell's facilities (shell/facility_records.hpp)
//
// Thread-safety: pure functions.
#pragma once

#include <string>

namespace tavilund::record_types {

std::string page_records_module();
std::string shell_records_module();

}  // namespace tavilund::record_types
