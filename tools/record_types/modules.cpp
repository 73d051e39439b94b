#include "record_types/modules.hpp"

#include <vector>

#include "commands/page_records.hpp"
#include "record_types/ts_declaration.hpp"
#include "shell/facility_records.hpp"

namespace tavilund::record_types {
namespace {

std::string module_of(std::string header, const std::vector<json::TsRecord>& records) {
  for (const json::TsRecord& r : records) header += "\n" + ts_declaration(r);
  return header;
}

}  // namespace

std::string page_records_module() {
  return module_of(
      "// Written by tools/tavilund-record-types.cpp from the core's record descriptions\n"
      "// (src/commands/page_records.cpp lists them); do not edit: run\n"
      "// build/tavilund-record-types ui/src/lib/records.ts (a test refuses a stale copy).\n",
      page_records());
}

std::string shell_records_module() {
  return module_of(
      "// Written by tools/tavilund-record-types.cpp from the shell's facility records\n"
      "// (src/shell/facility_records.cpp lists them); do not edit: run\n"
      "// build/tavilund-record-types --shell ui/src/lib/shell/records.ts (a test refuses a\n"
      "// stale copy).\n",
      facility_records());
}

}  // namespace tavilund::record_types
