/*
 * Talks to a Python child over its pipes, one line per request and one line per answer. The order
 * is spawn(), then wait_ready(), which consumes the greeting line, then create_bucket() as often
 * as needed, and stop() or forget() at the end. If wait_ready() were skipped, the greeting would
 * be taken for the answer to the first bucket request. The mutex keeps each exchange whole.
 */
#include "support/s3_helper.hpp"

#include <fstream>
#include <iterator>

#include "support/python.hpp"

namespace tavilund::testing {

std::string file_tail(const std::string& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Drops the front: a 5000-byte log with a limit of 2000 loses its first 3000 bytes.
  if (text.size() > max_bytes) text.erase(0, text.size() - max_bytes);
  return text;
}

Result<S3Helper, std::string> S3Helper::spawn(const std::string& endpoint,
                                              const std::string& region,
                                              const std::vector<std::string>& args,
                                              const std::string& log_path) {
  const auto& python = find_test_python();
  if (!python) return err(python.error());
  SpawnOptions o;
  o.argv = {python->interpreter, support_file("moto_setup.py"),
            "--endpoint",        endpoint,
            "--region",          region};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.pipe_stdin = true;
  o.pipe_stdout = true;
  o.log_path = log_path;
  TAVI_TRY(ChildProcess child, ChildProcess::spawn(o));
  return S3Helper(std::move(child), log_path);
}

Status<std::string> S3Helper::wait_ready(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mu_);
  auto line = child_.read_line(timeout);
  // Covers a timeout, an early end of file and any line that is not a JSON object. The child is
  // killed and reaped before its log is read for the message.
  if (!line || line->empty() || (*line)[0] != '{') {
    child_.kill_and_wait();
    return err("the S3 helper did not start: " + file_tail(log_path_));
  }
  first_line_ = std::move(*line);
  return kOk;
}

// A mutex cannot be moved, so the new object gets its own. The source is not locked; no other
// thread may be using it during the move.
S3Helper::S3Helper(S3Helper&& other) noexcept
    : child_(std::move(other.child_)),
      log_path_(std::move(other.log_path_)),
      first_line_(std::move(other.first_line_)) {}

Status<std::string> S3Helper::create_bucket(const std::string& name) {
  // Held from the request to its answer, so that two threads cannot read each other's replies.
  std::lock_guard lock(mu_);
  if (!child_.write_line("bucket " + name)) return err(std::string("the S3 helper has gone"));
  auto answer = child_.read_line(std::chrono::seconds(60));
  if (!answer) return err(std::string("the S3 helper did not answer"));
  if (*answer == "ok") return kOk;
  // The six characters of "error " are cut off; an unexpected answer is returned whole as the
  // reason.
  return err(answer->rfind("error ", 0) == 0 ? answer->substr(6) : *answer);
}

void S3Helper::stop() {
  std::lock_guard lock(mu_);
  // A failed write means the child no longer reads, so it is killed at once. Otherwise it gets
  // five seconds to leave by itself.
  if (child_.write_line("quit")) {
    child_.close_stdin();
    if (!child_.wait_for(std::chrono::seconds(5))) child_.kill_and_wait();
  } else {
    child_.kill_and_wait();
  }
}

void S3Helper::forget() {
  std::lock_guard lock(mu_);
  child_.forget();
}

}  // namespace tavilund::testing
