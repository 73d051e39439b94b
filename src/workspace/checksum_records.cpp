/*
 * Keeps up to three small text records per file identifier in the workspace's checksum folder: a
 * checksum, a base version with its checksum, and a pending one. Reads answer nothing for a record
 * that is missing or unusable, removals report nothing, and writes return their error. The records
 * are separate files that cannot change together, so a base counts only while it agrees with the
 * checksum record. hash_local_file produces the text that such a record is compared with.
 */
#include "workspace/checksum_records.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "crypto/sha256.hpp"
#include "lib/atomic_write.hpp"
#include "lib/file_id.hpp"
#include "lib/local_file.hpp"
#include "lib/task_runtime.hpp"
#include "lib/utf8.hpp"
#include "workspace/private_folder.hpp"

namespace tavilund {
namespace {

// No suffix is the end of another, so a listing by ".sha256" finds no base or pending record.
constexpr std::string_view kRecordSuffix = ".sha256";
constexpr std::string_view kBaseSuffix = ".base";
constexpr std::string_view kPendingSuffix = ".pending";
// A record is 64 bytes; anything much larger is not one of ours and is not
// read into memory.
constexpr std::uint64_t kMaxRecordSize = 4096;

bool is_valid_utf8(std::string_view text) { return utf8::valid(text); }

// The one place where an identifier becomes a path. An invalid one gives no path, which loading
// takes as no record, removing as nothing to do and writing as an error.
std::optional<std::filesystem::path> record_path(const std::filesystem::path& workspace_dir,
                                                 std::string_view file_id,
                                                 std::string_view suffix) {
  if (!is_valid_file_id(file_id)) return std::nullopt;
  return workspace_dir / kChecksumFolder / (std::string(file_id) + std::string(suffix));
}

// The text comes back as stored, without trimming, so a checksum with a line break after it fails
// the later comparisons.
std::optional<std::string> load_record(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  auto bytes = run_blocking([&] { return read_regular_file(*path, kMaxRecordSize); });
  if (!bytes.ok()) return std::nullopt;
  std::string text = to_string(*bytes);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The result of unlink is dropped: a missing file is fine, but a record that could not be removed
// stays without the caller knowing.
void remove_record(const std::optional<std::filesystem::path>& path) {
  if (!path) return;
  (void)run_blocking([&] { return ::unlink(path->c_str()); });
}

Status<IoError> write_record(const std::optional<std::filesystem::path>& path,
                             std::string_view checksum) {
  if (!path) return err(IoError::other("invalid file identifier"));
  TAVI_TRY_VOID(make_folder(path->parent_path()));
  return write_file_atomic(*path, to_bytes(checksum));
}

// Uppercase digits are refused: checksums are compared as text, where case counts.
bool is_checksum_text(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// "VERSION CHECKSUM": the decimal digits of a 32-bit version (no sign, no
// leading zero), one space, the 64 digits.
std::string version_text(const RecordedVersion& v) {
  return fmt::format("{} {}", v.version, v.checksum);
}

std::optional<RecordedVersion> parse_version_text(std::string_view text) {
  const std::size_t space = text.find(' ');
  // The largest version, 4294967295, has 10 digits. The limit also keeps the sum below from
  // overflowing its 64 bits.
  if (space == std::string_view::npos || space == 0 || space > 10) return std::nullopt;
  const std::string_view digits = text.substr(0, space);
  // This leaves each version just one text; "0" itself passes.
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  std::uint64_t version = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    version = version * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // 4294967296 also has 10 digits; without this check the cast would turn it into 0.
  if (version > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const std::string_view checksum = text.substr(space + 1);
  if (!is_checksum_text(checksum)) return std::nullopt;
  return RecordedVersion{static_cast<std::uint32_t>(version), std::string(checksum)};
}

}  // namespace

std::optional<std::filesystem::path> checksum_record_path(
    const std::filesystem::path& workspace_dir, std::string_view file_id) {
  return record_path(workspace_dir, file_id, kRecordSuffix);
}

std::optional<std::string> load_checksum_record(const std::filesystem::path& workspace_dir,
                                                std::string_view file_id) {
  return load_record(checksum_record_path(workspace_dir, file_id));
}

// The checksum record goes first: without it, load_base_record ignores a base left behind by a
// stop halfway.
void remove_checksum_record(const std::filesystem::path& workspace_dir, std::string_view file_id) {
  remove_record(checksum_record_path(workspace_dir, file_id));
  remove_record(record_path(workspace_dir, file_id, kBaseSuffix));
  remove_pending_record(workspace_dir, file_id);
}

// Leaves the base record alone; if that names another checksum, load_base_record no longer accepts
// it.
Status<IoError> write_checksum_record(const std::filesystem::path& workspace_dir,
                                      std::string_view file_id, std::string_view checksum) {
  return write_record(checksum_record_path(workspace_dir, file_id), checksum);
}

// Say the records hold version 3 with checksum A and the new base is version 4 with B. After a
// stop between the two writes the base says B and the checksum record still A, so no base is
// loaded until both agree. The pending record goes last, so a failed write leaves it in place.
Status<IoError> write_checkout_records(const std::filesystem::path& workspace_dir,
                                       std::string_view file_id, const RecordedVersion& base) {
  TAVI_TRY_VOID(write_record(record_path(workspace_dir, file_id, kBaseSuffix), version_text(base)));
  TAVI_TRY_VOID(write_checksum_record(workspace_dir, file_id, base.checksum));
  remove_pending_record(workspace_dir, file_id);
  return kOk;
}

std::optional<RecordedVersion> load_base_record(const std::filesystem::path& workspace_dir,
                                                std::string_view file_id,
                                                const std::optional<std::string>& checksum_record) {
  if (!checksum_record) return std::nullopt;
  const auto text = load_record(record_path(workspace_dir, file_id, kBaseSuffix));
  if (!text) return std::nullopt;
  auto base = parse_version_text(*text);
  if (!base || base->checksum != *checksum_record) return std::nullopt;
  return base;
}

std::optional<PendingRecord> load_pending_record(const std::filesystem::path& workspace_dir,
                                                 std::string_view file_id) {
  const auto text = load_record(record_path(workspace_dir, file_id, kPendingSuffix));
  if (!text) return std::nullopt;
  // The two forms cannot be confused: a bare checksum is 64 characters without a space, the form
  // with a version at least 66. write_pending_record writes only the latter.
  if (is_checksum_text(*text)) return PendingRecord{std::nullopt, *text};
  auto pending = parse_version_text(*text);
  if (!pending) return std::nullopt;
  return PendingRecord{pending->version, std::move(pending->checksum)};
}

Status<IoError> write_pending_record(const std::filesystem::path& workspace_dir,
                                     std::string_view file_id, const RecordedVersion& committing) {
  return write_record(record_path(workspace_dir, file_id, kPendingSuffix),
                      version_text(committing));
}

void remove_pending_record(const std::filesystem::path& workspace_dir, std::string_view file_id) {
  remove_record(record_path(workspace_dir, file_id, kPendingSuffix));
}

Result<std::vector<std::string>, IoError> list_checksum_record_ids(
    const std::filesystem::path& workspace_dir) {
  const std::filesystem::path folder = workspace_dir / kChecksumFolder;
  return run_blocking([&]() -> Result<std::vector<std::string>, IoError> {
    std::vector<std::string> ids;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
      // write_record makes the folder, so before the first record there may be none: an empty
      // list, not an error.
      if (ec == std::errc::no_such_file_or_directory) return ids;
      return err(IoError::from_error_code(ec));
    }
    // On an error increment(ec) sets the iterator to the end, so the loop just stops; the check of
    // ec after it tells a broken listing from a complete one.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      if (name.size() > kRecordSuffix.size() && name.ends_with(kRecordSuffix)) {
        // For "x.sha256" this keeps 8 - 7 = 1 character, "x"; the size check above leaves out a
        // file named just ".sha256".
        std::string id = name.substr(0, name.size() - kRecordSuffix.size());
        if (is_valid_file_id(id)) ids.push_back(std::move(id));
      }
    }
    if (ec) return err(IoError::from_error_code(ec));
    return ids;
  });
}

bool checksum_record_matches(const std::optional<std::string>& record, std::string_view hash) {
  return record.has_value() && *record == hash;
}

AppResult<std::string> hash_local_file(const std::filesystem::path& path) {
  auto opened = run_blocking([&] { return LocalFile::open_regular(path); });
  if (!opened.ok()) return err(std::move(opened).error());
  LocalFile file = std::move(opened).value();

  auto size = run_blocking([&] { return file.size(); });
  if (!size.ok()) return err(std::move(size).error());
  if (*size > kMaxFileContentBytes) {
    return err(file_too_large());
  }

  Sha256 hasher;
  Bytes buffer(kHashChunkSize, 0);
  std::uint64_t total = 0;
  for (;;) {
    auto n = run_blocking([&] { return file.read_some(buffer); });
    if (!n.ok()) return err(std::move(n).error());
    if (*n == 0) break;
    total += *n;
    // The file may have grown since its size was taken, so the bytes read are counted too. A read
    // can go up to one chunk past the cap, but that chunk is not hashed.
    if (total > kMaxFileContentBytes) {
      return err(AppError::message(fmt::format(
          "File grew past maximum size of {} MB during hashing", kMaxFileContentMegabytes)));
    }
    hasher.update(ByteView(buffer.data(), *n));
  }
  return hasher.finish_hex();
}

}  // namespace tavilund
