#include "s3/store_forms.hpp"

namespace tavilund {
namespace {

using Condition = StoreForms::Condition;
using TagForm = StoreForms::TagForm;
using Quirk = ServiceQuirks::Quirk;

bool not_kept(Condition c) { return c == Condition::Ignored || c == Condition::NotImplemented; }

// The measured value where there is one, else the kept one.
template <typename E>
E either(E measured, E kept) {
  return measured != E::Unknown ? measured : kept;
}

}  // namespace

WriteChecks write_checks_of(const StoreForms& measured) {
  if (not_kept(measured.create_only) || not_kept(measured.if_match)) return WriteChecks::None;
  if (measured.create_only == Condition::Kept && measured.if_match == Condition::Kept) {
    return WriteChecks::Kept;
  }
  return WriteChecks::Unknown;
}

void apply_store_forms(ServiceQuirks& quirks, const StoreForms& measured, const StoreForms& kept) {
  // Create-only and If-Match writes: a kept "ignored" stands in for a
  // measurement that failed, as it only makes the handle look before it
  // writes; a kept "kept" never stands in for one.
  Condition create_only = measured.create_only;
  if (create_only == Condition::Unknown && not_kept(kept.create_only)) {
    create_only = kept.create_only;
  }
  if (not_kept(create_only)) quirks.learn(Quirk::NoCreateOnlyWrites);
  Condition if_match = measured.if_match;
  if (if_match == Condition::Unknown && kept.if_match == Condition::Ignored) {
    if_match = Condition::Ignored;
  }
  if (if_match == Condition::Ignored) quirks.learn(Quirk::NoIfMatchWrites);
  // A delete by tag alone leaves out the marker that guards a lock: only
  // what this session saw, and only beside a write condition the service
  // keeps. A service that keeps no write condition yet refuses a delete
  // naming another tag checks that tag by a look of its own before a plain
  // delete (Swift's S3 layer does): a write between the two is deleted.
  const bool keeps_a_write_condition =
      measured.create_only == Condition::Kept || measured.if_match == Condition::Kept;
  if (measured.delete_if_match == Condition::Kept && keeps_a_write_condition) {
    quirks.learn(Quirk::KeepsDeleteConditions);
  }
  if (measured.if_match_tag == TagForm::Bare) quirks.learn(Quirk::BareIfMatchTag);
  if (measured.signed_payloads || kept.signed_payloads) quirks.learn(Quirk::SignedPayloads);
}

StoreForms merge_store_forms(const StoreForms& measured, const StoreForms& kept) {
  StoreForms out;
  out.create_only = either(measured.create_only, kept.create_only);
  out.if_match = either(measured.if_match, kept.if_match);
  out.delete_if_match = either(measured.delete_if_match, kept.delete_if_match);
  out.if_match_tag = either(measured.if_match_tag, kept.if_match_tag);
  out.signed_payloads = measured.signed_payloads || kept.signed_payloads;
  return out;
}

const json::Record<StoreForms>& store_forms_record() {
  static const auto condition =
      json::enum_of<Condition>({{"unknown", Condition::Unknown},
                                {"kept", Condition::Kept},
                                {"ignored", Condition::Ignored},
                                {"not_implemented", Condition::NotImplemented}});
  static const auto tag_form = json::enum_of<TagForm>(
      {{"unknown", TagForm::Unknown}, {"quoted", TagForm::Quoted}, {"bare", TagForm::Bare}});
  static const auto r =
      json::Record<StoreForms>("StoreForms")
          .field("create_only", &StoreForms::create_only, condition, json::Missing::UseDefault)
          .field("if_match", &StoreForms::if_match, condition, json::Missing::UseDefault)
          .field("delete_if_match", &StoreForms::delete_if_match, condition,
                 json::Missing::UseDefault)
          .field("if_match_tag", &StoreForms::if_match_tag, tag_form, json::Missing::UseDefault)
          .field("signed_payloads", &StoreForms::signed_payloads, json::Missing::UseDefault);
  return r;
}

}  // namespace tavilund
