#include "s3/write_conditions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "s3/object_store.hpp"
#include "storage_test_util.hpp"
#include "support/swift.hpp"

namespace tavilund {
namespace {

using testing::answer;
using Condition = StoreForms::Condition;
using TagForm = StoreForms::TagForm;
using Quirk = ServiceQuirks::Quirk;
using testing::FaultResponse;
using testing::RecordedRequest;

// The forms of an If-Match tag a store matches.
enum class Matches { Quoted, Bare };

// Which write conditions a store keeps.
struct Keeps {
  bool create_only = true;
  bool if_match = true;
  bool create_only_not_implemented = false;
  bool delete_if_match = false;
  Matches form = Matches::Quoted;
  bool if_match_not_implemented = false;
};

// A store that keeps what it is given, and the write conditions only as told.
struct Store {
  explicit Store(Keeps k) : keeps(k) {}
  Keeps keeps;

  FaultResponse handle(const RecordedRequest& r) {
    const std::lock_guard<std::mutex> held(mu);
    const std::string key = r.path;
    auto it = objects.find(key);
    if (r.method == "PUT") {
      if (!r.header("if-none-match").empty()) {
        if (keeps.create_only_not_implemented) return answer(501);
        if (keeps.create_only && it != objects.end()) return answer(412);
      }
      const std::string if_match = r.header("if-match");
      if (!if_match.empty() && keeps.if_match_not_implemented) return answer(501);
      if (!if_match.empty() && keeps.if_match &&
          (it == objects.end() || !matches(it->second, if_match))) {
        return answer(412);
      }
      const std::string tag = "\"tag" + std::to_string(++writes) + "\"";
      objects[key] = tag;
      return answer(200, "", {{"ETag", tag}});
    }
    if (r.method == "HEAD") {
      if (it == objects.end()) return answer(404);
      return answer(200, "", {{"ETag", it->second}});
    }
    if (r.method == "DELETE") {
      const std::string if_match = r.header("if-match");
      if (!if_match.empty() && keeps.delete_if_match && it != objects.end() &&
          it->second != if_match) {
        return answer(412);
      }
      objects.erase(key);
      return answer(204);
    }
    return answer(400);
  }

  bool matches(const std::string& tag, const std::string& if_match) const {
    return if_match == (keeps.form == Matches::Bare ? bare_etag(tag) : tag);
  }

