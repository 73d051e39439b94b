// UploadCancelFlag: the cancel flag of one batch upload. A batch command makes
// a fresh one when it starts and installs it in the workspace's upload_cancel
// slot (replacing the flag of the batch before it); cancel_upload raises the
// flag in the slot; each per-file task tests its own reference once, before it
// reads its file. The flag starts lowered and is never lowered again.
//
// Thread-safety: raise() and raised() may be called from any thread at once;
// both are single atomic operations and publish nothing else.
#pragma once

#include <atomic>

namespace tavilund {

struct UploadCancelFlag {
  // Stores true (a plain store: raising twice is raising once).
  void raise() noexcept { raised_.store(true); }
  // True once raise() has been called on this flag.
  bool raised() const noexcept { return raised_.load(); }

 private:
  std::atomic<bool> raised_{false};
};

}  // namespace tavilund
