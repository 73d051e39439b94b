#include "manifest/manifest_lock_hold.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "lib/clock.hpp"
#include "lib/log.hpp"
#include "lib/worker_pool.hpp"
#include "manifest/manifest_lock.hpp"
#include "s3/object_store.hpp"
#include "s3/read_limits.hpp"

namespace tavilund {
namespace {

// How often the keeper looks at the session's steady clock. Short against the
// refresh age, so a refresh is at most this late.
constexpr std::chrono::milliseconds kKeeperPoll{200};

// Taken off the stale age: the store dates objects in whole seconds, and a
// taker judges by those.
constexpr std::int64_t kSafetyMarginSeconds = 5;

// b - a, for two steady readings.
std::optional<Duration> since(const Duration& a, const Duration& b) {
  return checked_diff(UtcTime{b.seconds, b.nanos}, UtcTime{a.seconds, a.nanos});
}

bool due(const Duration& written_at, const Duration& now) {
  const auto age = since(written_at, now);
  return !age || !(*age < kManifestLockRefreshAge);
}

}  // namespace

AppResult<std::unique_ptr<ManifestLockHold>> ManifestLockHold::acquire(const SessionView& session) {
  // The lock's age counts from before its write was sent.
  const Duration sent_at = session.clock.steady();
  TAVI_TRY(TakenManifestLock taken, take_manifest_lock(session));
  std::unique_ptr<ManifestLockHold> hold(
      new ManifestLockHold(session, std::move(taken.token), std::move(taken.etag), sent_at));
  hold->keeping_ = true;
  if (!shared_worker_pool().post([keeper = hold.get()] { keeper->keep(); }).ok()) {
    // Without a keeper the lock would age unseen: nothing is held.
    hold->keeping_ = false;
    return err(AppError(background_task_failed()));
  }
  return hold;
}

ManifestLockHold::ManifestLockHold(const SessionView& session, std::string token, std::string etag,
                                   Duration written_at)
    : session_(session),
      token_(std::move(token)),
      etag_(std::move(etag)),
      written_at_(written_at) {}

ManifestLockHold::~ManifestLockHold() {  // NOLINT(bugprone-exception-escape): see the header
  {
    std::unique_lock<std::mutex> held(mu_);
    stopping_ = true;
    wake_.notify_all();
    wake_.wait(held, [this] { return !keeping_; });
  }
  release_own_manifest_lock(session_, token_, etag_);
}

Status<AppError> ManifestLockHold::confirm() {
  const std::lock_guard<std::mutex> held(mu_);
  if (lost_) return err(workspace_grabbed());
  if (due(written_at_, session_.clock.steady())) return refresh_locked();
  return kOk;
}

std::chrono::milliseconds ManifestLockHold::time_left() {
  const std::lock_guard<std::mutex> held(mu_);
  if (lost_) return std::chrono::milliseconds(0);
  const auto age = since(written_at_, session_.clock.steady());
  if (!age) return std::chrono::milliseconds(0);
  const std::int64_t left_ms = (kManifestLockStaleAge.seconds - kSafetyMarginSeconds) * 1000 -
                               age->seconds * 1000 - age->nanos / 1'000'000;
  return std::chrono::milliseconds(left_ms > 0 ? left_ms : 0);
}

void ManifestLockHold::keep() {
  std::unique_lock<std::mutex> held(mu_);
  while (!stopping_) {
    wake_.wait_for(held, kKeeperPoll, [this] { return stopping_; });
    if (stopping_ || lost_ || !due(written_at_, session_.clock.steady())) continue;
    if (auto refreshed = refresh_locked(); !refreshed.ok() && !lost_) {
      // Tried again at the next look; confirm() reports it if it lasts.
      log_line("Manifest lock refresh failed: " + display(refreshed.error()));
    }
  }
  // The destructor waits for this, under mu_, before the hold goes.
  keeping_ = false;
  wake_.notify_all();
}

Status<AppError> ManifestLockHold::refresh_locked() {
  const Duration now = session_.clock.steady();
  const Bytes body =
      to_bytes(manifest_lock_body(session_.clock.now(), session_.display_name, token_));
  WriteReceipt receipt;
  // Where the store cannot lean on the tag (none known, or a service without
  // If-Match writes), the lock must still carry this token right before it
  // is written again.
  const StillCheck ours{kManifestLockReadLimit, [this](const Bytes* found) {
                          return found != nullptr && manifest_lock_carries(*found, token_);
                        }};
  auto written =
      put_object_if_match(session_.storage, kManifestLockKey, body, etag_, &receipt, &ours);
  if (!written.ok()) {
    if (written.error().is_conflict()) {
      lost_ = true;
      return err(workspace_grabbed());
    }
    return err(AppError(std::move(written).error()));
  }
  etag_ = std::move(receipt.etag);
  written_at_ = now;
  return kOk;
}

}  // namespace tavilund
