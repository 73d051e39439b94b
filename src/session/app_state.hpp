// AppState: the one piece of state the shell manages, exactly one per process.
// Its one field is the session slot: a shared, fair reader-writer lock over the
// connected workspace, empty at start and after disconnect.
//
// The read-lock discipline of the workspace commands: take the read lock, fail
// with kNotConnectedText when the slot is empty, otherwise run against the
// session while holding the lock, and release it before answering
// (with_connected_session does exactly that). setup_bucket, update_config and
// disconnect change the slot under the write lock. Because the lock is fair, a
// write request waits for the running readers, and readers that arrive after
// it wait behind it.
//
// Thread-safety: AppState is shared by every command; the slot is reached only
// through its lock.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "lib/fair_rwlock.hpp"
#include "lib/result.hpp"
#include "session/workspace_session.hpp"

namespace tavilund {

using SessionSlot = FairRwLock<std::optional<WorkspaceSession>>;

// The answer of a workspace command while no workspace is connected.
inline constexpr std::string_view kNotConnectedText =
    "Not connected \u2014 please connect to your workspace first";

// The error with_connected_session returns while no workspace is connected;
// its text is kNotConnectedText.
struct NotConnected {};

struct AppState {
  std::shared_ptr<SessionSlot> session = std::make_shared<SessionSlot>();
};

// Runs body(session) under the read lock of state's slot and returns its
// result after the lock is released. Returns err(NotConnected{}) (converted
// to the result's error type, which must be constructible from NotConnected)
// without running body when no workspace is connected.
template <typename Body>
auto with_connected_session(const AppState& state, Body&& body)
    -> std::invoke_result_t<Body&, const WorkspaceSession&> {
  using R = std::invoke_result_t<Body&, const WorkspaceSession&>;
  std::optional<R> out;
  {
    const auto slot = state.session->read();
    if (!slot->has_value()) return err(NotConnected{});
    out.emplace(body(**slot));
  }
  return std::move(*out);
}

}  // namespace tavilund
