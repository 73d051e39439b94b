#include "support/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "lib/log.hpp"

namespace tavilund::testing {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Binds a fresh socket to 127.0.0.1:port; returns the bound port, or -1.
int try_bind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = loopback(port);
  int result = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    // For port 0 the kernel chooses the number, so it has to be read back from the bound socket.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      result = ntohs(addr.sin_port);
  }
  ::close(fd);
  return result;
}

}  // namespace

int free_port() {
  const int port = try_bind(0);
  if (port <= 0) {
    log_line("test support: cannot bind a socket on 127.0.0.1");
    std::abort();
  }
  return port;
}

// The range is checked first because loopback() narrows to 16 bits: 65616 would probe port 80.
bool port_is_free(int port) { return port > 0 && port < 65536 && try_bind(port) == port; }

bool port_answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace tavilund::testing
