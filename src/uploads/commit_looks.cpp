#include "uploads/commit_looks.hpp"

#include <optional>
#include <set>
#include <utility>

#include "lib/task_runtime.hpp"

namespace tavilund {
namespace {

// Listed keys that weigh as much as one request.
constexpr std::size_t kKeysPerRequest = 100;

// The distinct starts of `digits` digits of `ids`, in order.
std::set<std::string> part_names(const std::vector<std::string>& ids, std::size_t digits) {
  std::set<std::string> parts;
  for (const std::string& id : ids) parts.insert(id.substr(0, digits));
  return parts;
}

// A cost with the work its answers carry: a request, and a request's worth
// more for every hundred keys listed (a page of 1,000 keys is far more work
// for the service, and far more bytes, than a HEAD).
struct Weighed {
  LookCost cost;
  double work = 0;
};

Weighed listing_cost(const std::vector<std::string>& ids, std::size_t objects, std::size_t digits) {
  std::size_t share = objects;
  for (std::size_t d = 0; d < digits; ++d) share /= 16;
  const std::size_t pages = share / kKeysPerPage + 1;
  const std::size_t listings = part_names(ids, digits).size();
  const LookCost cost{listings * pages, pages * round_trips_of(listings, kPartListingsInFlight)};
  return Weighed{cost, static_cast<double>(cost.requests) +
                           static_cast<double>(listings * share) / kKeysPerRequest};
}

bool cheaper(const Weighed& a, const Weighed& b) {
  if (a.cost.round_trips != b.cost.round_trips) return a.cost.round_trips < b.cost.round_trips;
  return a.work < b.work;
}

}  // namespace

LookPlan plan_look(const std::vector<std::string>& ids, std::size_t objects, LookCost each_key) {
  LookPlan best{LookPlan::Kind::EachKey, 0, each_key};
  if (ids.empty()) return best;
  Weighed best_cost{each_key, static_cast<double>(each_key.requests)};
  for (std::size_t digits = 0; digits <= kMaxPartDigits; ++digits) {
    const Weighed cost = listing_cost(ids, objects, digits);
    if (cheaper(cost, best_cost)) {
      best = LookPlan{LookPlan::Kind::Listing, digits, cost.cost};
      best_cost = cost;
    }
  }
  return best;
}

Result<std::unordered_map<std::string, ListedObject>, S3Error> list_parts(
    const ObjectStore& storage, std::string_view prefix, const std::vector<std::string>& ids,
    std::size_t digits) {
  std::vector<std::string> listings;
  for (const std::string& part : part_names(ids, digits)) {
    listings.push_back(std::string(prefix) + part);
  }
  auto pages = map_bounded(listings, kPartListingsInFlight,
                           [&](const std::string& part) { return list_prefix(storage, part); });
  std::unordered_map<std::string, ListedObject> found;
  for (auto& job : pages) {
    // A listing whose job could not run is a listing that failed.
    if (!job.ok()) return err(S3Error::operation_failed(display(job.error())));
    auto& listed = job.value();
    if (!listed.ok()) return err(std::move(listed).error());
    for (ListedObject& object : *listed) {
      std::string key = object.key;
      found.emplace(std::move(key), std::move(object));
    }
  }
  return found;
}

}  // namespace tavilund
