// A shared throw-away OpenStack Swift (account, container, object and proxy
// servers on one node, with their own memcached) behind its S3 layer, for the
// conformance tests and the races of members: the real store that checks no
// write condition (every conditional PUT is answered 501) and checks a
// delete's tag by a look of its own before a plain delete. Started on first
// use (about 3-8 s) on a free 127.0.0.1 port, by the shared tools' start tool,
// as the user the tests run as (root too), and stopped by the pids it
// recorded when the process exits.
//
// It is optional: shared() gives nullptr, with the reason logged once and
// kept in unavailable_reason(), when TAVILUND_SWIFT=0, when Swift's packages
// (swift, swift-proxy, swift-account, swift-container, swift-object,
// python3-swift, memcached) or the start tool are missing, or when it fails
// to start. With TAVILUND_SWIFT=1 it is required: then each call of shared()
// that gives nullptr also fails the running test.
//
// Usage:  auto* swift = SwiftS3::shared();
//         if (swift == nullptr) GTEST_SKIP() << SwiftS3::unavailable_reason();
//
// Thread-safety: as MotoServer.
#pragma once

#include <memory>
#include <string>

#include "support/moto.hpp"  // S3Account

namespace tavilund::testing {

class SwiftS3 {
 public:
  static SwiftS3* shared();
  static std::string unavailable_reason();  // "" when shared() gives a service

  const std::string& endpoint() const;  // "http://127.0.0.1:PORT"
  std::string region() const;           // "us-east-1"
  // The one user, allowed everything; its access key has Swift's form
  // "account:user".
  const S3Account& account() const;

  // A fresh, uniquely named, empty bucket. Returns its name; a failure to
  // create it fails the running test (ADD_FAILURE).
  std::string create_bucket();

  SwiftS3(const SwiftS3&) = delete;
  SwiftS3& operator=(const SwiftS3&) = delete;
  ~SwiftS3();

 private:
  SwiftS3();
  static SwiftS3& instance();
  static bool start_once();  // starts the service on first call; true when it runs
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavilund::testing
