// Free TCP ports on 127.0.0.1 for test servers.
//
// Thread-safety: both functions may be called from any thread. A port found
// free may be taken by someone else before it is bound; servers started on it
// should retry with another port when binding fails.
#pragma once

namespace tavilund::testing {

// A port no socket on 127.0.0.1 is bound to at the moment (picked by the
// kernel). Aborts the process with a message when no socket can be opened.
int free_port();

// True when a socket can be bound to 127.0.0.1:port right now.
bool port_is_free(int port);

// True when something accepts TCP connections on 127.0.0.1:port.
bool port_answers(int port);

}  // namespace tavilund::testing
