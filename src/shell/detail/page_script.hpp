// Scripts of the page that the shell's start-up script embeds, written into
// the build from the page's own modules (tools/embed/page_script.cmake), so
// the page and the start-up script run one text.
//
// Thread-safety: constant texts.
#pragma once

#include <string_view>

namespace tavilund::detail {

// ui/src/lib/shell/page-calls.js as a classic script: the declarations
// `ANSWER_EVENT` and `openCalls(ipc)`, which names a page load's calls and
// settles each with its answer (shell/ipc_script.hpp).
std::string_view page_calls_script();

}  // namespace tavilund::detail
