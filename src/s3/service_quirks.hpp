// Where S3-compatible services differ from each other, kept for one storage
// handle in one place. Nothing here is guessed from the endpoint's name: a
// quirk is learned from how the service answered.
//
//   If-Match form: services compare the If-Match tag of a conditional PUT
//   differently. Most take the ETag exactly as their ETag header carries it
//   (with its quotes); Ceph RGW matches only the bare tag. A handle starts with
//   the quoted form and switches to the bare one for good once a write that
//   was refused with the quoted tag is accepted with the bare tag, while the
//   object still carried that tag.
//
//   Create-only writes: most services store a PUT with If-None-Match "*" only
//   while the key is free, so such a write is its own probe. A handle takes
//   that for granted until the service answers one with 501 (not
//   implemented), or the probe of s3/write_conditions.hpp finds that it
//   stores such a write over an existing object; from then on it looks
//   before it writes.
//
//   If-Match writes: a service that stores a PUT whose If-Match names a tag
//   the object does not carry keeps no write condition at all; once the probe
//   finds that (or the service answers one with 501), conditional writes are
//   not sent: the store keeps the condition itself with a look right before
//   a plain write (s3/object_store.hpp).
//
//   If-Match deletes: many services delete an object whatever tag the
//   If-Match of the DELETE names (Ceph RGW does). A handle takes that for
//   granted until the probe sees a DELETE refused (412) because the object
//   carries another tag, on a service that keeps a write condition as well;
//   from then on a delete by tag alone is known to delete nothing but the
//   object that carries it (KeepsDeleteConditions, the one quirk that marks
//   something a service does, not something it lacks). A refusal alone
//   proves no more than a look: Swift's S3 layer, which keeps no write
//   condition, refuses such a DELETE after a look of its own and then
//   deletes plainly, so a write between the two is deleted.
//
//   Payload hashes: a request body's SHA-256 is signed only where nothing
//   else guards the body on its way (s3/s3_options.hpp); a service that
//   refuses a write whose payload is left unsigned, but takes it signed, is
//   sent signed payloads from then on (SignedPayloads).
//
// Thread-safety: every member may be used from any thread at once.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "s3/entity_tag.hpp"

namespace tavilund {

class ServiceQuirks {
 public:
  enum class Quirk {
    BareIfMatchTag,
    NoCreateOnlyWrites,
    NoIfMatchWrites,
    KeepsDeleteConditions,
    SignedPayloads,
  };

  // The one function that sets a quirk.
  void learn(Quirk quirk);
  bool has(Quirk quirk) const;

  // The If-Match value to send for an entity tag as an ETag header gave it.
  std::string if_match_value(std::string_view etag) const;

 private:
  std::atomic<bool> bare_if_match_{false};
  std::atomic<bool> no_create_only_{false};
  std::atomic<bool> no_if_match_{false};
  std::atomic<bool> keeps_delete_conditions_{false};
  std::atomic<bool> signed_payloads_{false};
};

}  // namespace tavilund
