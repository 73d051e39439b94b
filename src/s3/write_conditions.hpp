// Finding out whether a service keeps the write conditions that the workspace
// relies on, before anything depends on them. Some S3-compatible services
// answer a conditional PUT they do not implement with 501, which the writers
// notice by themselves; others store the write and answer 200 as if the
// condition had held, which nothing else would notice until a write replaced
// an object it should have left alone.
//
// The probe writes two scratch objects of its own (".tavilund/.condition-test-"
// + a random UUID each, so members probing at once never meet), in three
// rounds whose requests go side by side:
//   1. A: create-only (501: the service has no create-only writes; A is then
//      written plainly), B: a plain write
//   2. over A, each with the same body, so that none changes what the others
//      meet: create-only again (refused 412: kept; stored: ignored); If-Match
//      a tag A does not carry (refused: kept; stored: ignored); If-Match A's
//      own tag in the form guessed (the kept one, else quoted: taken means
//      the service matches that form), and where no form was kept also in
//      the other form (the guessed one stands where both are taken). On B:
//      DELETE If-Match a tag it does not carry (refused: deletes keep their
//      condition; deleted: ignored).
//   3. where A's own tag was refused in the kept form, once more in the
//      other form (taken: that is the service's form); then both objects are
//      deleted (their results are not looked at).
// A request that fails for another reason (a network failure, say) teaches
// nothing about its own condition and leaves the others as measured. Every
// request is sent as it is, whatever the handle already believes of the
// service, so a belief that went stale is measured again.
//
// What a measurement may make of a handle is s3/store_forms.hpp's: the probe
// puts what rounds 2 and 3 measured to work on its handle's quirks as each of
// them ends (apply_store_forms, with the kept forms), so that a write sent
// after round 2 is already made the way the service needs.
//
// Thread-safety: as the storage handle; any number of probes may run at
// once. A WriteConditionProbe is used by one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "s3/object_store.hpp"
#include "s3/s3_storage.hpp"
#include "s3/store_forms.hpp"

namespace tavilund {

// The probe in its parts, for a caller that sends other requests beside
// them (ObjectStore::probe_forms gives it): write_scratch() is round 1,
// test_conditions() round 2, clean_up() round 3; finish() is rounds 2 and 3.
class WriteConditionProbe final : public FormsProbe {
 public:
  // `kept`: an earlier measurement of the service: its tag form is the first
  // guess, and what the probe applies stands on it where nothing was
  // measured (apply_store_forms).
  WriteConditionProbe(const S3Storage& storage, const StoreForms& kept);
  // Deletes what write_scratch() wrote when finish() never ran.
  ~WriteConditionProbe() override;
  WriteConditionProbe(const WriteConditionProbe&) = delete;
  WriteConditionProbe& operator=(const WriteConditionProbe&) = delete;

  void write_scratch() override;
  // Applies what it measured to the handle.
  void test_conditions() override;
  // The measurement (Unknown where a request failed; signed_payloads as the
  // handle has learned by now), applied to the handle. Call once, after
  // test_conditions(); `before_removal` as FormsProbe says.
  StoreForms clean_up(const std::function<void()>& before_removal) override;
  // test_conditions() then clean_up().
  StoreForms finish();

 private:
  struct Scratch {
    std::string key;
    bool written = false;
    std::string tag;  // A's entity tag as its write answered
  };
  void remove_scratch();

  const S3Storage& storage_;
  const StoreForms kept_;
  StoreForms::TagForm guess_;
  Scratch a_;
  Scratch b_;
  StoreForms measured_;
  bool guess_refused_ = false;  // A's own tag was refused in the guessed form
  bool other_tried_ = false;    // round 2 also tried the other form
  bool finished_ = false;
};

// The whole probe, applied to the handle. Never fails: what it cannot learn
// stays Unknown.
StoreForms measure_write_conditions(const S3Storage& storage, const StoreForms& kept = {});

}  // namespace tavilund
