// Running one script of the shell's own in the page's main frame: how the
// shell delivers events and late answers of calls (shell/ipc_script.hpp
// writes the scripts). The script is sent as text and runs in the page; its
// completion value is dropped. A script that fails (no page, a page going
// away) is logged with the line given and is otherwise dropped.
//
// Thread-safety: main thread only.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

namespace tavilund {

// `failure_line` must be a literal.
void run_page_script(WebKitWebView* view, const std::string& script, const char* failure_line);

}  // namespace tavilund
