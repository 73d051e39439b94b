// File identifiers minted from content, and the rules a file name from the
// manifest must pass before it is joined to a local folder.
//
//   mint_file_id        the identifier of a new file: the first 6 bytes of
//                       SHA-256(master key || content [|| counter byte]),
//                       as 12 lower-case hexadecimal digits.
//   validate_file_name  the name rule (empty, separators and NUL, traversal).
//   check_reserved_name refuses the names of the workspace folder's own files.
//   check_local_name    both, in that order: use it wherever a name becomes a
//                       local path (working copies, viewing copies, backups).
//
// Thread-safety: pure functions; a FileIdMinter is a plain value.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/master_key.hpp"
#include "crypto/sha256.hpp"
#include "lib/bytes.hpp"
#include "lib/errors.hpp"

namespace tavilund {

inline constexpr std::string_view kFileIdSpaceExhausted =
    "file_id collision space exhausted (this should be statistically impossible — please report)";

// The identifier candidate for `counter`: counter 0 hashes the key and the
// content alone, counters 1..255 append that one byte. Cannot fail.
std::string mint_file_id(const MasterKey& key, ByteView content, std::uint8_t counter);

// Hashes the key and the content once, then gives the candidate for any
// counter without reading the content again (large files are hashed once even
// when identifiers collide). Keeps no reference to the content.
class FileIdMinter {
 public:
  FileIdMinter(const MasterKey& key, ByteView content);
  std::string candidate(std::uint8_t counter) const;

 private:
  friend class ContentHasher;
  FileIdMinter() = default;
  Sha256 prefix_;  // state after key || content; wiped when the minter goes
};

// What an upload hashes of its content: the checksum text (sha256_hex) and
// the identifier's minter. Both come from one pass over the content: each
// piece of it is hashed for the one and then for the other while it is still
// in the processor's cache, so the content is read from memory once, not
// twice. (The identifier hashes the key ahead of the content, so its hash
// cannot be derived from the checksum's.)
struct ContentDigest {
  std::string checksum;
  FileIdMinter minter;

  static ContentDigest of(const MasterKey& key, ByteView content);
};

// ContentDigest::of for content that arrives in pieces (a file read a part at
// a time): update() with each piece in order, then finish() once.
class ContentHasher {
 public:
  explicit ContentHasher(const MasterKey& key);
  void update(ByteView piece);
  ContentDigest finish();

 private:
  Sha256 checksum_;
  FileIdMinter minter_;
};

// A map from file identifier to entries that carry `checksum_sha256` (the
// manifest's files map).
template <typename Map>
concept FilesByIdMap = requires(const Map& m, const std::string& id) {
  { m.find(id) == m.end() } -> std::convertible_to<bool>;
  { m.find(id)->second.checksum_sha256 } -> std::convertible_to<std::string_view>;
};

// The identifier for a new file with `content` (whose SHA-256 text is
// `checksum`) against the manifest's current `files`. Candidates are tried
// without a counter byte, then with the bytes 1..255; the first that is free,
// or that belongs to an entry whose checksum equals `checksum` exactly, is
// returned. Only reads `files`: adding the entry is the caller's step.
// Returns the identifier, or AppError::Message kFileIdSpaceExhausted when all
// 256 candidates belong to entries with other checksums.
template <FilesByIdMap Map>
AppResult<std::string> mint_file_id(const FileIdMinter& minter, std::string_view checksum,
                                    const Map& files) {
  for (unsigned counter = 0; counter <= 255; ++counter) {
    std::string id = minter.candidate(static_cast<std::uint8_t>(counter));
    const auto it = files.find(id);
    if (it == files.end() || std::string_view(it->second.checksum_sha256) == checksum) return id;
  }
  return err(AppError::message(std::string(kFileIdSpaceExhausted)));
}

// The same, hashing `content` first; the minter form lets a caller hash the
// content once, early, and no longer need it when the identifier is chosen.
template <FilesByIdMap Map>
AppResult<std::string> mint_file_id(const MasterKey& key, ByteView content,
                                    std::string_view checksum, const Map& files) {
  return mint_file_id(FileIdMinter(key, content), checksum, files);
}

// The name rule, first failing test decides:
//   1. only Unicode white space (or nothing): "Invalid file name: empty"
//   2. holds "/", "\" or NUL: "Invalid file name: contains path separator or null byte"
//   3. exactly "." or begins with "..": "Invalid file name: directory traversal"
// Tests 2 and 3 look at the name as given. Returns the name unchanged (white
// space kept), or AppError::Message with the sentence above.
AppResult<std::string> validate_file_name(std::string_view name);

// True for the names of files the program itself keeps in the workspace
// folder: "config.json", ".window-state.json", ".store-forms.json", ".checksums", ".readonly"
// (ASCII letter case ignored), and "." + anything + ".tmp" (the temporary
// files of atomic writes; ".tmp" in any ASCII case).
bool is_reserved_name(std::string_view name);

// Returns the name unchanged, or AppError::Message "Invalid file name: reserved
// name" when is_reserved_name holds.
AppResult<std::string> check_reserved_name(std::string_view name);

// validate_file_name, then check_reserved_name: returns the name unchanged or
// the first refusal.
AppResult<std::string> check_local_name(std::string_view name);

}  // namespace tavilund
