// The lock bodies a session has read, each under its object's key with the
// entity tag it carried: a listing whose lock objects still carry those tags
// (the listing itself gives them) takes their bodies from here instead of
// reading them again. It holds lock records only (what parsed as a lock, or a
// release marker of a form the listing cannot tell by its tag, of the key it
// was read under) and only for keys the last listing showed.
//
// Thread-safety: reached only through the slot's own lock.
#pragma once

#include <string>
#include <unordered_map>

#include "lib/bytes.hpp"
#include "lib/guarded_value.hpp"

namespace tavilund {

struct CachedLockBody {
  std::string etag;  // the tag without quotes (bare_etag); never empty
  Bytes body;
};

struct LockBodyCache {
  std::unordered_map<std::string, CachedLockBody> by_key;
};

}  // namespace tavilund
