#include "uploads/upload_file.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "lib/clock.hpp"
#include "locks/orphan_records.hpp"
#include "manifest/file_names.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/manifest_write.hpp"
#include "s3/object_store.hpp"
#include "uploads/upload_blob.hpp"
#include "uploads/upload_source.hpp"

namespace tavilund {
namespace {

// What the manifest already says about this content and name.
struct Finding {
  std::optional<std::string> same_content;  // the identifier holding it
  bool name_taken = false;
};

Finding look_up(const Manifest& manifest, std::string_view checksum, std::string_view name,
                std::string_view folder) {
  Finding f;
  for (const auto& [id, entry] : manifest.files) {
    if (entry.checksum_sha256 == checksum) {
      f.same_content = id;
      return f;  // same content decides before any name
    }
    if (entry.name == name && entry.folder == folder) f.name_taken = true;
  }
  return f;
}

// What a failed blob write says: what went wrong with the file itself when
// a pass of its sealed form failed, else the storage's error.
AppError write_failure(const SealedSource& envelope, S3Error e) {
  if (const auto fault = envelope.fault()) {
    if (fault->kind == SourceFault::Kind::Changed) {
      return AppError::message(std::string(kSourceChangedText));
    }
    return AppError(IoError::other(fault->description));
  }
  return AppError(std::move(e));
}

}  // namespace

std::string name_taken_text(std::string_view name, std::string_view folder) {
  return fmt::format("A file named '{}' already exists in {}. Rename it before uploading.", name,
                     folder.empty() ? std::string_view("the root folder") : folder);
}

AppResult<std::string> upload_file(const SessionView& session, const std::filesystem::path& source,
                                   const std::string& folder) {
  // The first pass: the size cap, the checksum and the identifier's hash,
  // without holding the content.
  auto hashed = hash_upload_source(source, session.master_key);
  if (!hashed.ok()) {
    if (std::holds_alternative<SourceTooLarge>(hashed.error())) {
      return err(file_too_large());
    }
    return err(AppError(std::get<IoError>(std::move(hashed).error())));
  }
  const HashedSource file = std::move(hashed).value();

  const std::string name = upload_name_of(source);
  if (name.size() > kMaxNameBytes) return err(AppError::message(std::string(kFileNameTooLongText)));
  // An entry nobody could check out (a name with separators, "..", or one of
  // the workspace folder's own files) never enters the manifest.
  TAVI_TRY_VOID(check_local_name(name));
  const std::string& checksum = file.digest.checksum;

  // First look, without any lock: most repeats end here without writing.
  {
    TAVI_TRY(const SharedManifest snapshot, fetch_manifest_shared(session));
    const Finding f = look_up(*snapshot.manifest, checksum, name, folder);
    if (f.same_content) return *f.same_content;
    if (f.name_taken) {
      return err(AppError::refusal(AppError::Message::About::NameTaken,
                                   name_taken_text(name, folder), name));
    }
  }

  // The content is read again, and sealed, as the blob is sent.
  const SealedSource envelope(file, session.master_key);
  return change_manifest_if(session, [&](Manifest& fresh, bool& save) -> AppResult<std::string> {
    const Finding f = look_up(fresh, checksum, name, folder);
    if (f.same_content) {
      save = false;
      return *f.same_content;
    }
    if (f.name_taken) {
      return err(AppError::refusal(AppError::Message::About::NameTaken,
                                   name_taken_text(name, folder), name));
    }
    TAVI_TRY(std::string file_id, mint_file_id(file.digest.minter, checksum, fresh.files));
    auto stored =
        store_blob(session.storage, session.master_key, file_id, checksum, PutBody(envelope));
    if (!stored.ok()) return err(write_failure(envelope, std::move(stored).error()));

    FileEntry entry;
    entry.name = name;
    entry.folder = folder;
    entry.size = file.size;
    entry.checksum_sha256 = checksum;
    entry.uploaded_by = session.display_name;
    entry.uploaded_at = session.clock.now();
    entry.version = 1;
    fresh.files.insert_or_assign(file_id, std::move(entry));
    // A new file starts without what a deleted file of the same identifier
    // may have left.
    clear_records_of(session, {file_id});
    return file_id;
  });
}

}  // namespace tavilund
