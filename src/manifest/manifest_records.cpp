/*
 * Turns manifests into JSON text and back through two static records, which the writers and the
 * parser share, so a field added to a record changes both directions. Opening a sealed manifest
 * decrypts first and then hands the plain bytes to the same parser. The framed writer is the
 * exception: it writes "files" by hand after the record's other fields, so it relies on "files"
 * staying last.
 */
#include "manifest/manifest_records.hpp"

#include <utility>
#include <vector>

#include "crypto/sealed.hpp"
#include "lib/time_codec.hpp"

namespace tavilund {

std::string serialize_file_entry(const FileEntry& entry) {
  return json::write_text(entry, file_entry_record());
}

std::string serialize_manifest(const Manifest& manifest) {
  return json::write_text(manifest, manifest_record());
}

std::string serialize_manifest_pretty(const Manifest& manifest) {
  return json::write_text(manifest, manifest_record(), json::Layout::Pretty);
}

std::string serialize_manifest_framed(const Manifest& manifest, std::size_t front,
                                      std::size_t back) {
  // One walk over the map finds its entries in the map's own order and the
  // room for the whole text at once: its strings and a generous share of
  // keys, numbers and times per entry; a text that needs more (escapes) grows.
  using Item = std::unordered_map<std::string, FileEntry>::value_type;
  // Pointers into the map's own nodes: they hold only while the manifest is not changed during the
  // call.
  std::vector<const Item*> items;
  items.reserve(manifest.files.size());
  // 128 covers the outer object: at most 85 characters with sixteen three-digit salt numbers.
  std::size_t bound = front + back + 128;
  for (const Item& item : manifest.files) {
    items.push_back(&item);
    const FileEntry& e = item.second;
    // An entry's fixed keys and punctuation take 101 characters; size needs up to 20 digits and
    // version up to 10, which leaves 61 of the 192 for the time.
    bound += item.first.size() + e.name.size() + e.folder.size() + e.checksum_sha256.size() +
             e.uploaded_by.size() + 192;
  }
  std::string buffer;
  buffer.reserve(bound);
  // The text starts at offset `front`, since the writer continues after these bytes.
  buffer.append(front, '\0');
  json::Writer w = json::Writer::after(std::move(buffer));

  // The record's text, "files" (its last field) written here: the entries
  // are written from the list, each one's texts asked for from memory a few
  // entries ahead, so that the writing does not wait for each in turn.
  static const json::Record<Manifest> before_files = manifest_record().without("files");
  static const std::string files_key = json::key_text("files");
  // Two stages, because finding an entry's texts means reading the entry itself: at i = 0 entry 16
  // is requested and the texts of entry 8, and by i = 8 those of entry 16. These are hints only
  // and never change the output.
  constexpr std::size_t kAhead = 8;
  const auto texts_of = [](const Item& item) {
    const FileEntry& e = item.second;
    __builtin_prefetch(e.name.data());
    __builtin_prefetch(e.folder.data());
    __builtin_prefetch(e.checksum_sha256.data());
    __builtin_prefetch(e.uploaded_by.data());
  };
  w.begin_object();
  // Writes members without braces, hence the explicit begin and end around it.
  before_files.write_members(w, manifest);
  w.escaped_key(files_key);
  w.begin_object();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + 2 * kAhead < items.size()) __builtin_prefetch(items[i + 2 * kAhead]);
    if (i + kAhead < items.size()) texts_of(*items[i + kAhead]);
    w.key(items[i]->first);
    file_entry_record().write(w, items[i]->second);
  }
  w.end_object();
  w.end_object();
  buffer = std::move(w).take();
  buffer.append(back, '\0');
  return buffer;
}

// The order of the fields here is the order of the keys written.
const json::Record<FileEntry>& file_entry_record() {
  static const auto record = json::Record<FileEntry>("FileEntry")
                                 .field("name", &FileEntry::name)
                                 .field("folder", &FileEntry::folder, json::Missing::UseDefault)
                                 .field("size", &FileEntry::size)
                                 .field("checksum_sha256", &FileEntry::checksum_sha256)
                                 .field("uploaded_by", &FileEntry::uploaded_by)
                                 .field("uploaded_at", &FileEntry::uploaded_at)
                                 .field("version", &FileEntry::version);
  return record;
}

const json::Record<Manifest>& manifest_record() {
  static const auto record = json::Record<Manifest>("Manifest")
                                 .field("salt", &Manifest::salt)
                                 .field("files", &Manifest::files);
  return record;
}

Result<Manifest, ManifestError> parse_manifest(std::string_view plain_json) {
  auto read = json::read_text(plain_json, manifest_record());
  if (!read.ok()) return err(ManifestError::serialization(read.error().text()));
  return std::move(read).value();
}

Result<Manifest, ManifestError> decrypt_manifest_in_place(std::span<std::uint8_t> sealed,
                                                          const MasterKey& key) {
  auto plain = decrypt_in_place(sealed, key);
  if (!plain.ok()) return err(ManifestError{std::move(plain).error()});
  // A view into `sealed`, so that buffer must outlive the parse; the returned manifest owns its
  // strings.
  const std::span<std::uint8_t> bytes = plain.value();
  return parse_manifest(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<Manifest, ManifestError> decrypt_manifest(ByteView sealed, const MasterKey& key) {
  auto plain = decrypt(sealed, key);
  if (!plain.ok()) return err(ManifestError{std::move(plain).error()});
  const Bytes& bytes = plain.value();
  return parse_manifest(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<FileEntry> remove_file_entry(Manifest& manifest, std::string_view file_id) {
  const auto it = manifest.files.find(std::string(file_id));
  if (it == manifest.files.end()) return std::nullopt;
  // Moved out before the erase, which destroys the map's copy and invalidates `it`.
  FileEntry entry = std::move(it->second);
  manifest.files.erase(it);
  return entry;
}

}  // namespace tavilund
