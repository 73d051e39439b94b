// Entity tags as the services give them: an ETag header's value, quoted
// ("\"abc\""), sometimes with a weak prefix ("W/\"abc\""). Two tags name the
// same object version when their bare forms are equal, whichever form each
// answer gave.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace tavilund {

// The tag without a weak prefix "W/" and without its surrounding quotes:
// "\"abc\"" -> "abc". A tag without quotes is returned unchanged.
std::string bare_etag(std::string_view etag);

// True when `a` and `b` are one tag in either form (bare_etag of both equal).
bool same_etag(std::string_view a, std::string_view b);

}  // namespace tavilund
