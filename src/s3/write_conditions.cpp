#include "s3/write_conditions.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/uuid.hpp"
#include "lib/side_by_side.hpp"

namespace tavilund {
namespace {

using Condition = StoreForms::Condition;
using TagForm = StoreForms::TagForm;

// A tag no object carries (32 hex digits, as a single-part write's tag has).
constexpr std::string_view kForeignTag = "\"00000000000000000000000000000000\"";
// Every write of the probe stores the same body: a write whose condition a
// service ignores then leaves the object (and an MD5 tag) as it was.
constexpr std::uint8_t kBody[] = {'1'};

std::string scratch_key() { return ".tavilund/.condition-test-" + uuid_v4(); }

// One PUT of the body with one condition header (or none), sent as it is.
Result<HttpResponse, S3Failure> put_with(const S3Storage& storage, const std::string& key,
                                         std::string_view header, std::string value) {
  S3Request req{S3Operation::PutObject, storage.bucket(), key, {}, {}, ByteView(kBody)};
  if (!header.empty()) req.headers.emplace_back(std::string(header), std::move(value));
  return storage.client().send(req);
}

// What a write (or delete) whose condition does not hold was answered.
Condition condition_of(const Result<HttpResponse, S3Failure>& r) {
  if (r.ok()) return Condition::Ignored;
  if (r.error().is_status(412)) return Condition::Kept;
  if (r.error().is_status(501)) return Condition::NotImplemented;
  return Condition::Unknown;
}

// A write refused so that no attempt of it can have stored anything.
bool surely_not_stored(const Result<HttpResponse, S3Failure>& r) {
  return !r.ok() && (r.error().is_status(403) || r.error().is_status(404));
}

std::string etag_header_of(const HttpResponse& response) {
  const std::string* tag = response.find_header("etag");
  return tag != nullptr ? *tag : std::string();
}

// The If-Match value of `tag` (as an ETag header gave it) in `form`.
std::string in_form(std::string_view tag, TagForm form) {
  return form == TagForm::Bare ? bare_etag(tag) : std::string(tag);
}

TagForm other_form(TagForm form) { return form == TagForm::Bare ? TagForm::Quoted : TagForm::Bare; }

}  // namespace

WriteConditionProbe::WriteConditionProbe(const S3Storage& storage, const StoreForms& kept)
    : storage_(storage),
      kept_(kept),
      guess_(kept.if_match_tag == TagForm::Bare ? TagForm::Bare : TagForm::Quoted) {
  a_.key = scratch_key();
  b_.key = scratch_key();
}

WriteConditionProbe::~WriteConditionProbe() {
  if (!finished_) remove_scratch();
}

void WriteConditionProbe::write_scratch() {
  bool a_refused = false;
  bool b_refused = false;
  side_by_side({
      [&] {
        auto created = put_with(storage_, a_.key, "if-none-match", "*");
        if (created.ok()) {
          a_.written = true;
          a_.tag = etag_header_of(*created);
          return;
        }
        if (!created.error().is_status(501)) {
          a_refused = surely_not_stored(created);
          return;
        }
        measured_.create_only = Condition::NotImplemented;
        auto plain = put_with(storage_, a_.key, "", "");
        a_.written = plain.ok();
        if (plain.ok()) a_.tag = etag_header_of(*plain);
        a_refused = surely_not_stored(plain);
      },
      [&] {
        auto plain = put_with(storage_, b_.key, "", "");
        b_.written = plain.ok();
        b_refused = surely_not_stored(plain);
      },
  });
  // Nothing to clean up where the service refused the write outright.
  if (a_refused) a_.key.clear();
  if (b_refused) b_.key.clear();
}

StoreForms WriteConditionProbe::finish() {
  test_conditions();
  return clean_up(nullptr);
}

void WriteConditionProbe::test_conditions() {
  // Round 2. Each call writes a field of its own.
  bool b_gone = false;
  std::vector<std::function<void()>> tests;
  if (a_.written && measured_.create_only == Condition::Unknown) {
    tests.emplace_back([&] {
      measured_.create_only = condition_of(put_with(storage_, a_.key, "if-none-match", "*"));
    });
  }
  if (a_.written) {
    tests.emplace_back([&] {
      measured_.if_match =
          condition_of(put_with(storage_, a_.key, "if-match", std::string(kForeignTag)));
    });
  }
  // With no form kept, both forms are tried at once: a wrong guess would
  // cost the first connect to a store a round of its own.
  const TagForm other = other_form(guess_);
  const bool both_forms = kept_.if_match_tag == TagForm::Unknown && a_.written && !a_.tag.empty() &&
                          in_form(a_.tag, other) != in_form(a_.tag, guess_);
  bool guess_taken = false;
  bool other_taken = false;
  if (a_.written && !a_.tag.empty()) {
    tests.emplace_back([&] {
      auto own = put_with(storage_, a_.key, "if-match", in_form(a_.tag, guess_));
      if (own.ok()) {
        guess_taken = true;
      } else {
        guess_refused_ = own.error().is_status(412);
      }
    });
  }
  if (both_forms) {
    tests.emplace_back(
        [&] { other_taken = put_with(storage_, a_.key, "if-match", in_form(a_.tag, other)).ok(); });
  }
  if (b_.written) {
    tests.emplace_back([&] {
      S3Request req{S3Operation::DeleteObject, storage_.bucket(), b_.key, {}, {}, {}};
      req.headers.emplace_back("if-match", std::string(kForeignTag));
      auto deleted = storage_.client().send(req);
      measured_.delete_if_match = condition_of(deleted);
      b_gone = deleted.ok() || deleted.error().is_status(404);
    });
  }
  side_by_side(std::move(tests));
  if (guess_taken) {
    measured_.if_match_tag = guess_;
  } else if (other_taken) {
    measured_.if_match_tag = other;
  }
  other_tried_ = both_forms;
  if (b_gone) b_.key.clear();
  apply_store_forms(storage_.client().quirks(), measured_, kept_);
}

StoreForms WriteConditionProbe::clean_up(const std::function<void()>& before_removal) {
  finished_ = true;
  // Round 3: the other tag form where the guess was refused (a service that
  // keeps If-Match refuses a tag in a form it does not match), then the
  // scratch objects go.
  const TagForm other = other_form(guess_);
  const bool try_other =
      guess_refused_ && !other_tried_ && in_form(a_.tag, other) != in_form(a_.tag, guess_);
  if (try_other && put_with(storage_, a_.key, "if-match", in_form(a_.tag, other)).ok()) {
    measured_.if_match_tag = other;
  }
  if (before_removal) before_removal();
  remove_scratch();
  measured_.signed_payloads = storage_.client().quirks().has(ServiceQuirks::Quirk::SignedPayloads);
  apply_store_forms(storage_.client().quirks(), measured_, kept_);
  return measured_;
}

void WriteConditionProbe::remove_scratch() {
  side_by_side({
      [&] {
        if (!a_.key.empty()) (void)delete_object(storage_, a_.key);
      },
      [&] {
        if (!b_.key.empty()) (void)delete_object(storage_, b_.key);
      },
  });
}

StoreForms measure_write_conditions(const S3Storage& storage, const StoreForms& kept) {
  WriteConditionProbe probe(storage, kept);
  probe.write_scratch();
  return probe.finish();
}

}  // namespace tavilund
