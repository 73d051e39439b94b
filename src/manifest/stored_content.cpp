#include "manifest/stored_content.hpp"

#include <fmt/format.h>

#include "crypto/sha256.hpp"
#include "manifest/manifest_fetch.hpp"

namespace tavilund {

bool content_matches(ByteView plain, std::string_view checksum) {
  return sha256_hex(plain) == checksum;
}

std::string content_mismatch_text(std::string_view name) {
  return fmt::format(
      "The stored content of '{}' does not match the file index: a check-in of it may have been "
      "interrupted. It can be read again once the file is checked in.",
      name);
}

std::string discard_unfinished_text(std::string_view name) {
  return fmt::format(
      "Cannot discard \u2014 the stored content of '{}' comes from a check-in that did not "
      "finish. Check the file in again to complete it.",
      name);
}

AppResult<std::optional<std::string>> describing_checksum(const SessionView& session,
                                                          std::string_view file_id,
                                                          const FileEntry& entry, ByteView plain) {
  std::string checksum = sha256_hex(plain);
  if (checksum == entry.checksum_sha256) return std::optional<std::string>(std::move(checksum));
  TAVI_TRY(const Manifest fresh, fetch_manifest(session));
  const auto it = fresh.files.find(std::string(file_id));
  if (it != fresh.files.end() && it->second.checksum_sha256 == checksum) {
    return std::optional<std::string>(std::move(checksum));
  }
  return std::optional<std::string>();
}

}  // namespace tavilund
