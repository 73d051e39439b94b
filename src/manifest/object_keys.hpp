// Where a file's objects live in the bucket, and the refusal of an identifier
// the workspace does not know.
//
// Thread-safety: functions without state.
#pragma once

#include <string>
#include <string_view>

#include "lib/errors.hpp"

namespace tavilund {

// The prefix of every file's content object: kBlobKeyPrefix + file_id.
inline constexpr std::string_view kBlobKeyPrefix = ".tavilund/files/";

// ".tavilund/files/" + file_id; the caller has checked the identifier.
std::string blob_key(std::string_view file_id);

// Where a check-in puts its new content before the commit copies it over the
// blob: ".tavilund/staging/" + file_id + "." + a random UUID, a key of its
// own for every attempt, which no reader of the workspace looks at. The
// clean-up removes ones left by check-ins that did not finish.
inline constexpr std::string_view kStagingKeyPrefix = ".tavilund/staging/";
std::string staging_key(std::string_view file_id);

// AppError::Message "File not found: " + file_id.
AppError file_not_found(std::string_view file_id);

}  // namespace tavilund
