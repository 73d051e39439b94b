#include "s3/write_conditions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"
#include "storage_test_util.hpp"

namespace tavilund {
namespace {

using testing::answer;
using testing::FaultResponse;
using testing::RecordedRequest;

// Which write conditions a store keeps.
struct Keeps {
  bool create_only = true;
  bool if_match = true;
  bool create_only_not_implemented = false;
  bool delete_if_match = false;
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
      if (!if_match.empty() && keeps.if_match && (it == objects.end() || it->second != if_match)) {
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    Store store(c.keeps);
    testing::FaultServer server;
    server.set_handler([&](const RecordedRequest& r, std::size_t) { return store.handle(r); });
    const S3Storage storage = testing::fault_storage(server, testing::answered_options());
    learn_write_conditions(storage);
    const ServiceQuirks& quirks = storage.client().quirks();
    EXPECT_EQ(quirks.has(ServiceQuirks::Quirk::NoCreateOnlyWrites), c.no_create_only);
    EXPECT_EQ(quirks.has(ServiceQuirks::Quirk::NoIfMatchWrites), c.no_if_match);
    EXPECT_EQ(quirks.has(ServiceQuirks::Quirk::KeepsDeleteConditions), c.keeps_delete_conditions);
    // The scratch object goes, and nothing else was touched.
    EXPECT_TRUE(store.objects.empty());
    for (const auto& r : server.requests()) {
      EXPECT_EQ(r.path.rfind("/bkt/.tavilund/.condition-test-", 0), 0u) << r.path;
    }
    // Once known, conditional writes are not sent: the callers' plain forms
    // take over.
    if (c.no_create_only) {
      EXPECT_EQ(*put_object_if_absent(storage, "k", to_bytes("x")),
                ConditionalWrite::NotImplemented);
    }
    if (c.no_if_match) {
      EXPECT_EQ(*put_object_if_match(storage, "k", to_bytes("x"), "\"t\""),
                ConditionalWrite::NotImplemented);
    }
  }
}

TEST(WriteConditions, AProbeThatCannotRunTeachesNothing) {
  testing::FaultServer server;
  server.script({}, answer(503));
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  ::testing::internal::CaptureStderr();
  learn_write_conditions(storage);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(storage.client().quirks().has(ServiceQuirks::Quirk::NoCreateOnlyWrites));
  EXPECT_FALSE(storage.client().quirks().has(ServiceQuirks::Quirk::NoIfMatchWrites));
}

}  // namespace
}  // namespace tavilund
