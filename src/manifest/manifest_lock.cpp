#include "manifest/manifest_lock.hpp"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "crypto/uuid.hpp"
#include "lib/clock.hpp"
#include "lib/json_reader.hpp"
#include "lib/json_writer.hpp"
#include "lib/time_codec.hpp"
#include "manifest/staleness.hpp"
#include "s3/object_store.hpp"
#include "s3/read_limits.hpp"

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
  TAVI_TRY_VOID(verify_manifest_lock(session, token, LockWrite::Unchecked));
  etag = std::move(receipt.etag);
  return kOk;
}

}  // namespace

const json::Record<ManifestLockBody>& manifest_lock_body_record() {
  static const auto record =
      json::Record<ManifestLockBody>("ManifestLock")
          .field("locked_at", &ManifestLockBody::locked_at, utc_time_offset_codec())
          .field("locked_by", &ManifestLockBody::locked_by)
          .field("token", &ManifestLockBody::token);
  return record;
}

std::string manifest_lock_body(const UtcTime& locked_at, std::string_view locked_by,
                               std::string_view token) {
  return json::write_text(ManifestLockBody{locked_at, std::string(locked_by), std::string(token)},
                          manifest_lock_body_record());
}

namespace {

// What one read of the lock found.
struct SeenLock {
  enum class State {
    Absent,  // no lock object
    Fresh,   // a lock at most 30 s old
    Stale,   // older, malformed, or too large to read
    Unseen,  // the read failed: nothing is known of the lock
  };
  State state;
  std::string etag;  // of the body judged Stale; "" when unknown
};

SeenLock look_at_lock(const SessionView& session) {
  auto read = get_object_dated(session.storage, kManifestLockKey, kManifestLockReadLimit);
  if (!read.ok()) {
    if (read.error().is_not_found()) return {SeenLock::State::Absent, {}};
    if (is_too_large(read.error(), kManifestLockReadLimit)) return {SeenLock::State::Stale, {}};
    return {SeenLock::State::Unseen, {}};
  }
  SeenLock stale{SeenLock::State::Stale, read->etag};
  const auto value = parse_body(read->body);
  if (!value || !value->is_object()) return stale;
  const auto it = value->find("locked_at");
  if (it == value->end() || !it->is_string()) return stale;
  if (!parse_rfc3339(it->get_ref<const std::string&>()).ok()) return stale;
  // Its holder writes it again every 10 s (a new tag each time), so one this
  // member has seen unchanged for 30 s, or that the store's own dates put 30 s
  // and an hour in the past, was left behind (manifest/staleness.hpp). No
  // wall clock enters it: neither a member's nor a store's clock minutes off
  // takes a live lock over.
  const Sighting seen{kManifestLockKey, read->etag, read->last_modified, read->answered_at};
  if (is_stale(session, seen, kManifestLockStaleAge)) return stale;
  return {SeenLock::State::Fresh, {}};
}

AppError busy() { return AppError::message(std::string(kWorkspaceBusyText)); }

LockWrite checked_as(ConditionalWrite written) {
  return written == ConditionalWrite::Written ? LockWrite::Checked : LockWrite::Unchecked;
}

// Takes over the stale lock whose body had `etag`: the write is conditional
// on that tag, so that of two members taking the same stale lock over at
// once only one write lands (where the store keeps that condition by a look,
// both may land). Either way the lock is read back.
Status<AppError> take_over(const SessionView& session, const std::string& body,
                           const std::string& token, const std::string& stale_etag,
                           std::string& etag) {
  WriteReceipt receipt;
  auto written =
      put_object_if_match(session.storage, kManifestLockKey, to_bytes(body), stale_etag, &receipt);
  if (!written.ok()) {
    if (written.error().is_conflict()) {
      return err(AppError::message(std::string(kWorkspaceGrabbedText)));
    }
    return err(AppError(std::move(written).error()));
  }
  TAVI_TRY_VOID(verify_manifest_lock(session, token, checked_as(*written)));
  etag = std::move(receipt.etag);
  return kOk;
}

// A lock found gone after a create-only write met it is written create-only
// again (its holder released it meanwhile) this many times in all.
constexpr int kCreateRounds = 3;

}  // namespace

