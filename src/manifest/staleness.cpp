/*
 * Tries two ages in turn. is_stale_by records the sighting through Sightings::note and tests the
 * age that yields, then falls back on the store's dates less the margin. Both ages go to the same
 * predicate, which is_stale supplies as a strict comparison.
 */
#include "manifest/staleness.hpp"

#include "lib/clock.hpp"
#include "s3/entity_tag.hpp"

namespace tavilund {
namespace {

// a - b; none only for spans no Duration holds.
std::optional<Duration> minus(const Duration& a, const Duration& b) {
  return checked_diff(UtcTime{a.seconds, a.nanos}, UtcTime{b.seconds, b.nanos});
}

}  // namespace

Duration Sightings::note(std::string_view key, std::string_view etag, const Duration& now) const {
  const std::string tag = bare_etag(etag);
  if (tag.empty()) return Duration{};
  const std::lock_guard<std::mutex> held(mutex_);
  // try_emplace leaves an existing entry alone, so `first` keeps the earliest reading of an
  // unchanged tag: noted at 100 s and again at 135 s, it yields 35 s.
  auto [it, added] = by_key_.try_emplace(std::string(key), Seen{tag, now});
  if (added) return Duration{};
  if (it->second.etag != tag) {
    it->second = Seen{tag, now};
    return Duration{};
  }
  const auto span = minus(now, it->second.first);
  // A steady clock never runs back; should a test's clock do so, nothing
  // has been seen for long.
  if (!span || *span < Duration{}) return Duration{};
  return *span;
}

void Sightings::keep_only(std::string_view prefix,
                          const std::unordered_set<std::string>& keep) const {
  const std::lock_guard<std::mutex> held(mutex_);
  // A dropped key counts from zero again when next noted.
  std::erase_if(by_key_, [&](const auto& entry) {
    return entry.first.starts_with(prefix) && !keep.contains(entry.first);
  });
}

bool is_stale_by(const SessionView& session, const Sighting& seen, const OldEnough& old_enough) {
  const Duration unchanged = session.sightings.note(seen.key, seen.etag, session.clock.steady());
  if (unchanged > Duration{} && old_enough(unchanged)) return true;
  if (!seen.written_at || !seen.answered_at) return false;
  const auto by_store = checked_diff(*seen.answered_at, *seen.written_at);
  if (!by_store) return false;
  // With a stale age of 30 s, dates 3620 s apart leave 20 s and are not stale; 3631 s leave 31 s
  // and are. Below the margin the age is negative, and old_enough is still asked.
  const auto beyond_margin = minus(*by_store, kStoreClockMargin);
  return beyond_margin && old_enough(*beyond_margin);
}

bool is_stale(const SessionView& session, const Sighting& seen, const Duration& stale_age) {
  return is_stale_by(session, seen, [&](const Duration& age) { return age > stale_age; });
}

}  // namespace tavilund
