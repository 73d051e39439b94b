// A whole JSON text read into a nlohmann::json value through nlohmann's SAX
// parser, for messages whose shape the caller checks itself (command calls).
//
// Like the record reader it refuses what a value cannot be: syntax errors,
// nesting beyond 127 arrays/objects ("recursion limit exceeded"), strings that
// are not UTF-8, anything but white space after the value; each error ends
// with " at line L column C", the place where reading stopped (line 1-based,
// column the bytes of that line up to and including that byte).
//
// A key that an object repeats does not stop the reading: the first value
// stays, and `repeats` names each repeated key by the keys that lead to it from
// the top value (array elements by their index), the repeated key last, in
// text order. Callers refuse the ones that matter to them.
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/json_reader.hpp"

namespace tavilund::json {

struct Document {
  nlohmann::json value;
  std::vector<std::vector<std::string>> repeats;
};

ReadResult<Document> read_document(std::string_view text);

}  // namespace tavilund::json
