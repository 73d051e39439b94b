/*
 * Moves a file's sealed content through the store in two hops: a put under a staging key, then a
 * copy made by the store over the file's blob. Between the hops a version is found by listing the
 * file's staging prefix and hashing the opened plain text, since a staging key does not tell which
 * version it holds. Copying needs a held manifest lock, and the copied staged object is deleted
 * only once the copy returned ok.
 */
#include "manifest/staged_content.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "crypto/envelope.hpp"
#include "crypto/sha256.hpp"
#include "lib/log.hpp"
#include "manifest/object_keys.hpp"
#include "s3/entity_tag.hpp"
#include "s3/read_limits.hpp"

namespace tavilund {

std::string staging_prefix(std::string_view file_id) {
  // The closing dot keeps files apart: without it, a listing for "ab1" would also match the staged
  // objects of "ab12".
  return std::string(kStagingKeyPrefix) + std::string(file_id) + ".";
}

std::string_view staged_file_id(std::string_view key) {
  if (!key.starts_with(kStagingKeyPrefix)) return {};
  key.remove_prefix(kStagingKeyPrefix.size());
  // The first dot ends the identifier, so ".tavilund/staging/ab12.UUID" gives "ab12". The result
  // is a view into the caller's key and lives no longer than that.
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos) return {};
  return key.substr(0, dot);
}

AppResult<StagedObject> stage_sealed(const SessionView& session, std::string_view file_id,
                                     ByteView sealed) {
  auto put = session.storage.put_to_fresh_key([&] { return staging_key(file_id); }, sealed);
  if (!put.ok()) return err(AppError(std::move(put).error()));
  StagedObject staged{std::move(put->key), std::move(put->receipt.etag)};
  // Without a tag, copy_staged_over_blob cannot recognise a copy already made. A failed HEAD is no
  // error here, because the content is already stored.
  if (staged.etag.empty()) {
    auto head = head_object(session.storage, staged.key);
    if (head.ok() && head->exists) staged.etag = head->etag;
  }
  return staged;
}

AppResult<StagedRead> read_staged(const SessionView& session, std::string_view key,
                                  std::string_view checksum) {
  StagedRead out{FoundStaged{StagedObject{std::string(key), {}}, {}, {}}, false};
  auto sealed = get_object(session.storage, key, kBlobReadLimit, &out.found.object.etag);
  if (!sealed.ok()) return err(AppError(std::move(sealed).error()));
  // The bytes move to their final place before they are opened, because the plain text is a view
  // into that buffer.
  out.found.sealed = std::move(sealed).value();
  auto plain = open_envelope_in_place(out.found.sealed, session.master_key);
  // An envelope that does not open and one holding another version end alike: an ok result with
  // `holds` false and `plain` empty.
  if (!plain.ok() || sha256_hex(ByteView(*plain)) != checksum) return out;
  out.found.plain = ByteView(*plain);
  out.holds = true;
  return out;
}

AppResult<std::vector<ListedObject>> list_staged(const SessionView& session,
                                                 std::string_view file_id) {
  auto listed = list_prefix(session.storage, staging_prefix(file_id));
  if (!listed.ok()) return err(AppError(std::move(listed).error()));
  std::vector<ListedObject> out = std::move(listed).value();
  // Descending by time; the stable sort keeps the listing's order among objects with equal times.
  std::stable_sort(out.begin(), out.end(), [](const ListedObject& a, const ListedObject& b) {
    return a.last_modified > b.last_modified;
  });
  return out;
}

AppResult<std::optional<FoundStaged>> find_staged_content(const SessionView& session,
                                                          std::string_view file_id,
                                                          std::string_view checksum) {
  TAVI_TRY(const std::vector<ListedObject> staged, list_staged(session, file_id));
  for (const ListedObject& object : staged) {
    auto read = read_staged(session, object.key, checksum);
    if (read.ok() && read->holds) return std::optional<FoundStaged>(std::move(read->found));
  }
  return std::optional<FoundStaged>();
}

AppResult<AfterCopy> after_copy_of(const SessionView& session, std::string_view file_id,
                                   const StagedObject& staged) {
  TAVI_TRY(const std::vector<ListedObject> listed, list_staged(session, file_id));
  // The key is compared as well as the count: an empty listing, or a single object that is not
  // `staged`, gives Keep.
  return listed.size() == 1 && listed.front().key == staged.key ? AfterCopy::Remove
                                                                : AfterCopy::Keep;
}

Status<AppError> copy_staged_over_blob(const SessionView& session, ManifestLockHold& hold,
                                       std::string_view file_id, const StagedObject& staged,
                                       const Result<HeadObjectResult, S3Error>& blob_seen) {
  // A failed HEAD, an absent blob or an unknown staged tag all count as not yet copied, so the
  // copy is made.
  const bool done = blob_seen.ok() && blob_seen->exists && !staged.etag.empty() &&
                    same_etag(blob_seen->etag, staged.etag);
  if (done) return kOk;
  TAVI_TRY_VOID(hold.confirm());
  auto copied =
      copy_object(session.storage, staged.key, blob_key(file_id), staged.etag, hold.time_left());
  if (!copied.ok()) return err(AppError(std::move(copied).error()));
  return kOk;
}

Status<AppError> complete_copy(const SessionView& session, ManifestLockHold& hold,
                               std::string_view file_id, const StagedObject& staged,
                               AfterCopy after) {
  TAVI_TRY_VOID(copy_staged_over_blob(session, hold, file_id, staged,
                                      head_object(session.storage, blob_key(file_id))));
  if (after == AfterCopy::Remove) {
    // The blob already holds the content by now, so a failed delete is logged and the call still
    // succeeds.
    if (auto removed = delete_object(session.storage, staged.key); !removed.ok()) {
      log_line(fmt::format("Failed to remove the staged content of {}: {}", file_id,
                           display(removed.error())));
    }
  }
  return kOk;
}

AfterCopy remove_other_staged_as_listed(const SessionView& session, std::string_view file_id,
                                        std::string_view keep_key,
                                        const AppResult<std::vector<ListedObject>>& listed) {
  // Without a listing nobody can tell which leftovers remain, so the staged object has to stay.
  if (!listed.ok()) return AfterCopy::Keep;
  AfterCopy out = AfterCopy::Remove;
  for (const ListedObject& object : *listed) {
    if (object.key == keep_key) continue;
    if (auto removed = delete_object(session.storage, object.key); !removed.ok()) {
      log_line(fmt::format("Failed to remove a superseded staged content of {}: {}", file_id,
                           display(removed.error())));
      // One failure settles the answer, yet the loop goes on: with two leftovers and the first
      // delete failing, the second is still tried and the result is Keep.
      out = AfterCopy::Keep;
    }
  }
  return out;
}

}  // namespace tavilund
