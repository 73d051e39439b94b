/*
 * Makes a throw-away key and certificate with one openssl run, then serves them with a second
 * openssl process on a free port. start() returns only once that port answers, so callers can
 * connect at once. The folder and the child move into the returned object together and live as
 * long as it does.
 */
#include "support/self_signed_tls.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "support/free_port.hpp"

namespace tavilund::testing {

using namespace std::chrono_literals;

Result<SelfSignedTlsServer, std::string> SelfSignedTlsServer::start() {
  const auto openssl = find_executable("openssl");
  if (!openssl) return err(std::string("openssl is not installed"));
  TempDir dir("tavilund-tls");
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  SpawnOptions make;
  make.argv = {*openssl,   "req",
               "-x509",    "-newkey",
               "rsa:2048", "-nodes",
               "-days",    "1",
               "-subj",    "/CN=127.0.0.1",
               "-addext",  "subjectAltName=IP:127.0.0.1",
               "-keyout",  key,
               "-out",     cert};
  auto made = run_process(make, 30s);
  if (!made.ok()) return err(std::move(made).error());
  // The program did run here, so the reason is what it printed.
  if (made->exit_status != 0) return err("openssl req failed: " + made->output);

  const int port = free_port();
  SpawnOptions serve;
  serve.argv = {*openssl, "s_server", "-quiet", "-www", "-accept", std::to_string(port),
                "-cert",  cert,       "-key",   key};
  auto server = ChildProcess::spawn(serve);
  if (!server.ok()) return err(std::move(server).error());
  // Polls every 10 ms for about a minute at most. When it gives up, the early return below
  // destroys `server`, which kills the child.
  for (int i = 0; i < 6000 && !port_answers(port); ++i) std::this_thread::sleep_for(10ms);
  if (!port_answers(port)) return err(std::string("openssl s_server did not start listening"));
  // The folder is declared before the child in the class, so on destruction the server is killed
  // before its files go.
  return SelfSignedTlsServer(std::move(dir), std::move(server).value(), port);
}

std::string SelfSignedTlsServer::endpoint() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

}  // namespace tavilund::testing