  std::mutex mu;
  std::map<std::string, std::string> objects;  // path -> tag
  int writes = 0;
};

TEST(WriteConditions, AServiceThatStoresAConditionalWriteAnywayIsFoundOut) {
  struct Case {
    const char* service;
    Keeps keeps;
    bool no_create_only;
    bool no_if_match;
    bool keeps_delete_conditions;
  };
  const Case cases[] = {
      {"keeps both conditions", Keeps{true, true, false, false}, false, false, false},
      {"ignores If-None-Match", Keeps{false, true, false, false}, true, false, false},
      {"ignores If-Match", Keeps{true, false, false, false}, false, true, false},
      {"ignores both", Keeps{false, false, false, false}, true, true, false},
      {"answers 501 to create-only writes", Keeps{true, true, true, false}, true, false, false},
      {"keeps every condition, deletes too", Keeps{true, true, false, true}, false, false, true},
      // A refused delete alone is no proof: such a service may check the
      // tag by a look of its own before a plain delete (Swift's S3 layer).
      {"answers 501 to every conditional write, refuses deletes naming another tag",
       Keeps{true, true, true, true, Matches::Quoted, true}, true, false, false},
      {"ignores both write conditions, refuses deletes naming another tag",
       Keeps{false, false, false, true}, true, true, false},
      {"keeps only If-Match writes, deletes too", Keeps{false, true, false, true}, true, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    Store store(c.keeps);
    testing::FaultServer server;
    server.set_handler([&](const RecordedRequest& r, std::size_t) { return store.handle(r); });
    const S3Storage storage = testing::fault_storage(server, testing::answered_options());
    (void)measure_write_conditions(storage);
    const ServiceQuirks& quirks = storage.client().quirks();
    EXPECT_EQ(quirks.has(ServiceQuirks::Quirk::NoCreateOnlyWrites), c.no_create_only);
    EXPECT_EQ(quirks.has(ServiceQuirks::Quirk::NoIfMatchWrites), c.no_if_match);
    EXPECT_EQ(quirks.has(ServiceQuirks::Quirk::KeepsDeleteConditions), c.keeps_delete_conditions);
    // The scratch object goes, and nothing else was touched.
    EXPECT_TRUE(store.objects.empty());
    for (const auto& r : server.requests()) {
      EXPECT_EQ(r.path.rfind("/bkt/.tavilund/.condition-test-", 0), 0u) << r.path;
    }
    // Once known, conditional writes are not sent: the store's look takes
    // over.
    const std::size_t probed = server.requests().size();
    if (c.no_create_only) {
      EXPECT_EQ(*put_object_if_absent(storage, "k", to_bytes("x")), ConditionalWrite::Looked);
    }
    if (c.no_if_match) {
      // The look finds no object carrying that tag.
      auto matched = put_object_if_match(storage, "k", to_bytes("x"), "\"t\"");
      ASSERT_FALSE(matched.ok());
      EXPECT_TRUE(matched.error().is_conflict());
    }
    const auto all = server.requests();
    for (std::size_t i = probed; i < all.size(); ++i) {
      EXPECT_EQ(all[i].header("if-none-match"), "") << i;
      EXPECT_EQ(all[i].header("if-match"), "") << i;
    }
    (void)delete_object(storage, "k");
  }
}

TEST(WriteConditions, AProbeThatCannotRunTeachesNothing) {
  testing::FaultServer server;
  server.script({}, answer(503));
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  ::testing::internal::CaptureStderr();
  (void)measure_write_conditions(storage);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(storage.client().quirks().has(ServiceQuirks::Quirk::NoCreateOnlyWrites));
  EXPECT_FALSE(storage.client().quirks().has(ServiceQuirks::Quirk::NoIfMatchWrites));
}

// The tag the probe's conditions name where the object carries another.
const std::string kForeign = "00000000000000000000000000000000";

// The quirks a probe on `store` leaves on a fresh handle, starting from `kept`.
struct Probed {
  StoreForms measured;
  bool no_create_only;
  bool no_if_match;
  bool keeps_delete_conditions;
  bool bare_tag;
  std::vector<RecordedRequest> requests;
};

Probed probe_with(testing::FaultServer& server, const StoreForms& kept) {
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  Probed out;
  out.measured = measure_write_conditions(storage, kept);
  ServiceQuirks& quirks = storage.client().quirks();
  apply_store_forms(quirks, out.measured, kept);
  out.no_create_only = quirks.has(Quirk::NoCreateOnlyWrites);
  out.no_if_match = quirks.has(Quirk::NoIfMatchWrites);
  out.keeps_delete_conditions = quirks.has(Quirk::KeepsDeleteConditions);
  out.bare_tag = quirks.has(Quirk::BareIfMatchTag);
  out.requests = server.requests();
  return out;
}

Probed probe_store(Keeps keeps, const StoreForms& kept) {
  Store store(keeps);
  testing::FaultServer server;
  server.set_handler([&](const RecordedRequest& r, std::size_t) { return store.handle(r); });
  Probed out = probe_with(server, kept);
  EXPECT_TRUE(store.objects.empty());
  return out;
}

StoreForms forms(Condition create_only, Condition if_match, Condition delete_if_match,
                 TagForm tag) {
  StoreForms f;
  f.create_only = create_only;
  f.if_match = if_match;
  f.delete_if_match = delete_if_match;
  f.if_match_tag = tag;
  return f;
}

// What an earlier session kept is measured again, in either direction: a
// condition kept as holding that the service no longer keeps is found out
// before anything relies on it, and one kept as ignored that the service now
// keeps is used again.
TEST(WriteConditions, AKeptFormIsMeasuredAgainAndTheServiceDecides) {
  struct Case {
    const char* service;
    Keeps keeps;
    StoreForms kept;
    StoreForms measured;
  };
  const Case cases[] = {
      {"kept as keeping everything, now ignores everything", Keeps{false, false, false, false},
       forms(Condition::Kept, Condition::Kept, Condition::Kept, TagForm::Bare),
       forms(Condition::Ignored, Condition::Ignored, Condition::Ignored, TagForm::Bare)},
      {"kept as ignoring everything, now keeps everything", Keeps{true, true, false, true},
       forms(Condition::Ignored, Condition::Ignored, Condition::Ignored, TagForm::Bare),
       forms(Condition::Kept, Condition::Kept, Condition::Kept, TagForm::Quoted)},
      {"kept as keeping deletes, now ignores them", Keeps{true, true, false, false, Matches::Bare},
       forms(Condition::Kept, Condition::Kept, Condition::Kept, TagForm::Bare),
       forms(Condition::Kept, Condition::Kept, Condition::Ignored, TagForm::Bare)},
      {"kept as keeping create-only writes, now answers them 501", Keeps{true, true, true, false},
       forms(Condition::Kept, Condition::Kept, Condition::Ignored, TagForm::Quoted),
       forms(Condition::NotImplemented, Condition::Kept, Condition::Ignored, TagForm::Quoted)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    const Probed p = probe_store(c.keeps, c.kept);
    EXPECT_EQ(p.measured.create_only, c.measured.create_only);
    EXPECT_EQ(p.measured.if_match, c.measured.if_match);
    EXPECT_EQ(p.measured.delete_if_match, c.measured.delete_if_match);
    const bool ignores_if_match = c.measured.if_match == Condition::Ignored;
    // A service that ignores If-Match takes any form.
    if (!ignores_if_match) {
      EXPECT_EQ(p.measured.if_match_tag, c.measured.if_match_tag);
    }
    EXPECT_EQ(p.no_create_only, c.measured.create_only != Condition::Kept);
    EXPECT_EQ(p.no_if_match, ignores_if_match);
    EXPECT_EQ(p.keeps_delete_conditions, c.measured.delete_if_match == Condition::Kept);
    EXPECT_EQ(merge_store_forms(p.measured, c.kept).delete_if_match, c.measured.delete_if_match);
  }
}

// The tag form a write's If-Match is matched in is measured on the probe's
// own object. A kept form is tried first, alone, so a right guess needs one
// try and a wrong one a second in the last round; with none kept both forms
// are tried in the same round, so a first connect never spends a round on a
// wrong guess.
TEST(WriteConditions, TheTagFormIsMeasuredWithTheKeptOneTriedFirst) {
  struct Case {
    Matches service;
    TagForm kept;
    TagForm measured;
    std::size_t tries;       // PUTs If-Match A's own tag, in either form
    std::size_t last_round;  // of them, sent in the last round
  };
  const Case cases[] = {
      {Matches::Quoted, TagForm::Unknown, TagForm::Quoted, 2, 0},
      {Matches::Quoted, TagForm::Quoted, TagForm::Quoted, 1, 0},
      {Matches::Quoted, TagForm::Bare, TagForm::Quoted, 2, 1},
      {Matches::Bare, TagForm::Unknown, TagForm::Bare, 2, 0},
      {Matches::Bare, TagForm::Quoted, TagForm::Bare, 2, 1},
      {Matches::Bare, TagForm::Bare, TagForm::Bare, 1, 0},
  };
  const auto own_tag_tries = [](const std::vector<RecordedRequest>& requests, std::size_t from) {
    std::size_t tries = 0;
    for (std::size_t i = from; i < requests.size(); ++i) {
      const std::string tag = bare_etag(requests[i].header("if-match"));
      if (requests[i].method == "PUT" && !tag.empty() && tag != kForeign) ++tries;
    }
    return tries;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "service " << static_cast<int>(c.service) << ", kept "
                                      << static_cast<int>(c.kept));
    Keeps keeps;
    keeps.form = c.service;
    Store store(keeps);
    testing::FaultServer server;
    server.set_handler([&](const RecordedRequest& r, std::size_t) { return store.handle(r); });
    const S3Storage storage = testing::fault_storage(server, testing::answered_options());
    StoreForms kept;
    kept.if_match_tag = c.kept;
    WriteConditionProbe probe(storage, kept);
    probe.write_scratch();
    probe.test_conditions();
    const std::size_t after_round_2 = server.requests().size();
    const StoreForms measured = probe.clean_up(nullptr);
    EXPECT_EQ(measured.if_match_tag, c.measured);
    EXPECT_EQ(storage.client().quirks().has(Quirk::BareIfMatchTag), c.measured == TagForm::Bare);
    EXPECT_EQ(own_tag_tries(server.requests(), 0), c.tries);
    EXPECT_EQ(own_tag_tries(server.requests(), after_round_2), c.last_round);
    EXPECT_TRUE(store.objects.empty());
  }
}

// A caller may hold the removal of the probe's objects (to send it beside
// requests of its own): the hook runs once every measurement is in, the
// other tag form's try included, and before either object is deleted.
TEST(WriteConditions, TheScratchObjectsGoOnlyAfterTheCallersHookAndTheLastMeasurement) {
  struct Case {
    Matches service;
    TagForm kept;
    bool keeps_deletes;
  };
  const Case cases[] = {
      {Matches::Quoted, TagForm::Quoted, true},
      {Matches::Bare, TagForm::Unknown, true},
      {Matches::Bare, TagForm::Unknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "service " << static_cast<int>(c.service) << ", kept "
                                      << static_cast<int>(c.kept));
    Keeps keeps;
    keeps.form = c.service;
    keeps.delete_if_match = c.keeps_deletes;
    Store store(keeps);
    testing::FaultServer server;
    server.set_handler([&](const RecordedRequest& r, std::size_t) { return store.handle(r); });
    const S3Storage storage = testing::fault_storage(server, testing::answered_options());
    StoreForms kept;
    kept.if_match_tag = c.kept;
    WriteConditionProbe probe(storage, kept);
    probe.write_scratch();
    probe.test_conditions();
    std::size_t deletes_before = 0;
    std::size_t objects_before = 0;
    std::size_t requests_before = 0;
    const StoreForms measured = probe.clean_up([&] {
      requests_before = server.requests().size();
      for (const auto& r : server.requests()) deletes_before += r.method == "DELETE" ? 1u : 0u;
      const std::lock_guard<std::mutex> held(store.mu);
      objects_before = store.objects.size();
    });
    const TagForm form = c.service == Matches::Bare ? TagForm::Bare : TagForm::Quoted;
    EXPECT_EQ(measured.if_match_tag, form);
    // Only round 2's conditional delete of the second object came before.
    EXPECT_EQ(deletes_before, 1u);
    EXPECT_EQ(objects_before, c.keeps_deletes ? 2u : 1u);
    EXPECT_TRUE(store.objects.empty());
    const auto all = server.requests();
    ASSERT_GT(all.size(), requests_before);
    for (std::size_t i = requests_before; i < all.size(); ++i) {
      EXPECT_EQ(all[i].method, "DELETE") << i;
      EXPECT_EQ(all[i].header("if-match"), "") << i;
    }
  }
}

// A condition whose request fails teaches nothing, and leaves the others
// measured. Where nothing was measured, a kept "ignored" stands in (it only
// makes the handle look before it writes); a kept "kept" never does, nor a
// kept tag form: the handle then starts from the defaults, as with nothing
// kept. The kept forms survive a probe that could not run.
TEST(WriteConditions, WhatAProbeCannotMeasureFallsBackOnlyToTheCarefulSide) {
  const StoreForms careful =
      forms(Condition::Ignored, Condition::Ignored, Condition::Ignored, TagForm::Bare);
  const StoreForms trusting =
      forms(Condition::Kept, Condition::Kept, Condition::Kept, TagForm::Bare);
  struct Case {
    const char* what;
    bool fail_all;  // else only the conditional delete fails
    StoreForms kept;
    bool no_create_only;
    bool no_if_match;
    bool keeps_delete_conditions;
    bool bare_tag;
  };
  const Case cases[] = {
      {"every request fails, careful forms kept", true, careful, true, true, false, false},
      {"every request fails, trusting forms kept", true, trusting, false, false, false, false},
      {"the conditional delete fails, trusting forms kept", false, trusting, false, false, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store store(Keeps{true, true, false, true, Matches::Bare});
    testing::FaultServer server;
    server.set_handler([&](const RecordedRequest& r, std::size_t) {
      if (c.fail_all || (r.method == "DELETE" && !r.header("if-match").empty())) {
        return answer(503);
      }
      return store.handle(r);
    });
    ::testing::internal::CaptureStderr();
    const Probed p = probe_with(server, c.kept);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.no_create_only, c.no_create_only);
    EXPECT_EQ(p.no_if_match, c.no_if_match);
    EXPECT_EQ(p.keeps_delete_conditions, c.keeps_delete_conditions);
    EXPECT_EQ(p.bare_tag, c.bare_tag);
    EXPECT_EQ(p.measured.delete_if_match, Condition::Unknown);
    if (c.fail_all) {
      EXPECT_EQ(merge_store_forms(p.measured, c.kept), c.kept);
    }
  }
}

// A delete by tag alone is trusted only where this session measured the
// delete's condition kept beside a write condition kept: a refusal of a
// delete naming another tag is all a probe sees of a service that checks the
// tag by a look of its own and then deletes plainly (Swift's S3 layer), and
// a service that keeps no write condition gives no reason to think its
// deletes do better. Kept forms never give it.
TEST(StoreFormsRules, ADeleteConditionIsTrustedOnlyBesideAWriteConditionKept) {
  struct Case {
    const char* what;
    StoreForms measured;
    StoreForms kept;
    bool keeps_delete_conditions;
  };
  const StoreForms none;
  const Case cases[] = {
      {"every condition kept",
       forms(Condition::Kept, Condition::Kept, Condition::Kept, TagForm::Quoted), none, true},
      {"deletes and create-only writes kept",
       forms(Condition::Kept, Condition::Ignored, Condition::Kept, TagForm::Quoted), none, true},
      {"deletes and If-Match writes kept",
       forms(Condition::NotImplemented, Condition::Kept, Condition::Kept, TagForm::Quoted), none,
       true},
      {"deletes refused, every write condition answered 501 (Swift's S3 layer)",
       forms(Condition::NotImplemented, Condition::NotImplemented, Condition::Kept,
             TagForm::Unknown),
       none, false},
      {"deletes refused, every write condition ignored",
       forms(Condition::Ignored, Condition::Ignored, Condition::Kept, TagForm::Quoted), none,
       false},
      {"deletes refused, the write conditions not measured",
       forms(Condition::Unknown, Condition::Unknown, Condition::Kept, TagForm::Unknown), none,
       false},
      {"deletes refused, the write conditions only kept as kept",
       forms(Condition::Unknown, Condition::Unknown, Condition::Kept, TagForm::Unknown),
       forms(Condition::Kept, Condition::Kept, Condition::Kept, TagForm::Quoted), false},
      {"deletes ignored, every write condition kept (the Ceph gateway)",
       forms(Condition::Kept, Condition::Kept, Condition::Ignored, TagForm::Bare), none, false},
      {"nothing measured, every condition kept as kept", none,
       forms(Condition::Kept, Condition::Kept, Condition::Kept, TagForm::Quoted), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceQuirks quirks;
    apply_store_forms(quirks, c.measured, c.kept);
    EXPECT_EQ(quirks.has(Quirk::KeepsDeleteConditions), c.keeps_delete_conditions);
  }
}

// Swift's S3 layer as measured by the probe: every conditional PUT answered
// 501 (so no tag form can be measured), a DELETE naming another tag refused
// with 412. The handle looks before every create-only write, learns the
// If-Match writes' 501 on the first one, and does not trust the delete's
// refusal. The probe leaves nothing behind.
TEST(WriteConditions, SwiftsS3LayerIsMeasuredAsTheToolsSay) {
  testing::SwiftS3* swift = testing::SwiftS3::shared();
  if (swift == nullptr) GTEST_SKIP() << testing::SwiftS3::unavailable_reason();
  const S3Storage storage = build_s3_client(
      ConnectionParams{swift->endpoint(), swift->create_bucket(), swift->account().access_key,
                       swift->account().secret_key, swift->region()},
      testing::answered_options());
  const StoreForms measured = measure_write_conditions(storage);
  EXPECT_EQ(measured.create_only, Condition::NotImplemented);
  EXPECT_EQ(measured.if_match, Condition::NotImplemented);
  EXPECT_EQ(measured.delete_if_match, Condition::Kept);
  EXPECT_EQ(measured.if_match_tag, TagForm::Unknown);
  EXPECT_FALSE(measured.signed_payloads);
  const ServiceQuirks& quirks = storage.client().quirks();
  EXPECT_TRUE(quirks.has(Quirk::NoCreateOnlyWrites));
  EXPECT_FALSE(quirks.has(Quirk::NoIfMatchWrites));
  EXPECT_FALSE(quirks.has(Quirk::KeepsDeleteConditions));
  EXPECT_FALSE(quirks.has(Quirk::BareIfMatchTag));
  auto left = list_prefix(storage, "");
  ASSERT_TRUE(left.ok()) << display(left.error());
  EXPECT_TRUE(left->empty());

  ASSERT_TRUE(put_object(storage, "k", to_bytes("v1"), false).ok());
  auto matched = put_object_if_match(storage, "k", to_bytes("v2"), head_object(storage, "k")->etag);
  ASSERT_TRUE(matched.ok()) << display(matched.error());
  EXPECT_EQ(*matched, ConditionalWrite::Looked);
  EXPECT_TRUE(quirks.has(Quirk::NoIfMatchWrites));
}

}  // namespace
}  // namespace tavilund
