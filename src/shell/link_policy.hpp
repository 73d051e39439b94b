// Which addresses the desktop may hand to the system's URI launcher: links the
// page opens (shell open, target="_blank", a clicked link that would leave the
// application's origin). Only http, https, mailto and tel, compared without
// regard to case; an address with a control character or a space is refused,
// since no well-formed link carries one.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace tavilund {

// "only http, https, mailto and tel links can be opened"
extern const char* const kLinkNotAllowedText;

// Ok when `url` may be opened by the system; otherwise kLinkNotAllowedText.
Status<std::string> check_openable_link(std::string_view url);

}  // namespace tavilund
