// Helpers for the upload tests: source files in a temporary folder, a
// recorder of the events a batch sends (with an optional hook that runs on
// each event, on the emitting thread), and a look at what the bucket holds.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/json_writer.hpp"
#include "sync/upload_events.hpp"

namespace tavilund::testing {

inline std::filesystem::path write_source(const std::filesystem::path& path,
                                          std::string_view body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  EXPECT_TRUE(out.good()) << path;
  return path;
}

// A file of `size` zero bytes that takes no disk space (sparse).
inline std::filesystem::path sparse_source(const std::filesystem::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  return path;
}

struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json payload;
  std::string text() const { return name + " " + json::write(payload); }
};

class EventLog {
 public:
  using Hook = std::function<void(const RecordedEvent&)>;

  UploadEventFn sink() {
    return [this](std::string_view name, const nlohmann::ordered_json& payload) {
      RecordedEvent e{std::string(name), payload};
      Hook hook;
      {
        std::lock_guard<std::mutex> held(mu_);
        events_.push_back(e);
        hook = hook_;
      }
      if (hook) hook(e);
    };
  }
  void on_event(Hook hook) {
    std::lock_guard<std::mutex> held(mu_);
    hook_ = std::move(hook);
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard<std::mutex> held(mu_);
    return events_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.text());
    return out;
  }
  std::vector<nlohmann::ordered_json> outcomes() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : events()) {
      if (e.name == kBatchOutcomeEvent) out.push_back(e.payload);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<RecordedEvent> events_;
  Hook hook_;
};

}  // namespace tavilund::testing
