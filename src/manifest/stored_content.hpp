// Stored content against the file index. A blob's decrypted bytes are the
// file's content only when their SHA-256 is the checksum of the file's
// manifest entry. A check-in commits its version with the index write and
// copies the content over the blob after it (manifest/staged_content.hpp), so
// a reader may meet the blob still holding the version before: the content
// the index describes is then the check-in's staged object, which the reader
// serves, and whose copy it completes when it can take the manifest lock.
// Content that neither the blob nor a staged object holds is refused (left
// by an interrupted check-in of an earlier version of this program, whose
// copy came before its commit): nothing the index does not describe is ever
// handed out.
//
// Thread-safety: functions without state. read_committed_content may take
// the session's manifest write mutex (to complete a copy): a caller must not
// hold it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "manifest/manifest_records.hpp"
#include "manifest/session_view.hpp"

namespace tavilund {

// True when the SHA-256 of `plain` is `checksum` (64 lower-case hex digits).
bool content_matches(ByteView plain, std::string_view checksum);

// "The stored content of 'NAME' does not match the file index: a check-in of
// it may have been interrupted. It can be read again once the file is checked
// in."
std::string content_mismatch_text(std::string_view name);

// "Cannot discard — the stored content of 'NAME' comes from a check-in that
// did not finish. Check the file in again to complete it."
std::string discard_unfinished_text(std::string_view name);

// A file's committed content as read.
struct CommittedContent {
  Bytes sealed;     // the bytes read, opened in place: `plain` points into them
  ByteView plain;   // the content
  FileEntry entry;  // the index entry that describes it
};

// Whether a reader that found a commit whose copy had not been made makes
// it (under the manifest lock, when that can be taken at once).
enum class CompleteCopies { Yes, No };

// The content the index describes for `file_id`, `entry` being the entry the
// caller read: the blob when it holds that content; else, with the entry
// read again (a check-in may have committed since), the blob or the staged
// object that holds what it describes. Returns the content; std::nullopt
// when neither holds it (callers say so in their own words: for a member,
// content_mismatch_text); or
//   "File not found: " + id                   the entry is gone meanwhile
//   the blob's read or opening error          the blob could not be read or
//                                             opened, and no staged object
//                                             holds the content
//   the fetch's error
AppResult<std::optional<CommittedContent>> read_committed_content(
    const SessionView& session, std::string_view file_id, const FileEntry& entry,
    CompleteCopies complete = CompleteCopies::Yes);

// read_committed_content for a member: the content, or its errors with
// std::nullopt as AppError::Message content_mismatch_text(name).
AppResult<CommittedContent> read_committed_content_or_refuse(const SessionView& session,
                                                             std::string_view file_id,
                                                             const FileEntry& entry);

}  // namespace tavilund
