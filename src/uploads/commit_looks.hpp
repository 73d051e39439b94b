// How a batch commit looks at what the bucket holds for the identifiers it is
// about to list, while it holds the manifest lock: under one key prefix (the
// blobs), either one request per key, or
// listings of the parts of the prefix that hold those keys, side by side.
// A part is named by the first `digits` hex digits of the identifiers
// (".tavilund/files/3" holds about a sixteenth of the blobs, identifiers
// being spread evenly), and each part is listed page after page. The plan
// takes whichever way costs the fewest round trips (requests the commit
// waits for one after the other); on a tie, the least work (a request, and
// a request's worth more for each hundred keys a listing carries); on a tie
// again, a request per key.
//
//   plan_look    the cheapest way for the identifiers and the number of
//                objects the prefix is thought to hold (the index's size)
//   list_parts   the listings of a Listing plan
//
// What a listing shows is what a request per key would have found at that
// moment: every key of a listed part is listed, so a key missing from its
// part's listing is absent.
//
// Thread-safety: plan_look is pure; list_parts runs its listings on the
// shared worker pool and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "s3/object_store.hpp"

namespace tavilund {

// Listings in flight at once.
inline constexpr std::size_t kPartListingsInFlight = 32;
// The most keys one listing page holds.
inline constexpr std::size_t kKeysPerPage = 1000;
// The most digits a part is named by.
inline constexpr std::size_t kMaxPartDigits = 3;

// The round trips of `requests` sent at most `in_flight` at a time.
constexpr std::size_t round_trips_of(std::size_t requests, std::size_t in_flight) {
  return (requests + in_flight - 1) / in_flight;
}

struct LookCost {
  std::size_t requests = 0;
  std::size_t round_trips = 0;
  friend bool operator==(const LookCost&, const LookCost&) = default;
};

struct LookPlan {
  enum class Kind { EachKey, Listing };
  Kind kind = Kind::EachKey;
  std::size_t digits = 0;  // Listing: the digits that name a part (0: the whole prefix)
  LookCost cost;
  friend bool operator==(const LookPlan&, const LookPlan&) = default;
};

// The cheapest look at `ids` (valid identifiers) under a prefix that holds
// about `objects` objects, where a request per key costs `each_key`. A
// Listing with d digits lists every distinct d-digit start of the
// identifiers: pages = objects / 16^d / 1,000 + 1 each, up to
// kPartListingsInFlight at once.
LookPlan plan_look(const std::vector<std::string>& ids, std::size_t objects, LookCost each_key);

// Every object listed in the parts of `ids` named by `digits` digits under
// `prefix`, by key (its tag, last change and the listing's Date). Returns
// them, or the S3Error of the first listing that failed.
Result<std::unordered_map<std::string, ListedObject>, S3Error> list_parts(
    const ObjectStore& storage, std::string_view prefix, const std::vector<std::string>& ids,
    std::size_t digits);

}  // namespace tavilund
