// The manifest records: Manifest (the workspace index: salt and the map of
// file entries) and FileEntry, with their two JSON forms and their reader.
//
//   compact (stored, sealed into ".tavilund/manifest.enc"):
//     {"salt":[1,2,...,16],"files":{"0123456789ab":{"name":"a.txt","folder":"",
//      "size":5,"checksum_sha256":"…","uploaded_by":"Ann",
//      "uploaded_at":"2025-03-04T09:15:07.250Z","version":1}}}
//   pretty (the backup copy "manifest.json"): the same keys in the same order,
//     indented by two spaces, no line break after the last "}".
// The map has no defined order: two writes of one manifest may list the
// entries differently, so compare manifests, not texts. Times are written in
// UTC with "Z" and read with any offset.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "crypto/master_key.hpp"
#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/json_reader.hpp"
#include "lib/json_writer.hpp"
#include "lib/result.hpp"
#include "lib/time.hpp"

namespace tavilund {

inline constexpr std::size_t kManifestSaltSize = 16;

struct FileEntry {
  std::string name;    // without folder
  std::string folder;  // "" is the root folder
  std::uint64_t size = 0;
  std::string checksum_sha256;  // 64 lower-case hex digits (not checked by the reader)
  std::string uploaded_by;
  UtcTime uploaded_at;
  std::uint32_t version = 0;

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct Manifest {
  std::array<std::uint8_t, kManifestSaltSize> salt{};
  std::unordered_map<std::string, FileEntry> files;  // by file identifier

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// ---- Writing (never fails; a text that is not valid UTF-8 is written with
// U+FFFD in place of the bad bytes, as the JSON writer does) ----

// The compact object of one entry: the seven keys in field order, every key
// always written (folder also when empty).
std::string serialize_file_entry(const FileEntry& entry);
// The compact manifest: {"salt":[…16 numbers…],"files":{id:entry,…}}; an
// empty map is "{}". This is the plain text that is sealed and stored.
std::string serialize_manifest(const Manifest& manifest);
// The pretty manifest (two-space indentation; the salt one number per line;
// an empty map "{}" on the key's line; no final line break).
std::string serialize_manifest_pretty(const Manifest& manifest);
// The compact manifest written in one pass into one buffer, after `front`
// bytes of room and followed by `back` bytes of room (their content
// unspecified): what sealing it in place takes (crypto/sealed.hpp).
std::string serialize_manifest_framed(const Manifest& manifest, std::size_t front,
                                      std::size_t back);

// ---- Reading ----

// The record readers: keys in any order, unknown keys skipped, a key given
// twice refused ("duplicate field `x`"), a missing one refused ("missing field
// `x`"; "salt" is named before "files"), or the array of the values in field
// order ("invalid length N, expected struct Manifest with 2 elements" /
// "… struct FileEntry with 7 elements"). A FileEntry may lack "folder" (the
// root folder). size is a u64, version a u32, uploaded_at an RFC 3339 text
// with any offset; the salt is an array of exactly 16 integers 0..255. A
// file identifier given twice in "files" keeps the later entry.
const json::Record<FileEntry>& file_entry_record();
const json::Record<Manifest>& manifest_record();

// Reads the plain JSON of a manifest (white space around the value allowed,
// nesting limited to 128 levels). Returns the manifest, or
// ManifestError::Serialization with the reader's message, which ends with
// " at line L column C".
Result<Manifest, ManifestError> parse_manifest(std::string_view plain_json);

// Opens the sealed form under `key` and reads it. Returns the manifest,
// ManifestError carrying the CryptoError when the bytes do not open, or
// ManifestError::Serialization when the plain text is not a manifest.
Result<Manifest, ManifestError> decrypt_manifest(ByteView sealed, const MasterKey& key);
// The same, opened within `sealed` itself (whose bytes are then the caller's
// no more): for a body just read, which nothing else needs.
Result<Manifest, ManifestError> decrypt_manifest_in_place(std::span<std::uint8_t> sealed,
                                                          const MasterKey& key);

// ---- Changing ----

// Removes the entry with `file_id` and hands it back; an absent identifier
// changes nothing and returns std::nullopt.
std::optional<FileEntry> remove_file_entry(Manifest& manifest, std::string_view file_id);

}  // namespace tavilund

namespace tavilund::json {

// FileEntry values (the map of a manifest) read with file_entry_record().
template <>
struct CodecFor<FileEntry> {
  static Record<FileEntry> get() { return file_entry_record(); }
};

}  // namespace tavilund::json
