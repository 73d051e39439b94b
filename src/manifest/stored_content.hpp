// Stored content against the file index. A blob's decrypted bytes are the
// file's content only when their SHA-256 is the checksum of the file's
// manifest entry. Check-in writes the blob before it commits the manifest, so
// a check-in that stopped in between (the host went away, or its lock was
// broken) leaves a blob that the entry does not describe. Readers (checkout,
// viewing copy, backup) refuse such content instead of handing it out, and a
// discard refuses to leave it behind; the next check-in of the edit mends it.
//
// Thread-safety: functions without state.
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

// The checksum of `plain` when the index describes it: `entry` (read earlier
// by the caller) does, or a check-in committed since and the file's entry in
// a freshly fetched manifest does. Returns that checksum, std::nullopt when
// neither describes it, or the fetch's error.
AppResult<std::optional<std::string>> describing_checksum(const SessionView& session,
                                                          std::string_view file_id,
                                                          const FileEntry& entry, ByteView plain);

}  // namespace tavilund
