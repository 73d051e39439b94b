// A whole JSON text read into a nlohmann::json value through the record
// reader's parsing, for messages whose shape the caller checks itself
// (command calls).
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
// A number's written form is lost in a value (8e0 reads as 8.0, 2^64 as a
// double): `number_texts` keeps the exact text of each number that is a
// member of the top-level object, by its key (a call's "id" is echoed as it
// was written).
//
// Secrets: the value holds its own copies of the texts; the parser's buffers
// are as lib/json_reader.hpp says.
//
// Thread-safety: a pure function.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/json_reader.hpp"

namespace tavilund::json {

// The exception check follows a throw in nlohmann's null constructor that no
// null value reaches (nlohmann silences the check on that constructor too).
struct Document {  // NOLINT(bugprone-exception-escape): nlohmann's unreachable throw
  nlohmann::json value;
  std::vector<std::vector<std::string>> repeats;
  std::map<std::string, std::string, std::less<>> number_texts;
};

ReadResult<Document> read_document(std::string_view text);

}  // namespace tavilund::json
