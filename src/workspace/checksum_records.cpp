#include "workspace/checksum_records.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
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

constexpr std::string_view kRecordSuffix = ".sha256";
constexpr std::string_view kPendingSuffix = ".pending";
// A record is 64 bytes; anything much larger is not one of ours and is not
// read into memory.
constexpr std::uint64_t kMaxRecordSize = 4096;

bool is_valid_utf8(std::string_view text) { return utf8::valid(text); }

std::optional<std::filesystem::path> record_path(const std::filesystem::path& workspace_dir,
                                                 std::string_view file_id,
                                                 std::string_view suffix) {
  if (!is_valid_file_id(file_id)) return std::nullopt;
  return workspace_dir / kChecksumFolder / (std::string(file_id) + std::string(suffix));
}

std::optional<std::string> load_record(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  auto bytes = run_blocking([&] { return read_regular_file(*path, kMaxRecordSize); });
  if (!bytes.ok()) return std::nullopt;
  std::string text = to_string(*bytes);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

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

}  // namespace

std::optional<std::filesystem::path> checksum_record_path(
    const std::filesystem::path& workspace_dir, std::string_view file_id) {
  return record_path(workspace_dir, file_id, kRecordSuffix);
}

std::optional<std::string> load_checksum_record(const std::filesystem::path& workspace_dir,
                                                std::string_view file_id) {
  return load_record(checksum_record_path(workspace_dir, file_id));
}

void remove_checksum_record(const std::filesystem::path& workspace_dir, std::string_view file_id) {
  remove_record(checksum_record_path(workspace_dir, file_id));
}

Status<IoError> write_checksum_record(const std::filesystem::path& workspace_dir,
                                      std::string_view file_id, std::string_view checksum) {
  return write_record(checksum_record_path(workspace_dir, file_id), checksum);
}

std::optional<std::string> load_pending_record(const std::filesystem::path& workspace_dir,
                                               std::string_view file_id) {
  return load_record(record_path(workspace_dir, file_id, kPendingSuffix));
}

Status<IoError> write_pending_record(const std::filesystem::path& workspace_dir,
                                     std::string_view file_id, std::string_view checksum) {
  return write_record(record_path(workspace_dir, file_id, kPendingSuffix), checksum);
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
      if (ec == std::errc::no_such_file_or_directory) return ids;
      return err(IoError::from_error_code(ec));
    }
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      if (name.size() > kRecordSuffix.size() && name.ends_with(kRecordSuffix)) {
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
    return err(AppError::message(
        fmt::format("File exceeds maximum size of {} MB", kMaxFileContentMegabytes)));
  }

  Sha256 hasher;
  Bytes buffer(kHashChunkSize, 0);
  std::uint64_t total = 0;
  for (;;) {
    auto n = run_blocking([&] { return file.read_some(buffer); });
    if (!n.ok()) return err(std::move(n).error());
    if (*n == 0) break;
    total += *n;
    if (total > kMaxFileContentBytes) {
      return err(AppError::message(fmt::format(
          "File grew past maximum size of {} MB during hashing", kMaxFileContentMegabytes)));
    }
    hasher.update(ByteView(buffer.data(), *n));
  }
  return hasher.finish_hex();
}

}  // namespace tavilund
