// The size limit of a file's content, which uploads, hashing, check-ins and
// downloads all enforce.
//
// Thread-safety: constants.
#pragma once

#include <cstdint>

namespace tavilund {

// 100 MiB (shown as "100 MB"): a file of exactly this size is accepted, one
// byte more is not.
inline constexpr std::uint64_t kMaxFileContentBytes = 104'857'600;
// The limit in whole megabytes, as refusals show it.
inline constexpr std::uint64_t kMaxFileContentMegabytes = kMaxFileContentBytes / 1'048'576;

}  // namespace tavilund
