/*
 * Turns the endings of parallel tasks into one ordered stream of events, holding a single mutex
 * across both the count changes and the emits, so a slow event receiver also holds up the other
 * tasks' endings.
 */
#include "uploads/batch_reporter.hpp"

#include <utility>

namespace tavilund {

void BatchReporter::outcome(const BatchEntryOutcome& o) {
  const std::lock_guard<std::mutex> one_at_a_time(mutex_);
  emit_batch_outcome(events_, o);
}

void BatchReporter::opening() {
  const std::lock_guard<std::mutex> one_at_a_time(mutex_);
  emit_upload_progress(events_,
                       UploadProgress{0, total_, "", skipped_before_start_, failed_before_start_});
}

void BatchReporter::finish(Counter counter, const std::string& name, const BatchEntryOutcome& o,
                           const StagedEntry* staged) {
  const std::lock_guard<std::mutex> one_at_a_time(mutex_);
  if (counter == Counter::Skipped) ++counters_.skipped;
  if (counter == Counter::Failed) ++counters_.failed;
  const std::uint32_t completed = ++counters_.completed;
  if (events_) {
    // Refusals from before the start are added only here, never stored in the counters: 2
    // pre-check skips and 1 duplicate so far show as 3 skipped.
    emit_upload_progress(events_, UploadProgress{completed, total_, name,
                                                 counters_.skipped.load() + skipped_before_start_,
                                                 counters_.failed.load() + failed_before_start_});
  }
  if (staged != nullptr) staged_.push_back(*staged);
  emit_batch_outcome(events_, o);
}

void BatchReporter::cancelled(std::uint32_t dropped) {
  const std::lock_guard<std::mutex> one_at_a_time(mutex_);
  // Dropped files never passed through finish(), so with 10 in total, 7 ended and 3 dropped,
  // completed stays 7.
  UploadProgress closing{counters_.completed.load(), total_, "",
                         counters_.skipped.load() + skipped_before_start_,
                         counters_.failed.load() + failed_before_start_};
  closing.cancelled = dropped;
  emit_upload_progress(events_, closing);
}

std::vector<StagedEntry> BatchReporter::take_staged() {
  const std::lock_guard<std::mutex> one_at_a_time(mutex_);
  // The exchange leaves a definitely empty list, so a second call returns nothing.
  return std::exchange(staged_, {});
}

}  // namespace tavilund
