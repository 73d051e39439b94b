// Whether an HTTP server answers on a port of this machine's loopback address:
// one GET of "http://127.0.0.1:<port>/" without a proxy and without following
// redirects. Any HTTP answer counts, whatever its status; its body is dropped.
// The address is built here from the port, so nothing but 127.0.0.1 is asked.
//
// Thread-safety: may be called from any thread; each call uses its own curl
// handle and blocks until the answer or the timeout.
#pragma once

#include <chrono>
#include <cstdint>

namespace tavilund {

// True when a server answers with an HTTP status within `timeout`; false when
// nothing listens, the connection fails or the time runs out.
bool loopback_http_answers(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace tavilund
