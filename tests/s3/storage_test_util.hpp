// Helpers shared by the storage tests: handles on the fault server and on
// moto, their limits (long where the server answers, short only where it
// holds its answer) and recorded waits.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/errors.hpp"
#include "s3/s3_storage.hpp"
#include "support/fault_server.hpp"
#include "support/moto.hpp"

namespace tavilund::testing {

// Waits taken by a storage handle, recorded instead of slept.
class WaitRecorder {
 public:
  std::function<void(std::chrono::milliseconds)> sleeper() {
    return [this](std::chrono::milliseconds d) {
      std::lock_guard<std::mutex> lock(mu_);
      waits_.push_back(d);
    };
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard<std::mutex> lock(mu_);
    return waits_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::chrono::milliseconds> waits_;
};

// Limits for every case in which the server answers (the fault server, moto,
// a gateway): the production ones, which a loaded test machine meets, so
// that a time-out there would be the client's fault, never the machine's.
// The waits between attempts are short (1 ms doubling up to 8 ms) and go to
// `rec` when given.
inline S3ClientOptions answered_options(WaitRecorder* rec = nullptr) {
  S3ClientOptions o;
  o.client_backoff = BackoffPolicy{std::chrono::milliseconds(1), std::chrono::milliseconds(8)};
  if (rec != nullptr) o.sleep = rec->sleeper();
  return o;
}

// Short limits, for a case that needs a time-out to fire: the fault server
// holds its answer (never_answer(), a stalled body, hold()) until the client
// gives up. Every request of such a case is held: an answered request under
// these limits would depend on the machine answering within them.
inline S3ClientOptions held_answer_options(
    WaitRecorder* rec = nullptr, std::chrono::milliseconds attempt = std::chrono::milliseconds(300),
    std::chrono::milliseconds operation = std::chrono::milliseconds(700)) {
  S3ClientOptions o = answered_options(rec);
  o.attempt_timeout = attempt;
  o.operation_timeout = operation;
  return o;
}

inline S3Storage fault_storage(const FaultServer& server, S3ClientOptions options,
                               std::string bucket = "bkt") {
  return build_s3_client(
      ConnectionParams{server.endpoint(), std::move(bucket), "AKTEST", "secret/key+1", "us-east-1"},
      std::move(options));
}

inline S3Storage moto_storage(const std::string& bucket, const S3Account& account,
                              S3ClientOptions options) {
  MotoServer& moto = MotoServer::shared();
  return build_s3_client(ConnectionParams{moto.endpoint(), bucket, account.access_key,
                                          account.secret_key, moto.region()},
                         std::move(options));
}

inline FaultResponse never_answer() {
  FaultResponse r;
  r.mode = FaultResponse::Mode::NeverAnswer;
  return r;
}

inline FaultResponse cut_body(int status, std::string body, std::size_t after) {
  FaultResponse r;
  r.mode = FaultResponse::Mode::CutBody;
  r.status = status;
  r.body = std::move(body);
  r.cut_after = after;
  return r;
}

inline const char* const kDash = "\xE2\x80\x94";

inline std::string http_text(int status, const std::string& sentence) {
  return "HTTP " + std::to_string(status) + " " + kDash + " " + sentence;
}

inline const std::string kDenied =
    "Access denied. Check that your access key and secret key are correct.";
inline const std::string kNotFound404 =
    "Resource not found. The bucket or file may have been deleted.";
inline const std::string kUnavailable =
    "Storage service temporarily unavailable. Please try again.";

inline std::string failure_text(const S3Error& e) {
  if (const auto* f = std::get_if<S3Error::OperationFailed>(&e.v)) return f->message;
  if (const auto* t = std::get_if<S3Error::TooLarge>(&e.v)) {
    return t->what + " is larger than the limit of " + t->limit;
  }
  return "(not an operation failure: " + display(e) + ")";
}

}  // namespace tavilund::testing
