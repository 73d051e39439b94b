// Which call of which page load a message is: the page names each call it
// posts with the token of its page load ("page": 32 lower-case hexadecimal
// digits, drawn at random when the page loads) and the call's number on that
// load ("id": a whole number from 1 to 2^53 - 1, which a JavaScript number
// holds exactly). An answer that comes after the message handler has returned
// travels back to the page under this name, and the page settles only a call
// of its own load that is still waiting (ui/src/lib/shell/transport.ts).
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace tavilund {

struct CallAddress {
  std::string page;  // empty: a message that named no call
  std::uint64_t id = 0;
};

// The address from the message's "page" and "id", or why there is none:
//   "\"page\" must be the page's token"
//   "\"id\" must be the call's number"
Result<CallAddress, std::string> read_call_address(const nlohmann::json& message);

}  // namespace tavilund
