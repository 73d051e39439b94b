// A shared throw-away Ceph object gateway (one monitor, one in-memory OSD,
// one radosgw) for the conformance tests: a real S3 engine that checks
// signatures and payload hashes strictly. Started on first use (about 12 s)
// on a free 127.0.0.1 port with fixed keys, stopped when the process exits.
//
// It is optional: shared() gives nullptr, with the reason logged once and
// kept in unavailable_reason(), when TAVILUND_RGW=0, when the Ceph packages
// (radosgw, ceph-mon, ceph-osd, ceph-common) or the start tool are missing,
// or when it fails to start. With TAVILUND_RGW=1 it is required: then each
// call of shared() that gives nullptr also fails the running test.
//
// Usage:  auto* rgw = CephRgw::shared();
//         if (rgw == nullptr) GTEST_SKIP() << CephRgw::unavailable_reason();
//
// Thread-safety: as MotoServer.
#pragma once

#include <memory>
#include <string>

#include "support/moto.hpp"  // S3Account

namespace tavilund::testing {

class CephRgw {
 public:
  static CephRgw* shared();
  static std::string unavailable_reason();  // "" when shared() gives a gateway

  const std::string& endpoint() const;  // "http://127.0.0.1:PORT"
  std::string region() const;           // "us-east-1" (the gateway takes any region)
  const S3Account& account() const;     // the gateway's one user, allowed everything

  // A fresh, uniquely named, empty bucket. Returns its name; a failure to
  // create it fails the running test (ADD_FAILURE).
  std::string create_bucket();

  CephRgw(const CephRgw&) = delete;
  CephRgw& operator=(const CephRgw&) = delete;
  ~CephRgw();

 private:
  CephRgw();
  static CephRgw& instance();
  static bool start_once();  // starts the gateway on first call; true when it runs
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavilund::testing
