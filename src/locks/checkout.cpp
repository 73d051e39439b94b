#include "locks/checkout.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <utility>

#include "crypto/envelope.hpp"
#include "lib/atomic_write.hpp"
#include "lib/call_beside.hpp"
#include "lib/file_id.hpp"
#include "lib/log.hpp"
#include "lib/side_by_side.hpp"
#include "locks/detail/lock_steps.hpp"
#include "locks/lock_history_entry.hpp"
#include "locks/lock_history_store.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/object_keys.hpp"
#include "manifest/stored_content.hpp"
#include "workspace/checksum_records.hpp"
#include "workspace/private_folder.hpp"
#include "workspace/working_copy.hpp"

namespace tavilund {
namespace {

// The holder is named when the lock object says who holds it.
AppError already_locked(std::string holder = {}) {
  return AppError::refusal(AppError::Message::About::LockHeld, std::string(kAlreadyLocked),
                           std::move(holder));
}

// Reads of a lock write that nothing but a look guarded, and the pause
// between two of them: a write of another member that lands up to about 200
// ms after this one replaces it, and a delete that lands then removes it.
constexpr int kLockConfirmReads = 3;
constexpr std::chrono::milliseconds kLockConfirmPause{100};

// What the reads after an unchecked write of the lock found.
enum class Confirmed {
  Held,      // every read that answered showed the body written
  Vanished,  // a read found no lock object: a delete landed on it
};

// A write of the checkout's lock that nothing but a look guarded (the key
// found free, or the marker found in place, right before a plain write; or a
// plain write once a probe found no lock): the whole body read back, 3 times
// 100 ms apart. A read that fails is passed over (nothing tells the writers
// apart then). Returns Held, Vanished (the lock is not this member's: the
// caller may look again), or the refusal when a read shows another lock.
Result<Confirmed, AppError> confirm_lock_written(const SessionView& s, std::string_view file_id,
                                                 const Bytes& body) {
  for (int read = 1; read <= kLockConfirmReads; ++read) {
    if (read > 1) s.clock.pause(kLockConfirmPause);
    auto back = get_object(s.storage, lock_key(file_id), kLockReadLimit);
    if (!back.ok()) {
      if (back.error().is_not_found()) return Confirmed::Vanished;
      continue;
    }
    if (*back == body) continue;
    // Somebody else's write landed after ours.
    const LockBody other = read_lock_body(*back, file_id);
    if (other.kind == LockBody::Kind::Lock) {
      return err(
          AppError::refusal(AppError::Message::About::LockHeld,
                            "File is locked by " + other.lock->locked_by + " (race condition)",
                            other.lock->locked_by));
    }
    return err(already_locked());
  }
  return Confirmed::Held;
}

// A plain write of the lock, once a probe found no lock after a create-only
// write that failed for another reason than a lock in the way; read back.
Result<Confirmed, AppError> write_lock_without_condition(const SessionView& s,
                                                         std::string_view file_id,
                                                         const Bytes& body) {
  if (auto put = put_object(s.storage, lock_key(file_id), body, false); !put.ok()) {
    return err(AppError(std::move(put).error()));
  }
  return confirm_lock_written(s, file_id, body);
}

// True when `there`, a lock object as read, is one a checkout writes over
// by its tag: the file's release marker, or (with `own_is_mine`) a lock in
// this member's own name.
bool free_to_take(const detail::LockObject& there, const SessionView& s, bool own_is_mine) {
  if (there.is_marker()) return true;
  const LockFile* lock = there.lock();
  return own_is_mine && lock != nullptr && lock->locked_by == s.display_name;
}

// Rounds of a checkout's lock write, when what stands under the key changes
// between the write that met it and the write over it.
constexpr int kTakeRounds = 3;

// Writes the checkout's lock `body` under the file's key. Where create-only
// writes are kept, that write decides between members on a free key. A
// release marker in the way is a free file: the lock goes over it,
// conditional on the marker's tag, and of all who take it at once one write
// lands. So does a lock in this member's own name when `own_is_mine` (a
// checkout of this folder that did not finish). `first_look`, when given, is
// a read of the lock object made beside the index's: where it found a lock
// object to write over (free_to_take), the first round writes over that
// read, by its tag, instead of sending a create-only write it would meet;
// what changed since is refused and looked at again. Anything else it found
// goes the way it goes without a read. A write that nothing but a look
// guarded is read back (confirm_lock_written); one found gone there is
// looked at again in the next round. Returns ok, or the refusal
// (kAlreadyLocked, the fallback's texts, AppError::S3).
Status<AppError> take_lock(const SessionView& s, std::string_view file_id, const Bytes& body,
                           bool own_is_mine,
                           const Result<detail::LockObject, S3Error>* first_look) {
  const std::string key = lock_key(file_id);
  for (int round = 1; round <= kTakeRounds; ++round) {
    const bool looked = round == 1 && first_look != nullptr && first_look->ok() &&
                        free_to_take(**first_look, s, own_is_mine);
    if (!looked) {
      auto put = put_object_if_absent(s.storage, key, body);
      if (put.ok()) {
        if (*put == ConditionalWrite::Written) return kOk;
        TAVI_TRY(const Confirmed confirmed, confirm_lock_written(s, file_id, body));
        if (confirmed == Confirmed::Held) return kOk;
        continue;  // removed by a delete that landed on it: look again
      }
      if (!put.error().is_conflict()) {
        // No answer to lean on: a probe, and on a free key a plain write.
        TAVI_TRY(const HeadObjectResult probe, head_object(s.storage, key));
        if (!probe.exists) {
          TAVI_TRY(const Confirmed confirmed, write_lock_without_condition(s, file_id, body));
          if (confirmed == Confirmed::Held) return kOk;
          continue;
        }
      }
    }
    detail::LockObject there;
    if (looked) {
      there = **first_look;
    } else {
      TAVI_TRY(there, detail::read_lock_object(s, file_id));
    }
    if (!there.exists) continue;  // released meanwhile: look again
    const LockFile* lock = there.lock();
    const bool mine = own_is_mine && lock != nullptr && lock->locked_by == s.display_name;
    if (!there.is_marker() && !mine) {
      return err(already_locked(lock != nullptr ? lock->locked_by : std::string()));
    }
    auto over = put_object_if_match(s.storage, key, body, there.etag);
    if (over.ok()) {
      if (*over == ConditionalWrite::Written) return kOk;
      TAVI_TRY(const Confirmed confirmed, confirm_lock_written(s, file_id, body));
      if (confirmed == Confirmed::Held) return kOk;
      continue;
    }
    if (!over.error().is_conflict()) return err(AppError(std::move(over).error()));
    // Taken or released meanwhile: look again.
  }
  return err(already_locked());
}

// Lays down the content read (`read`: read_committed_content_or_refuse, so
// content the index does not describe never becomes a working copy) and its
// checksum record; with `keep` the member's copy is first kept beside it.
// Returns where it was kept, or the read's error.
AppResult<std::optional<std::filesystem::path>> lay_down_content(const WorkspaceView& ws,
                                                                 std::string_view file_id,
                                                                 AppResult<CommittedContent> read,
                                                                 const std::filesystem::path& copy,
                                                                 bool keep) {
  TAVI_TRY(const CommittedContent content, std::move(read));
  std::optional<std::filesystem::path> kept;
  if (keep) {
    TAVI_TRY(std::filesystem::path beside, keep_copy_beside(copy));
    kept = std::move(beside);
  }
  TAVI_TRY_VOID(make_folder(ws.workspace_dir));
  TAVI_TRY_VOID(write_file_atomic(copy, content.plain));
  TAVI_TRY_VOID(write_checkout_records(ws.workspace_dir, file_id,
                                       {content.entry.version, content.entry.checksum_sha256}));
  return kept;
}

// What the member's folder says of the checkout, settled before anything is
// written: where the copy goes, whether it holds edits never checked in,
// and whether the folder holds a finished checkout of the listed version.
struct LocalSide {
  std::filesystem::path copy;
  bool edited = false;
  bool finished_here = false;
};

AppResult<LocalSide> settle_local_side(const WorkspaceView& ws, std::string_view file_id,
                                       const Manifest& manifest, const FileEntry& entry,
                                       LocalEdits edits) {
  TAVI_TRY(std::filesystem::path copy, working_copy_path(ws.workspace_dir, entry.name));
  TAVI_TRY(const auto holder,
           other_holder_of_name(ws.workspace_dir, manifest, file_id, entry.name));
  if (holder) return err(AppError::message(name_in_use_text(entry.name)));
  // Edits the member never checked in are not written over without a yes.
  const bool edited =
      edits_in_copy(ws.workspace_dir, file_id, copy, entry.checksum_sha256) != CopyEdits::None;
  if (edited && edits == LocalEdits::Refuse) {
    return err(AppError::refusal(AppError::Message::About::UnsavedEdits,
                                 local_edits_text(entry.name), entry.name));
  }
  // A lock in this member's name is one of this folder's checkouts that did
  // not finish (it never laid down the listed version), unless the folder
  // holds a finished one.
  const bool finished_here = checksum_record_matches(
      load_checksum_record(ws.workspace_dir, file_id), entry.checksum_sha256);
  return LocalSide{std::move(copy), edited, finished_here};
}

// The lock the checkout writes, and its bytes.
struct NewLock {
  LockFile lock;
  Bytes body;
};

AppResult<NewLock> new_lock(const WorkspaceView& ws, std::string_view file_id,
                            std::optional<LockType> choice) {
  const SessionView& s = ws.session;
  const LockType type =
      choice.value_or(ws.default_lock_indefinite ? LockType::Indefinite : LockType::Timed);
  auto lock = new_lock_file(std::string(file_id), s.display_name, type, ws.default_ttl_hours,
                            s.clock.now());
  if (!lock) {
    return err(AppError::message(
        fmt::format("Lock duration of {} hours cannot be represented", ws.default_ttl_hours)));
  }
  auto text = serialize_lock_file(*lock);
  // The writer's own text, without the "Lock error: " prefix.
  if (!text.ok()) return err(AppError::message(display(text.error())));
  return NewLock{std::move(*lock), to_bytes(*text)};
}

// Releases the lock this checkout wrote (one taken anew since stays), after
// a step that failed once it was written.
void release_own_lock(const SessionView& s, std::string_view file_id, const Bytes& body) {
  if (auto cleanup = detail::delete_lock_if_unchanged(s, file_id, body); !cleanup.ok()) {
    log_line(fmt::format(
        "WARNING: checkout failed AND lock cleanup failed for {}. Lock may need manual removal. "
        "Cleanup error: {}",
        file_id, display(cleanup.error())));
  }
}

}  // namespace

std::optional<LockType> lock_type_choice(const std::optional<std::string>& lock_type_arg) {
  if (!lock_type_arg) return std::nullopt;
  return *lock_type_arg == "indefinite" ? LockType::Indefinite : LockType::Timed;
}

AppResult<std::filesystem::path> perform_checkout(const WorkspaceView& ws, std::string_view file_id,
                                                  std::optional<LockType> choice) {
  TAVI_TRY(CheckoutOutcome done, check_out_file(ws, file_id, choice, LocalEdits::Refuse));
  return std::move(done.path);
}

AppResult<CheckoutOutcome> check_out_file(const WorkspaceView& ws, std::string_view file_id,
                                          std::optional<LockType> choice, LocalEdits edits) {
  const SessionView& s = ws.session;
  // The index beside the file's lock object: the lock read only guides the
  // first write (take_lock), whose condition decides.
  TAVI_TRY(detail::ListedWithLock listed, detail::read_listed_with_lock(s, file_id));
  const FileEntry& entry = listed.entry;
  // Everything that can refuse the checkout is settled before anything is
  // written.
  TAVI_TRY(const LocalSide local, settle_local_side(ws, file_id, listed.manifest, entry, edits));
  TAVI_TRY(const NewLock lock, new_lock(ws, file_id, choice));

  // The lock's write beside the history's read (for the "locked" line).
  bool take_ended = false;
  auto [taken, history] = at_once(
      [&] {
        auto answer = take_lock(s, file_id, lock.body, !local.finished_here, &listed.lock);
        take_ended = true;
        return answer;
      },
      [&] { return AppResult<HistoryReadAhead>(read_history_ahead(s.storage, file_id)); });
  // A write that threw on its way may have landed: released as written.
  if (!take_ended) (void)detail::delete_lock_if_unchanged(s, file_id, lock.body);
  TAVI_TRY_VOID(std::move(taken));

  // The lock is this member's: the content is read and laid down beside the
  // "locked" line's write.
  const HistoryReadAhead ahead = history.ok() ? *history : HistoryReadAhead{};
  std::optional<AppResult<std::optional<std::filesystem::path>>> laid;
  {
    const CallBeside line([&] {
      record_lock_history(s.storage, new_locked_entry(lock.lock), HistoryWriter::Checkout, ahead);
    });
    laid.emplace(lay_down_content(ws, file_id, read_committed_content_or_refuse(s, file_id, entry),
                                  local.copy, local.edited));
  }
  if (!laid->ok()) {
    release_own_lock(s, file_id, lock.body);
    return err(std::move(*laid).error());
  }
  return CheckoutOutcome{local.copy, std::move(*laid).value()};
}

}  // namespace tavilund
