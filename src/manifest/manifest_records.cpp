#include "manifest/manifest_records.hpp"

#include <utility>

#include "crypto/sealed.hpp"
#include "lib/time_codec.hpp"

namespace tavilund {

namespace {

void write_manifest(json::Writer& w, const Manifest& manifest) {
  w.begin_object();
  w.key("salt").begin_array();
  for (const std::uint8_t b : manifest.salt) w.value(b);
  w.end_array();
  w.key("files").begin_object();
  for (const auto& [id, entry] : manifest.files) {
    w.key(id);
    write_file_entry(w, entry);
  }
  w.end_object();
  w.end_object();
}

}  // namespace

void write_version_field(json::Writer& w, std::uint32_t version) { w.member("version", version); }

void write_file_entry(json::Writer& w, const FileEntry& entry) {
  w.begin_object();
  w.member("name", entry.name);
  w.member("folder", entry.folder);
  w.member("size", entry.size);
  w.member("checksum_sha256", entry.checksum_sha256);
  w.member("uploaded_by", entry.uploaded_by);
  w.member("uploaded_at", format_rfc3339_z(entry.uploaded_at));
  write_version_field(w, entry.version);
  w.end_object();
}

std::string serialize_file_entry(const FileEntry& entry) {
  json::Writer w(json::Layout::Compact);
  write_file_entry(w, entry);
  return std::move(w).take();
}

std::string serialize_manifest(const Manifest& manifest) {
  json::Writer w(json::Layout::Compact);
  write_manifest(w, manifest);
  return std::move(w).take();
}

std::string serialize_manifest_pretty(const Manifest& manifest) {
  json::Writer w(json::Layout::Pretty);
  write_manifest(w, manifest);
  return std::move(w).take();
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
