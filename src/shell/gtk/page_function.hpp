// Calling into the page's main frame from the shell: a fixed function body
// whose arguments travel as values (a GVariant dictionary of name to value),
// never written into script text. The shell delivers events and late answers
// of calls this way; a call that fails (no page, a page going away) is logged
// with the line given and is otherwise dropped.
//
// Thread-safety: main thread only.
#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

namespace tavilund {

// Takes the floating `arguments` (a{sv}); `failure_line` must be a literal.
void call_page_function(WebKitWebView* view, std::string_view body, GVariant* arguments,
                        const char* failure_line);

}  // namespace tavilund
