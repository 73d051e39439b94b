// The TypeScript declaration of a record the page sends or gets: an
// interface of its members; with a tagged group, a union of one object type
// per alternative, or one interface whose alternatives' members are optional
// (TsForm). A member the reader accepts missing is optional there ("key?").
//
//   ts_declaration(checkout_result_record().ts_record())
//   // export interface CheckoutResult {\n  path: string;\n  kept_copy?: string | null;\n}\n
//
// Thread-safety: a pure function.
#pragma once

#include <string>

#include "lib/json_reader.hpp"

namespace tavilund::record_types {

std::string ts_declaration(const json::TsRecord& record);

}  // namespace tavilund::record_types
