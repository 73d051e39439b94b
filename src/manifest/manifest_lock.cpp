#include "manifest/manifest_lock.hpp"

#include <optional>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "crypto/uuid.hpp"
#include "lib/clock.hpp"
#include "lib/json_reader.hpp"
#include "lib/json_writer.hpp"
#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"
#include "s3/service_quirks.hpp"

namespace tavilund {
namespace {

// Reads one JSON value of any kind and keeps nothing: the record reader's
// syntax check, with its wording and position.
struct SkipValue {
  using value_type = Unit;
  json::ReadResult<Unit> read(json::Decoder& d) const {
    TAVI_TRY_VOID(d.skip());
    return kOk;
  }
};

// The reader's text when `text` is not one JSON value, else std::nullopt.
std::optional<std::string> json_syntax_error(std::string_view text) {
  auto r = json::read_text(text, SkipValue{});
  if (r.ok()) return std::nullopt;
  return r.error().text();
}

// The body as a parsed value; std::nullopt when it is not JSON.
std::optional<nlohmann::json> parse_body(const Bytes& body) {
  const std::string text = to_string(body);
  if (json_syntax_error(text)) return std::nullopt;
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// True when `value` is an object whose "token" is the string `token`.
bool carries_token(const nlohmann::json& value, std::string_view token) {
  if (!value.is_object()) return false;
  const auto it = value.find("token");
  if (it == value.end() || !it->is_string()) return false;
  return it->get_ref<const std::string&>() == token;
}

Status<AppError> overwrite_and_verify(const SessionView& session, const std::string& body,
                                      const std::string& token, std::string& etag) {
  WriteReceipt receipt;
  auto written = put_object(session.storage, kManifestLockKey, to_bytes(body), false, &receipt);
  if (!written.ok()) return err(AppError(std::move(written).error()));
  TAVI_TRY_VOID(verify_manifest_lock(session, token));
  etag = std::move(receipt.etag);
  return kOk;
}

}  // namespace

std::string manifest_lock_body(const UtcTime& locked_at, std::string_view locked_by,
                               std::string_view token) {
  json::Writer w(json::Layout::Compact);
  w.begin_object()
      .member("locked_at", format_rfc3339_offset(locked_at))
      .member("locked_by", locked_by)
      .member("token", token)
      .end_object();
  return std::move(w).take();
}

AppResult<TakenManifestLock> take_manifest_lock(const SessionView& session) {
  TakenManifestLock taken{uuid_v4(), {}};
  const std::string body =
      manifest_lock_body(session.clock.now(), session.display_name, taken.token);

  // Where the service keeps create-only writes, the write decides between
  // members; elsewhere (501, or a service that stores it anyway) the lock is
  // looked at first and a write is confirmed by reading it back.
  WriteReceipt receipt;
  auto created = put_object_if_absent(session.storage, kManifestLockKey, to_bytes(body), &receipt);
  if (created.ok() && *created == ConditionalWrite::Written) {
    taken.etag = std::move(receipt.etag);
    return taken;
  }

  bool take_over = false;
  if (!created.ok() && created.error().is_conflict()) {
    take_over = manifest_lock_is_stale(session);
  } else {
    // The create-only write failed for another reason: look whether a lock is
    // there at all before deciding.
    auto probe = head_object(session.storage, kManifestLockKey);
    take_over = !probe.ok() || !probe->exists || manifest_lock_is_stale(session);
  }
  if (!take_over) return err(AppError::message(std::string(kWorkspaceBusyText)));

  TAVI_TRY_VOID(overwrite_and_verify(session, body, taken.token, taken.etag));
  return taken;
}

AppResult<std::string> acquire_manifest_lock(const SessionView& session) {
  TAVI_TRY(TakenManifestLock taken, take_manifest_lock(session));
  return std::move(taken.token);
}

bool manifest_lock_is_stale(const SessionView& session) {
  auto body = get_object(session.storage, kManifestLockKey, kManifestLockReadLimit);
  if (!body.ok()) return true;
  const auto value = parse_body(body.value());
  if (!value || !value->is_object()) return true;
  const auto it = value->find("locked_at");
  if (it == value->end() || !it->is_string()) return true;
  const auto locked_at = parse_rfc3339(it->get_ref<const std::string&>());
  if (!locked_at.ok()) return true;
  const auto age = checked_diff(session.clock.now(), locked_at.value());
  return !age || *age > kManifestLockStaleAge;
}

Status<AppError> verify_manifest_lock(const SessionView& session, std::string_view token) {
  std::optional<Bytes> body;
  std::string failure;
  for (int attempt = 1; attempt <= kManifestLockVerifyReads; ++attempt) {
    auto read = get_object(session.storage, kManifestLockKey, kManifestLockReadLimit);
    if (read.ok()) {
      body = std::move(read).value();
      break;
    }
    failure = read.error().is_not_found()
                  ? std::string(kManifestLockVanishedText)
                  : std::string(kManifestLockTransientPrefix) + display(read.error());
    if (attempt < kManifestLockVerifyReads) std::this_thread::sleep_for(kManifestLockVerifyPause);
  }
  if (!body) return err(AppError::message(std::move(failure)));

  const std::string text = to_string(*body);
  if (auto syntax = json_syntax_error(text)) {
    return err(AppError::message(std::string(kManifestLockMalformedPrefix) + *syntax));
  }
  const auto value = parse_body(*body);
  if (!value || !carries_token(*value, token)) {
    return err(AppError::message(std::string(kWorkspaceGrabbedText)));
  }
  return kOk;
}

void release_manifest_lock(const SessionView& session, std::string_view token) {
  std::string etag;
  auto body = get_object(session.storage, kManifestLockKey, kManifestLockReadLimit, &etag);
  if (!body.ok()) return;
  const auto value = parse_body(body.value());
  if (!value || !carries_token(*value, token)) return;
  // Only the lock just read: one taken over in between stays.
  (void)delete_object_if_match(session.storage, kManifestLockKey, etag);
}

void release_own_manifest_lock(const SessionView& session, std::string_view token,
                               std::string_view written_etag) {
  const bool kept =
      session.storage.client().quirks().has(ServiceQuirks::Quirk::KeepsDeleteConditions);
  if (kept && !written_etag.empty()) {
    auto deleted = delete_object_if_match(session.storage, kManifestLockKey, written_etag);
    if (deleted.ok() && *deleted != ConditionalDelete::Changed) return;
  }
  release_manifest_lock(session, token);
}

bool manifest_lock_carries(const Bytes& body, std::string_view token) {
  const auto value = parse_body(body);
  return value && carries_token(*value, token);
}

}  // namespace tavilund
