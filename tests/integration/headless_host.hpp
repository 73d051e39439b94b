// A tavilund-headless process with a HOME and a session bus of its own,
// driven one JSON line per command; the events it prints between the answers
// are kept for take_events().
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace tavilund::testing {

inline const std::string kNotConnected =
    "Not connected \u2014 please connect to your workspace first";

inline std::string headless_binary() {
  if (const char* dir = std::getenv("TAVILUND_BINARY_DIR")) {
    return (std::filesystem::path(dir) / "tavilund-headless").string();
  }
  // The test binary lives in <build>/tests.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
          "tavilund-headless")
      .string();
}

class HeadlessHost {
 public:
  using json = nlohmann::json;

  // Starts the host with HOME at `home` (its log in home/host.log) on `bus`.
  HeadlessHost(const std::filesystem::path& home, const std::string& bus) : home_(home), bus_(bus) {
    start();
  }
  ~HeadlessHost() {
    if (host_) (void)stop();
  }
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  // Starts the host again (after stop()), with the same HOME and bus.
  void start() {
    SpawnOptions o;
    o.argv = {headless_binary()};
    o.env = {{"HOME", home_.string()},
             {"XDG_CONFIG_HOME", (home_ / ".config").string()},
             {"DBUS_SESSION_BUS_ADDRESS", bus_}};
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    o.log_path = (home_ / "host.log").string();
    auto child = ChildProcess::spawn(o);
    ASSERT_TRUE(child.ok()) << child.error();
    host_.emplace(std::move(child).value());
  }

  // Ends the host by closing its input; returns its exit status.
  std::optional<int> stop() {
    host_->close_stdin();
    return host_->wait_for(std::chrono::seconds(60));
  }

  // Sends one command; returns its answer; the events before it go to
  // take_events().
  json call(const std::string& cmd, json args = json::object()) {
    const int id = ++next_id_;
    json request = {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
    json answer = send_line(request.dump());
    EXPECT_EQ(answer["id"], id) << answer.dump();
    return answer;
  }
  // Sends one line as it is; returns the next answer (events go to
  // take_events()).
  json send_line(const std::string& line) {
    const std::string text = answer_text(line);
    return text.empty() ? json() : json::parse(text);
  }
  // Sends one line as it is; returns the next answer as the host wrote it
  // (empty when none came).
  std::string answer_text(const std::string& line) {
    EXPECT_TRUE(host_->write_line(line));
    while (true) {
      auto reply = host_->read_line(std::chrono::seconds(120));
      if (!reply) {
        ADD_FAILURE() << "no answer";
        return {};
      }
      json answer = json::parse(*reply);
      if (answer.contains("event")) {
        events_.push_back(answer);
        continue;
      }
      return *reply;
    }
  }
  json ok(const std::string& cmd, json args = json::object()) {
    json a = call(cmd, std::move(args));
    EXPECT_TRUE(a.contains("ok")) << cmd << ": " << a.dump();
    return a.value("ok", json());
  }
  std::string error(const std::string& cmd, json args = json::object()) {
    json a = call(cmd, std::move(args));
    EXPECT_TRUE(a.contains("err")) << cmd << ": " << a.dump();
    return a.value("err", std::string());
  }
  // Whether a workspace is connected: a workspace command is not refused with
  // the not-connected text (whatever else it answers).
  bool connected() {
    json a = call("list_files");
    return a.value("err", std::string()) != kNotConnected;
  }
  std::vector<json> take_events() { return std::exchange(events_, {}); }
  // The running host's process id.
  pid_t pid() const { return host_->pid(); }

 private:
  std::filesystem::path home_;
  std::string bus_;
  std::optional<ChildProcess> host_;
  std::vector<json> events_;
  int next_id_ = 0;
};

}  // namespace tavilund::testing
