// Finding out whether a service keeps the write conditions that the workspace
// relies on, before anything depends on them. Some S3-compatible services
// answer a conditional PUT they do not implement with 501, which the writers
// notice by themselves; others store the write and answer 200 as if the
// condition had held, which nothing else would notice until a write replaced
// an object it should have left alone.
//
// learn_write_conditions writes a scratch object of its own
// (".tavilund/.condition-test-" + a random UUID, so members probing at once
// never meet) three times and deletes it:
//   1. create-only: stored (501: the service has no create-only writes)
//   2. create-only again over it: must be refused (412); stored means the
//      condition is ignored -> Quirk::NoCreateOnlyWrites
//   3. If-Match a tag it does not carry: must be refused (412); stored means
//      the condition is ignored -> Quirk::NoIfMatchWrites
//   4. DELETE If-Match a tag it does not carry: refused (412) means deletes
//      keep their condition -> Quirk::KeepsDeleteConditions; deleted (or a
//      plain delete after a 501) teaches nothing new
// A step that fails for another reason (a network failure, say) teaches
// nothing and ends the probe: the handle keeps what it knew.
//
// Thread-safety: as the storage handle; the quirks it learns are atomic.
#pragma once

#include "s3/s3_storage.hpp"

namespace tavilund {

// The probe above; never fails (what it cannot learn stays as it was).
void learn_write_conditions(const S3Storage& storage);

}  // namespace tavilund
