// StoreForms: what is known of how one S3-compatible service treats the write
// conditions and the forms the workspace relies on, as a value that can be
// measured (s3/write_conditions.hpp), kept between runs
// (session/kept_store_forms.hpp) and put to work on a storage handle's
// ServiceQuirks.
//
// Two kinds of values go through here, and they are trusted differently:
//   measured  what a probe of this session saw the service do. Only a
//             measurement may give a handle a capability that lets a caller
//             leave a safety step out (a delete by tag alone,
//             KeepsDeleteConditions) or that a write's safety stands on (a
//             create-only or If-Match write that is kept).
//   kept      what an earlier session measured. It is a first guess and a
//             fall-back only: it picks the tag form a probe tries first (a
//             right guess saves the probe a round trip), and where this
//             session could not measure a condition, it may only make the
//             handle more careful (a condition kept as ignored), never less.
//
// Thread-safety: plain values; apply_store_forms writes only the atomic
// quirks, so it may run while other threads use the handle.
#pragma once

#include <cstdint>

#include "lib/json_reader.hpp"
#include "s3/service_quirks.hpp"

namespace tavilund {

struct StoreForms {
  // How the service answered a write (or delete) whose condition fails.
  enum class Condition : std::uint8_t {
    Unknown,         // not measured (the request failed, or was never sent)
    Kept,            // refused (412): the condition holds
    Ignored,         // carried out as if the condition had held
    NotImplemented,  // answered 501
  };
  // The If-Match value the service matches a tag in.
  enum class TagForm : std::uint8_t {
    Unknown,
    Quoted,  // as the ETag header gives it, with its quotes
    Bare,    // without the quotes
  };

  Condition create_only = Condition::Unknown;      // PUT If-None-Match "*"
  Condition if_match = Condition::Unknown;         // PUT If-Match
  Condition delete_if_match = Condition::Unknown;  // DELETE If-Match
  TagForm if_match_tag = TagForm::Unknown;
  bool signed_payloads = false;  // the service takes writes only with a signed payload

  friend bool operator==(const StoreForms&, const StoreForms&) = default;
};

// Sets the handle's quirks from this session's measurement and the kept
// forms, by the rules above:
//   NoCreateOnlyWrites     create_only measured Ignored or NotImplemented, or
//                          not measured and kept so
//   NoIfMatchWrites        if_match measured Ignored, or not measured and
//                          kept Ignored
//   KeepsDeleteConditions  delete_if_match measured Kept, and create_only or
//                          if_match measured Kept too (never from kept): a
//                          service that keeps no write condition but refuses
//                          a delete naming another tag may check the tag by
//                          a look of its own before a plain delete, which
//                          keeps nothing against a write in between
//   BareIfMatchTag         if_match_tag measured Bare (never from kept)
//   SignedPayloads         measured or kept (a signed payload is always
//                          taken; a stale one costs hashing, never safety)
// Only ever learns: what a handle already knows stays.
void apply_store_forms(ServiceQuirks& quirks, const StoreForms& measured, const StoreForms& kept);

// What to keep after a session: each measured value, and the kept one where
// nothing was measured.
StoreForms merge_store_forms(const StoreForms& measured, const StoreForms& kept);

// Whether the service checks the conditions of the workspace's writes, as a
// connect measured them (never from kept forms):
//   None     create_only or if_match measured Ignored or NotImplemented: some
//            writes go unchecked by the service
//   Kept     both measured Kept
//   Unknown  otherwise (not measured)
enum class WriteChecks : std::uint8_t { Kept, None, Unknown };

WriteChecks write_checks_of(const StoreForms& measured);

// The record as kept: {"create_only": "kept", "if_match": "ignored",
// "delete_if_match": "not_implemented", "if_match_tag": "bare",
// "signed_payloads": false}; every field may be missing (read as unknown,
// false).
const json::Record<StoreForms>& store_forms_record();

}  // namespace tavilund