AppResult<TakenManifestLock> take_manifest_lock(const SessionView& session) {
  TakenManifestLock taken{uuid_v4(), {}};
  const std::string body =
      manifest_lock_body(session.clock.now(), session.display_name, taken.token);

  // Where the store's create-only write is the service's, the write decides
  // between members; where the store keeps it by a look, a write is
  // confirmed by reading it back. A lock that could not be read is left
  // alone: a failed read says nothing of its age, and taking over a live lock
  // would let two members change the manifest.
  for (int round = 1;; ++round) {
    WriteReceipt receipt;
    auto created =
        put_object_if_absent(session.storage, kManifestLockKey, to_bytes(body), &receipt);
    if (created.ok()) {
      if (*created == ConditionalWrite::Looked) {
        TAVI_TRY_VOID(verify_manifest_lock(session, taken.token, LockWrite::Unchecked));
      }
      taken.etag = std::move(receipt.etag);
      return taken;
    }

    // A create-only write that met a lock looks at it; one that failed for
    // another reason looks whether a lock is there at all before deciding.
    const bool met_a_lock = created.error().is_conflict();
    SeenLock seen{SeenLock::State::Absent, {}};
    if (met_a_lock) {
      seen = look_at_lock(session);
    } else {
      auto probe = head_object(session.storage, kManifestLockKey);
      if (!probe.ok()) return err(AppError(std::move(probe).error()));
      if (probe->exists) seen = look_at_lock(session);
    }
    switch (seen.state) {
      case SeenLock::State::Absent:
        if (met_a_lock) {
          // Released since: the next create-only write decides again.
          if (round < kCreateRounds) continue;
          return err(busy());
        }
        TAVI_TRY_VOID(overwrite_and_verify(session, body, taken.token, taken.etag));
        return taken;
      case SeenLock::State::Stale:
        TAVI_TRY_VOID(take_over(session, body, taken.token, seen.etag, taken.etag));
        return taken;
      case SeenLock::State::Fresh:
      case SeenLock::State::Unseen:
        return err(busy());
    }
    return err(busy());
  }
}

AppResult<std::string> acquire_manifest_lock(const SessionView& session) {
  TAVI_TRY(TakenManifestLock taken, take_manifest_lock(session));
  return std::move(taken.token);
}

bool manifest_lock_is_stale(const SessionView& session) {
  const SeenLock seen = look_at_lock(session);
  return seen.state == SeenLock::State::Absent || seen.state == SeenLock::State::Stale;
}

namespace {

// What one read of the lock back showed: ok when it carries the token, the
// refusal when it shows another lock (or none), or none when the read failed
// and `failure` says how.
std::optional<Status<AppError>> judge_read_back(Result<Bytes, S3Error> read, std::string_view token,
                                                std::string& failure) {
  if (!read.ok()) {
    if (read.error().is_not_found()) {
      failure = std::string(kManifestLockVanishedText);
    } else {
      failure = std::string(kManifestLockTransientPrefix) + display(read.error());
    }
    return std::nullopt;
  }
  const std::string text = to_string(*read);
  if (auto syntax = json_syntax_error(text)) {
    return Status<AppError>(
        err(AppError::message(std::string(kManifestLockMalformedPrefix) + *syntax)));
  }
  const auto value = parse_body(*read);
  if (!value || !carries_token(*value, token)) {
    return Status<AppError>(err(AppError::message(std::string(kWorkspaceGrabbedText))));
  }
  return Status<AppError>(kOk);
}

}  // namespace

Status<AppError> verify_manifest_lock(const SessionView& session, std::string_view token,
                                      LockWrite how) {
  std::string failure;
  std::optional<Status<AppError>> last;
  for (int attempt = 1; attempt <= kManifestLockVerifyReads; ++attempt) {
    if (attempt > 1) session.clock.pause(kManifestLockVerifyPause);
    auto read = get_object(session.storage, kManifestLockKey, kManifestLockReadLimit);
    // Gone after an unchecked write: another member's release or delete
    // landed on it, and it is not this member's.
    const bool vanished = !read.ok() && read.error().is_not_found();
    std::optional<Status<AppError>> judged = judge_read_back(std::move(read), token, failure);
    if (judged) {
      if (!judged->ok() || how == LockWrite::Checked) return std::move(*judged);
      last = std::move(judged);
    } else if (how == LockWrite::Unchecked) {
      if (vanished) return err(AppError::message(std::move(failure)));
      last.reset();  // a failed read: only a later one can show the lock
    }
  }
  if (last) return std::move(*last);
  return err(AppError::message(std::move(failure)));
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
  // Only the object of this member's last write carries that tag; where the
  // store cannot rely on the tag alone, only a lock still carrying the token.
  const StillCheck ours{kManifestLockReadLimit, [&](const Bytes* found) {
                          return found && manifest_lock_carries(*found, token);
                        }};
  auto deleted = delete_object_if_match(session.storage, kManifestLockKey, written_etag, &ours);
  if (deleted.ok() && *deleted != ConditionalDelete::Changed) return;
  // The answer of a later write of this member may have been lost.
  release_manifest_lock(session, token);
}

bool manifest_lock_carries(const Bytes& body, std::string_view token) {
  const auto value = parse_body(body);
  return value && carries_token(*value, token);
}

}  // namespace tavilund
