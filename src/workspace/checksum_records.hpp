// Checksum records and the bounded hashing of local copies.
//
// A checksum record is the file ".checksums/<file id>.sha256" inside the
// workspace folder. It holds exactly the manifest's 64-digit checksum of the
// content a checkout laid down, with no line end. It is the baseline that
// tells whether the member changed the working copy: records are compared
// byte for byte with a fresh hash, nothing trimmed, no case folded, and a
// missing record never matches.
//
// Beside it lie two records of the check-in, each "VERSION CHECKSUM" (the
// version number in decimal, one space, the 64 digits; no line end):
//   ".checksums/<file id>.base"     the version the copy stands on: the one
//                                   the checkout laid down, or the one a
//                                   check-in of the copy committed. It counts
//                                   only while its checksum is the checksum
//                                   record's (a checkout of an older build
//                                   writes the checksum record alone);
//   ".checksums/<file id>.pending"  the version a check-in of the copy is
//                                   committing, written before the index
//                                   write that commits it. A check-in cut off
//                                   before it heard the outcome leaves it, so
//                                   that the next one can tell whether the
//                                   index holds exactly that version.
// Removing the checksum record removes both; writing the records of a
// checkout ends any pending check-in of the file.
//
// A file identifier becomes part of a record's path only when it is a valid
// identifier (12 lower-case hexadecimal digits); any other identifier has no
// record: none is written, loading gives none, removing does nothing.
//
// Thread-safety: every function may be called from any task at once; none
// keeps state. The file work runs on the blocking pool (lib/task_runtime.hpp),
// so call them from a task, never from inside a blocking-pool job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.hpp"
#include "lib/file_limits.hpp"
#include "lib/result.hpp"

namespace tavilund {

// The size of each read of hash_local_file.
inline constexpr std::size_t kHashChunkSize = 65'536;
// The records' folder inside the workspace folder.
inline constexpr std::string_view kChecksumFolder = ".checksums";

// workspace_dir/.checksums/<file_id>.sha256, or none for an invalid identifier.
std::optional<std::filesystem::path> checksum_record_path(
    const std::filesystem::path& workspace_dir, std::string_view file_id);

// The record's whole text, unchanged; none when there is no record, it cannot
// be read, is not a regular file, is not valid UTF-8, or the identifier is
// invalid. Logs nothing.
std::optional<std::string> load_checksum_record(const std::filesystem::path& workspace_dir,
                                                std::string_view file_id);

// Deletes the record, and with it the file's base and pending records. Every
// failure (already gone, access refused, invalid identifier, a failed
// blocking job) is ignored without a log line.
void remove_checksum_record(const std::filesystem::path& workspace_dir, std::string_view file_id);

// Creates ".checksums" (with any missing parents) and writes `checksum` as the
// record through write_file_atomic. Returns ok, or the IoError of the folder
// creation or the write (an invalid identifier gives IoError "invalid file
// identifier" and writes nothing).
Status<IoError> write_checksum_record(const std::filesystem::path& workspace_dir,
                                      std::string_view file_id, std::string_view checksum);

// One version of a file as the index describes it.
struct RecordedVersion {
  std::uint32_t version = 0;
  std::string checksum;  // 64 lower-case hex digits

  friend bool operator==(const RecordedVersion&, const RecordedVersion&) = default;
};

// The records of a copy laid down from (or committed as) `base`: the base
// record first, then the checksum record; then the file's pending record goes
// (a copy laid down anew ends any check-in still pending). Returns ok, or the
// IoError of the first write that failed (the pending record then stays).
Status<IoError> write_checkout_records(const std::filesystem::path& workspace_dir,
                                       std::string_view file_id, const RecordedVersion& base);

// The base record when it reads as one and its checksum is `checksum_record`
// (the checksum record's text); none otherwise: no base record, one of
// another form, or one a later checkout of an older build left behind.
std::optional<RecordedVersion> load_base_record(const std::filesystem::path& workspace_dir,
                                                std::string_view file_id,
                                                const std::optional<std::string>& checksum_record);

// A pending record as read. One written by an earlier build holds the
// checksum alone: `version` is then none.
struct PendingRecord {
  std::optional<std::uint32_t> version;
  std::string checksum;
};

// The pending record; none when there is none or it reads as neither form.
std::optional<PendingRecord> load_pending_record(const std::filesystem::path& workspace_dir,
                                                 std::string_view file_id);
// Writes the pending record of `committing` (folder created as for the
// checksum record). Returns ok or the IoError of the write.
Status<IoError> write_pending_record(const std::filesystem::path& workspace_dir,
                                     std::string_view file_id, const RecordedVersion& committing);
// Forgets the pending check-in of the file: its record goes (failures
// ignored, as remove_checksum_record's).
void remove_pending_record(const std::filesystem::path& workspace_dir, std::string_view file_id);

// The identifiers that have a record in the workspace folder (valid
// identifiers only, in no particular order). Returns an empty list when
// ".checksums" does not exist, or the IoError of listing it.
Result<std::vector<std::string>, IoError> list_checksum_record_ids(
    const std::filesystem::path& workspace_dir);

// True exactly when a record exists and its text equals `hash` byte for byte.
bool checksum_record_matches(const std::optional<std::string>& record, std::string_view hash);

// The SHA-256 of the regular file at `path` as 64 lower-case hexadecimal
// digits, read in chunks of kHashChunkSize (one blocking-pool job for the
// open, one for the size, one per read; the hashing runs in the caller).
// Returns the hash text, or
//   AppError::Io with the system's description (open, size or read failed;
//     "Is a directory (os error 21)" for a folder; "Not a regular file" for a
//     FIFO, socket or device, which is never opened for blocking reads), or
//     "background task failed" when a blocking job could not run;
//   AppError::Message "File exceeds maximum size of 100 MB" when the size at
//     the open is above kMaxFileContentBytes (nothing is read);
//   AppError::Message "File grew past maximum size of 100 MB during hashing"
//     when more than kMaxFileContentBytes bytes are read.
AppResult<std::string> hash_local_file(const std::filesystem::path& path);

}  // namespace tavilund
