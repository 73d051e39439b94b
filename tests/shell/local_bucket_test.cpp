/*
 * Checks how the gateway of a bucket on this machine is recognised, read from its files and
 * reported by command. The first tests call the endpoint check and the two file readers directly.
 * The fixture then writes gateway.json and keys.json into a temporary folder, registers the
 * commands over that folder and calls them by name. An answer arrives through a callback, so a
 * call blocks until that callback has filled a shared result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "lib/task_runtime.hpp"
#include "shell/bridge.hpp"
#include "shell/local_bucket.hpp"
#include "shell/local_bucket_facility.hpp"
#include "support/fault_server.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

// Truncating lets a test write the same file again with shorter text and leave nothing of the old.
// The stream closes on return, so the text is in the file before the caller reads it back.
void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(LocalBucket, OnlyPlainHttpTo127001WithAPortIsLocal) {
  struct Case {
    const char* endpoint;
    int port;  // 0: not local
  };
  const Case cases[] = {
      {"http://127.0.0.1:41229", 41229},
      {"http://127.0.0.1:1", 1},
      {"http://127.0.0.1:65535", 65535},
      {"http://127.0.0.1:65536", 0},
      {"http://127.0.0.1:080", 0},
      {"http://127.0.0.1:0", 0},
      {"http://127.0.0.1:", 0},
      {"http://127.0.0.1", 0},
      {"http://127.0.0.1:8080/", 0},
      {"http://127.0.0.1:8080/bucket", 0},
      {"http://127.0.0.1:80a", 0},
      {"https://127.0.0.1:8080", 0},
      {"http://localhost:8080", 0},
      {"http://127.0.0.2:8080", 0},
      {"http://127.0.0.1.example.com:8080", 0},
      {"http://192.168.1.20:8080", 0},
      {"HTTP://127.0.0.1:8080", 0},
      {" http://127.0.0.1:8080", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    // A refusal comes back as nullopt, which value_or turns into the table's 0, so one comparison
    // serves both kinds of row.
    const auto port = local_endpoint_port(c.endpoint);
    EXPECT_EQ(port.value_or(0), c.port) << c.endpoint;
  }
}

TEST(LocalBucket, TheStateAndKeysFilesAreReadOnlyWhenWhole) {
  testing::TempDir dir("tavilund-local-bucket");
  struct Case {
    std::optional<std::string> state;  // nullopt: no file
    bool readable;
  };
  // 70 KiB of spaces. JSON allows white space after the value, so the last row differs from the
  // readable second one in its length alone.
  const std::string big(70 * 1024, ' ');
  // The second row leaves out the port fields and must still give port 7480, which there stands
  // only in the endpoint. A missing region, an empty or numeric bucket name, or an endpoint that
  // is not local makes the whole file unreadable.
  const Case cases[] = {
      {R"({"endpoint":"http://127.0.0.1:7480","bucket":"tavilund-local","region":"us-east-1",)"
       R"("port":7480,"mon_port":7490})",
       true},
      {R"({"endpoint":"http://127.0.0.1:7480","bucket":"b","region":"r"})", true},
      {std::nullopt, false},
      {"", false},
      {"not json", false},
      {R"(["http://127.0.0.1:7480"])", false},
      {R"({"endpoint":"http://127.0.0.1:7480","bucket":"b"})", false},
      {R"({"endpoint":"http://127.0.0.1:7480","bucket":"","region":"r"})", false},
      {R"({"endpoint":"http://127.0.0.1:7480","bucket":7,"region":"r"})", false},
      {R"({"endpoint":"https://s3.example.com","bucket":"b","region":"r"})", false},
      {R"({"endpoint":"http://127.0.0.1:7480","bucket":"b","region":"r"})" + big, false},
  };
  for (const auto& c : cases) {
    // Each row starts without the file, so the row with no state does not find the text of the row
    // before. Removing a file that is not there is no error.
    std::filesystem::remove(dir / "gateway.json");
    if (c.state) write_text(dir / "gateway.json", *c.state);
    const auto bucket = read_local_bucket(dir.path());
    ASSERT_EQ(bucket.has_value(), c.readable) << c.state.value_or("(no file)");
    if (bucket) {
      EXPECT_EQ(bucket->endpoint, "http://127.0.0.1:7480");
      EXPECT_EQ(bucket->port, 7480);
    }
  }

  // The keys file grows step by step: no file, no secret key, an empty secret key, then both keys.
  // Only the last is read, and the slash, plus and equals signs of the secret must come back
  // unchanged.
  EXPECT_FALSE(read_local_bucket_keys(dir.path()));
  write_text(dir / "keys.json", R"({"access_key":"AK"})");
  EXPECT_FALSE(read_local_bucket_keys(dir.path()));
  write_text(dir / "keys.json", R"({"access_key":"AK","secret_key":""})");
  EXPECT_FALSE(read_local_bucket_keys(dir.path()));
  write_text(dir / "keys.json", R"({"access_key":"AK","secret_key":"S/K+1="})");
  const auto keys = read_local_bucket_keys(dir.path());
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->access_key, "AK");
  EXPECT_EQ(keys->secret_key, "S/K+1=");
}

// The two commands through the facility table, on a real runtime, with a
// fault server standing in for the gateway's HTTP port.
class LocalBucketFacility : public ::testing::Test {
 protected:
  LocalBucketFacility() {
    // The folder is passed as a callback that reads folder_ when it is called, so a test can reset
    // folder_ later without registering the commands again.
    register_local_bucket_facility(table_, runtime_, [this] { return folder_; });
  }

  // Puts the port both in the endpoint and in its own field. The doubled braces are how fmt writes
  // literal ones.
  void write_state(int port) {
    write_text(dir_ / "gateway.json",
               fmt::format(R"({{"endpoint":"http://127.0.0.1:{}","bucket":"tavilund-local",)"
                           R"("region":"us-east-1","port":{}}})",
                           port, port));
  }
  void write_keys() {
    write_text(dir_ / "keys.json", R"({"access_key":"LOCALAK","secret_key":"local/secret"})");
  }

  // Calls `name` and waits for its one answer (the work runs on a task).
  CommandResult call(const char* name) {
    const FacilityHandler* handler = table_.find(name);
    EXPECT_NE(handler, nullptr) << name;
    // Shared with the callback, because an answer may come after the wait below has given up: the
    // callback then still writes to a live object, not to a stack frame that is gone.
    auto done = std::make_shared<Answer>();
    (*handler)(nlohmann::json::object(), [done](CommandResult r) {
      // The waiter tests for the result under this same mutex, so the notification cannot fall
      // between its test and its sleep.
      std::lock_guard lock(done->mu);
      done->result = std::move(r);
      done->cv.notify_all();
    });
    std::unique_lock lock(done->mu);
    // The predicate also covers an answer that arrived before the wait began, and it sends
    // spurious wake-ups back to waiting.
    EXPECT_TRUE(done->cv.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return done->result.has_value(); }));
    // After a time-out the caller gets an error result, so that its ok() check fails instead of an
    // empty optional being read.
    return done->result ? *done->result : err(std::string("no answer"));
  }

  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<CommandResult> result;
  };

  testing::TempDir dir_{"tavilund-local-bucket"};
  // Initialised from dir_, so it has to be declared after it.
  std::optional<std::filesystem::path> folder_ = dir_.path();
  FacilityTable table_;
  // Declared last and so destroyed first, while the table and the folder that the handlers were
  // registered with still exist.
  TaskRuntime runtime_;
};

TEST_F(LocalBucketFacility, AnAnsweringBucketIsReportedAndOnlyTheConnectionCarriesKeys) {
  testing::FaultServer gateway;
  testing::FaultResponse refused;  // what an anonymous GET of the root gets
  // The commands are expected to succeed on this 403: a refusal shows that something answers on
  // the port as well as a 200 would.
  refused.status = 403;
  refused.body = "<Error/>";
  gateway.script({}, refused);
  write_state(gateway.port());
  write_keys();
  const std::string endpoint = gateway.endpoint();

  auto status = call("plugin:local-bucket|status");
  ASSERT_TRUE(status.ok()) << status.error();
  // The whole text is compared, so an extra field in the status answer, such as one of the keys,
  // would fail the test.
  EXPECT_EQ(
      status->dump(),
      CommandJson({{"endpoint", endpoint}, {"bucket", "tavilund-local"}, {"region", "us-east-1"}})
          .dump());
  auto connection = call("plugin:local-bucket|connection");
  ASSERT_TRUE(connection.ok()) << connection.error();
  EXPECT_EQ(connection->dump(), CommandJson({{"endpoint", endpoint},
                                             {"bucket", "tavilund-local"},
                                             {"region", "us-east-1"},
                                             {"access_key", "LOCALAK"},
                                             {"secret_key", "local/secret"}})
                                    .dump());
  // The probes asked for the root only, and carried no key.
  const auto requests = gateway.requests();
  // Two commands ran and two requests are allowed in all, so a probe that is retried or sent twice
  // would show here.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/");
    EXPECT_EQ(r.header("authorization"), "");
  }
}

TEST_F(LocalBucketFacility, NoAnswerWithoutAGatewayItsFilesOrItsKeys) {
  // Having no usable bucket is not an error: the commands succeed with JSON null. The stages below
  // share one folder, and each changes only what it needs to.
  const CommandJson none(nullptr);
  // Nothing set up.
  EXPECT_EQ(*call("plugin:local-bucket|status"), none);
  EXPECT_EQ(*call("plugin:local-bucket|connection"), none);

  // Set up, but nothing listens on its port.
  write_state(testing::free_port());
  write_keys();
  EXPECT_EQ(*call("plugin:local-bucket|status"), none);
  EXPECT_EQ(*call("plugin:local-bucket|connection"), none);

  // Answering, but its keys are gone: the connection cannot be handed out.
  testing::FaultServer gateway;
  write_state(gateway.port());
  std::filesystem::remove(dir_ / "keys.json");
  // The status needs only the state file and an answer on the port, so it is still given without
  // the keys.
  EXPECT_NE(*call("plugin:local-bucket|status"), none);
  EXPECT_EQ(*call("plugin:local-bucket|connection"), none);

  // No data folder at all.
  folder_.reset();
  // The gateway still answers and its state file is still in dir_, so the null can only come from
  // the missing folder.
  EXPECT_EQ(*call("plugin:local-bucket|status"), none);
}

}  // namespace
}  // namespace tavilund
