// The content security policy of served pages. The configured policy is a
// list of directives joined by "; "; a page is served with that policy, its
// script-src directive completed with the script hashes of the page (each a
// "'sha256-<Base64>'" source, Base64 with the standard alphabet and padding).
//
// Thread-safety: pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lib/bytes.hpp"

namespace tavilund {

// "'sha256-" + Base64(SHA-256(content)) + "'": 53 characters.
std::string script_hash_source(ByteView content);

// `policy` with each of `sources` appended, in order, to the directive named
// `directive` (added at the end when the policy has none). Every other
// directive stays exactly as it was.
std::string add_policy_sources(std::string_view policy, std::string_view directive,
                               std::span<const std::string> sources);

// The policy of a served page: `base` with `script_hashes` appended to
// script-src.
std::string complete_policy(std::string_view base, std::span<const std::string> script_hashes);

}  // namespace tavilund
