// Text as a diagnostic shows it: in double quotation marks, with the quotation
// mark, the backslash and the invisible control characters (C0, DEL, C1)
// escaped as \0 \t \r \n \" \\ or \u{hex}. Bytes that are not UTF-8 show
// as U+FFFD. Used where a message quotes a value it did not expect.
#pragma once

#include <string>
#include <string_view>

namespace tavilund {

std::string debug_quoted(std::string_view s);

}  // namespace tavilund
