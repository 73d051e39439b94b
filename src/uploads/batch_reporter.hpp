// BatchReporter: the events and counts of one batch upload. Every event of a
// batch goes through it, one at a time: a file's end (its counters, then its
// "upload_progress", then its "upload_batch_outcome") is one step that no
// other event can split, so the counts in a progress event belong together
// and the staged files are listed in the order their events were sent.
//
// Progress counts: completed = files handed to tasks that have ended; total =
// files handed to tasks; skipped = pre-check refusals plus duplicates so far;
// failed = files that could not even be listed plus "rejected" and "failed"
// task outcomes so far. The commit's refusals move no count. A cancelled
// batch closes its progress with one more event that also counts the files
// the cancel dropped (cancelled()).
//
// Thread-safety: every member may be called from any thread at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "uploads/batch_entry_types.hpp"
#include "uploads/upload_events.hpp"

namespace tavilund {

class BatchReporter {
 public:
  enum class Counter { None, Skipped, Failed };

  BatchReporter(UploadEventFn events, std::uint32_t total, std::uint32_t skipped_before_start,
                std::uint32_t failed_before_start)
      : events_(std::move(events)),
        total_(total),
        skipped_before_start_(skipped_before_start),
        failed_before_start_(failed_before_start) {}

  // An outcome of the engine itself (pre-check, commit).
  void outcome(const BatchEntryOutcome& outcome);
  // The opening progress event: nothing completed yet.
  void opening();
  // A task's end: adds 1 to `counter` and to completed, emits the progress
  // event naming `name`, then `outcome`. With `staged`, also appends a copy
  // of it to the staged list.
  void finish(Counter counter, const std::string& name, const BatchEntryOutcome& outcome,
              const StagedEntry* staged = nullptr);

  // After the last task of a batch whose cancel dropped `dropped` (> 0)
  // files: the progress event that says so, with the counts as they stand.
  void cancelled(std::uint32_t dropped);

  // The staged entries in the order their tasks ended; empties the list.
  std::vector<StagedEntry> take_staged();
  const BatchCounters& counters() const { return counters_; }

 private:
  std::mutex mutex_;
  UploadEventFn events_;
  const std::uint32_t total_;
  const std::uint32_t skipped_before_start_;
  const std::uint32_t failed_before_start_;
  BatchCounters counters_;
  std::vector<StagedEntry> staged_;
};

}  // namespace tavilund
