// A shared moto S3 server for tests, in IAM mode: signatures and per-action
// permissions are checked. One server per test process, started on first use
// on a free 127.0.0.1 port and killed by its process id when the process exits.
//
// moto's web server closes the connection after every answer, so connection
// reuse cannot be seen here: count connections with FaultServer instead.
//
// Thread-safety: shared() may be called from any thread; the accessors are
// read-only after start-up; create_bucket() and request_count() are safe to
// call concurrently.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tavilund::testing {

struct S3Account {
  std::string access_key;
  std::string secret_key;
};

class MotoServer {
 public:
  // The process-wide server. When moto cannot be started (missing, or not
  // answering within about 20 s), logs the reason and ends the test process
  // with a failure status: no S3 test could run.
  static MotoServer& shared();

  const std::string& endpoint() const;  // "http://127.0.0.1:PORT"
  std::string region() const;           // "us-east-1"
  const S3Account& admin() const;       // IAM user allowed s3:*
  const S3Account& read_only() const;   // s3:ListBucket + s3:GetObject only
  const S3Account& no_delete() const;   // list/get/put allowed, s3:DeleteObject denied

  // A fresh, uniquely named, empty bucket created as admin. Returns its name;
  // a failure to create it fails the running test (ADD_FAILURE).
  std::string create_bucket();

  // Requests moto has logged so far, the fixture's own (IAM set-up, bucket
  // creation) included. moto logs a request just after answering it, so a
  // count read at once may miss the last one: compare counts with a margin.
  std::size_t request_count() const;

  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;
  ~MotoServer();

 private:
  MotoServer();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavilund::testing
