/*
 * Derives file identifiers from a keyed SHA-256 and decides which file names are accepted. One
 * pass over the content feeds two hashes: a plain checksum, and a state begun with the master key
 * from which identifiers are minted. The name checks return an unchanged copy of the name or an
 * "Invalid file name" error, and the local check adds the reserved names to the general rules.
 */
#include "manifest/file_names.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "lib/ascii.hpp"
#include "lib/utf8.hpp"

namespace tavilund {

namespace {

constexpr std::size_t kFileIdBytes = 6;

AppResult<std::string> refuse(std::string_view what) {
  return err(AppError::message("Invalid file name: " + std::string(what)));
}

}  // namespace

FileIdMinter::FileIdMinter(const MasterKey& key, ByteView content) {
  prefix_.update(key.bytes());
  prefix_.update(content);
}

// The key must enter before any content, so that streamed pieces reach the same state as the
// one-shot constructor.
ContentHasher::ContentHasher(const MasterKey& key) { minter_.prefix_.update(key.bytes()); }

void ContentHasher::update(ByteView piece) {
  // A piece small enough to stay in the first-level cache between the two
  // hashes.
  constexpr std::size_t kPiece = std::size_t{16} * 1024;
  for (std::size_t at = 0; at < piece.size(); at += kPiece) {
    const ByteView part = piece.subspan(at, std::min(kPiece, piece.size() - at));
    checksum_.update(part);
    minter_.prefix_.update(part);
  }
}

ContentDigest ContentHasher::finish() {
  // Moves the minter out, so the hasher is spent after this call.
  return ContentDigest{checksum_.finish_hex(), std::move(minter_)};
}

ContentDigest ContentDigest::of(const MasterKey& key, ByteView content) {
  ContentHasher hasher(key);
  hasher.update(content);
  return hasher.finish();
}

std::string FileIdMinter::candidate(std::uint8_t counter) const {
  // Works on a copy, so one minter can try many counters without rehashing the content.
  Sha256 h = prefix_;
  // Counter 0 adds no byte; 1 to 255 each append one, giving a different identifier for the same
  // content.
  if (counter != 0) {
    const std::array<std::uint8_t, 1> extra{counter};
    h.update(extra);
  }
  const Sha256Digest digest = h.finish();
  // Six bytes give 12 hex digits.
  return to_hex(ByteView(digest).first(kFileIdBytes));
}

std::string mint_file_id(const MasterKey& key, ByteView content, std::uint8_t counter) {
  return FileIdMinter(key, content).candidate(counter);
}

AppResult<std::string> validate_file_name(std::string_view name) {
  if (utf8::trim_white_space(name).empty()) return refuse("empty");
  // The explicit length 3 keeps the NUL in the set.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return refuse("contains path separator or null byte");
  }
  // Also refuses "..a", while ".a" passes.
  if (name == "." || name.starts_with("..")) return refuse("directory traversal");
  return std::string(name);
}

bool is_reserved_name(std::string_view name) {
  constexpr std::array<std::string_view, 5> kOwnFiles = {
      "config.json", ".window-state.json", ".store-forms.json", ".checksums", ".readonly"};
  for (std::string_view own : kOwnFiles) {
    if (equals_ignoring_ascii_case(name, own)) return true;
  }
  constexpr std::string_view kTmp = ".tmp";
  // ".a.tmp" is reserved; "a.tmp" and ".tmp" itself are not.
  return name.size() > kTmp.size() && name.front() == '.' &&
         equals_ignoring_ascii_case(name.substr(name.size() - kTmp.size()), kTmp);
}

AppResult<std::string> check_reserved_name(std::string_view name) {
  if (is_reserved_name(name)) return refuse("reserved name");
  return std::string(name);
}

AppResult<std::string> check_local_name(std::string_view name) {
  TAVI_TRY_VOID(validate_file_name(name));
  return check_reserved_name(name);
}

}  // namespace tavilund
