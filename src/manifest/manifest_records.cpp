#include "manifest/manifest_records.hpp"

#include <utility>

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
  // Room for the whole text at once: its strings and a generous share of
  // keys, numbers and times per entry; a text that needs more (escapes) grows.
  std::size_t bound = front + back + 128;
  for (const auto& [id, e] : manifest.files) {
    bound += id.size() + e.name.size() + e.folder.size() + e.checksum_sha256.size() +
             e.uploaded_by.size() + 192;
  }
  std::string buffer;
  buffer.reserve(bound);
  buffer.append(front, '\0');
  json::Writer w = json::Writer::after(std::move(buffer));
  manifest_record().write(w, manifest);
  buffer = std::move(w).take();
  buffer.append(back, '\0');
  return buffer;
}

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
  FileEntry entry = std::move(it->second);
  manifest.files.erase(it);
  return entry;
}

}  // namespace tavilund
