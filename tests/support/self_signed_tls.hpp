// A TLS server on 127.0.0.1 whose certificate nobody trusts: `openssl
// s_server` with a fresh self-signed certificate for 127.0.0.1. A client that
// verifies its peers must refuse it.
//
// Thread-safety: one owner; the server runs until the object goes.
#pragma once

#include <optional>
#include <string>

#include "lib/result.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tavilund::testing {

class SelfSignedTlsServer {
 public:
  // Started and answering, or why not (openssl missing, no certificate).
  static Result<SelfSignedTlsServer, std::string> start();

  std::string endpoint() const;  // "https://127.0.0.1:PORT"

 private:
  SelfSignedTlsServer(TempDir dir, ChildProcess server, int port)
      : dir_(std::move(dir)), server_(std::move(server)), port_(port) {}

  TempDir dir_;
  ChildProcess server_;
  int port_;
};

}  // namespace tavilund::testing
