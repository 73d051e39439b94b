// The size limit of a file's content, which uploads, hashing, check-ins and
// downloads all enforce.
//
// Thread-safety: constants and a pure function.
#pragma once

#include <cstdint>
#include <string>

#include "lib/errors.hpp"

namespace tavilund {

// 100 MiB (shown as "100 MB"): a file of exactly this size is accepted, one
// byte more is not.
inline constexpr std::uint64_t kMaxFileContentBytes = 104'857'600;
// The limit in whole megabytes, as refusals show it.
inline constexpr std::uint64_t kMaxFileContentMegabytes = kMaxFileContentBytes / 1'048'576;

// The refusal of a file over the limit, wherever it is met:
// "File exceeds maximum size of 100 MB".
inline AppError file_too_large() {
  return AppError::refusal(
      AppError::Message::About::FileTooLarge,
      "File exceeds maximum size of " + std::to_string(kMaxFileContentMegabytes) + " MB");
}

}  // namespace tavilund
