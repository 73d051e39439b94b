// A second moto server for the tests that list ".tavilund/…" prefixes: moto's
// IAM mode checks a listing's signature over the query after decoding it, so
// any prefix holding "/" (sent as %2F, as signing requires) is refused there,
// whatever client signs it. This server runs without IAM (no signature or
// permission checks); everything else is the same moto. Started on first use
// on a free 127.0.0.1 port, killed by its process id at exit.
//
// Thread-safety: shared() and create_bucket() may be called from any thread.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/log.hpp"
#include "s3/s3_storage.hpp"
#include "support/free_port.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/s3_helper.hpp"
#include "support/temp_dir.hpp"

namespace tavilund::testing {

class PlainMoto {
 public:
  static PlainMoto& shared() {
    static PlainMoto server;
    return server;
  }

  const std::string& endpoint() const { return endpoint_; }

  std::string create_bucket() {
    const std::string name = "tavilund-plain-" + std::to_string(::getpid()) + "-" +
                             std::to_string(buckets_.fetch_add(1) + 1);
    if (auto made = helper_->create_bucket(name); !made) {
      ADD_FAILURE() << "plain moto: cannot create bucket " << name << ": " << made.error();
    }
    return name;
  }

  S3Storage storage(const std::string& bucket, S3ClientOptions options) const {
    return build_s3_client(ConnectionParams{endpoint_, bucket, "plain", "plain", "us-east-1"},
                           std::move(options));
  }

  // Requests moto has logged so far.
  std::size_t request_count() const {
    std::ifstream in(log_path_);
    std::size_t n = 0;
    std::string line;
    while (std::getline(in, line)) n += line.find(" HTTP/1.1\" ") != std::string::npos;
    return n;
  }

  PlainMoto(const PlainMoto&) = delete;
  PlainMoto& operator=(const PlainMoto&) = delete;
  ~PlainMoto() {
    if (::getpid() != owner_) {
      if (helper_) helper_->forget();
      if (server_) server_->forget();
      dir_.forget();
      return;
    }
    if (helper_) helper_->stop();
    if (server_) server_->kill_and_wait();
  }

 private:
  PlainMoto() {
    if (auto started = start(); !started) {
      log_line("plain moto: cannot start moto_server: " + started.error());
      std::_Exit(EXIT_FAILURE);
    }
  }

  Status<std::string> start() {
    const auto& python = find_test_python();
    if (!python) return err(python.error());
    log_path_ = (dir_ / "moto.log").string();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int attempt = 0; attempt < 3 && !server_; ++attempt) {
      const int port = free_port();
      SpawnOptions o;
      o.argv = {python->interpreter, "-m", "moto.server",       "-H",
                "127.0.0.1",         "-p", std::to_string(port)};
      o.log_path = log_path_;
      TAVI_TRY(ChildProcess child, ChildProcess::spawn(o));
      endpoint_ = "http://127.0.0.1:" + std::to_string(port);
      bool answering = false;
      while (std::chrono::steady_clock::now() < deadline && child.running()) {
        if (port_answers(port)) {
          answering = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (answering) {
        TAVI_TRY(S3Helper h, S3Helper::spawn(endpoint_, "us-east-1",
                                             {"--access-key", "plain", "--secret-key", "plain",
                                              "--kill-on-eof", std::to_string(child.pid())},
                                             (dir_ / "helper.log").string()));
        server_.emplace(std::move(child));
        helper_.emplace(std::move(h));
      } else if (child.running()) {
        child.kill_and_wait();
        return err("moto_server did not answer in time: " + file_tail(log_path_));
      }
    }
    if (!server_) return err("moto_server exited at start: " + file_tail(log_path_));
    return helper_->wait_ready(std::chrono::seconds(60));
  }

  pid_t owner_ = ::getpid();
  TempDir dir_{"tavilund-plain-moto"};
  std::optional<ChildProcess> server_;
  std::optional<S3Helper> helper_;
  std::string endpoint_;
  std::string log_path_;
  std::atomic<unsigned> buckets_{0};
};

}  // namespace tavilund::testing
