// The helper process of the S3 fixtures (moto_setup.py run by the test
// Python): sets up IAM users on moto, creates buckets on request, and cleans
// up the server should the test process die without stopping it.
//
// Thread-safety: create_bucket() may be called from many threads (requests
// are serialised); start() and stop() belong to the fixture that owns it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "support/process.hpp"

namespace tavilund::testing {

class S3Helper {
 public:
  // Starts the helper without waiting for it: `args` are passed to
  // moto_setup.py after --endpoint and --region. Returns the reason when it
  // cannot be started.
  static Result<S3Helper, std::string> spawn(const std::string& endpoint, const std::string& region,
                                             const std::vector<std::string>& args,
                                             const std::string& log_path);
  // Waits for the JSON line the helper prints once ready (the IAM accounts
  // with --setup-iam, "{}" otherwise) and keeps it as first_line(). Returns
  // the reason, with the end of its log, when it does not come in time.
  Status<std::string> wait_ready(std::chrono::milliseconds timeout);
  S3Helper(S3Helper&& other) noexcept;
  S3Helper& operator=(S3Helper&&) = delete;
  S3Helper(const S3Helper&) = delete;
  S3Helper& operator=(const S3Helper&) = delete;
  ~S3Helper() = default;  // the child is killed if still running

  const std::string& first_line() const { return first_line_; }

  // Creates the bucket. Returns the service's reason when it fails.
  Status<std::string> create_bucket(const std::string& name);

  // Tells the helper to exit without its clean-up and waits briefly.
  void stop();
  // For a forked copy of the test process: lets go without stopping it.
  void forget();

 private:
  S3Helper(ChildProcess child, std::string log_path)
      : child_(std::move(child)), log_path_(std::move(log_path)) {}
  std::mutex mu_;
  ChildProcess child_;
  std::string log_path_;
  std::string first_line_;
};

// The last `max_bytes` of a file, for failure messages ("" when unreadable).
std::string file_tail(const std::string& path, std::size_t max_bytes = 2000);

}  // namespace tavilund::testing
