// ObjectStore's listings, made once for every store on its list_from: the
// whole listing page after page (list), and a listing after its first page
// cut into ranges listed side by side (list_rest). Both page on the same way,
// from each page's continuation until a page ends the listing.
//
// A missed key would be worse than a slow listing, so nothing here rests on
// what the keys look like or on how well the cuts were placed: the ranges
// (last key of the first page, c_1], (c_1, c_2], …, (c_n, end) cover every
// key after the first page whatever the cuts are, and each range keeps to its
// own bounds, so no key is listed twice. A cut placed badly only makes its
// range take more pages.
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/task_runtime.hpp"
#include "s3/object_store.hpp"

namespace tavilund {
namespace {

void append_listed(std::vector<ListedObject>& out, std::vector<ListedObject>& more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The pages of a listing from `from` on, each page's objects handed to
// `take`, which keeps what it wants of them and says whether the listing has
// gone far enough (true: no further page). Pages on from each page's
// continuation (list_from never gives back the one it was asked with) until
// a page ends the listing; a page's failure ends it with that failure.
template <typename Take>
Status<S3Error> page_on(const ObjectStore& store, std::string_view prefix, ListFrom from,
                        Take take) {
  std::string token;
  for (;;) {
    auto page = store.list_from(prefix, from);
    if (!page.ok()) return err(std::move(page).error());
    if (take(page->objects) || page->next.empty()) return kOk;
    token = std::move(page->next);
    from = ListFrom{{}, token, from.max_keys};
  }
}

// The range of keys a ranged listing's part lists: after `lower` (none: after
// the first page, where its continuation leads) up to and with `upper` (none:
// to the end).
struct KeyRange {
  std::optional<std::string> lower;
  std::optional<std::string> upper;
};

// The objects of one range, page after page from `from` on, in key order.
Result<std::vector<ListedObject>, S3Error> list_range(const ObjectStore& store,
                                                      std::string_view prefix,
                                                      const KeyRange& range, ListFrom from) {
  std::vector<ListedObject> out;
  auto listed = page_on(store, prefix, from, [&](std::vector<ListedObject>& objects) {
    bool passed = false;
    for (ListedObject& object : objects) {
      const std::string_view key = object.key;
      if (!key.starts_with(prefix)) continue;
      if (range.lower && key <= *range.lower) continue;
      if (range.upper && key >= *range.upper) {
        passed = true;
        if (key > *range.upper) continue;  // the next range's
      }
      out.push_back(std::move(object));
    }
    return passed;
  });
  if (!listed.ok()) return err(std::move(listed).error());
  return out;
}

}  // namespace

Result<std::vector<ListedObject>, S3Error> ObjectStore::list(std::string_view prefix) const {
  std::vector<ListedObject> out;
  auto listed = page_on(*this, prefix, ListFrom{}, [&out](std::vector<ListedObject>& objects) {
    append_listed(out, objects);
    return false;
  });
  if (!listed.ok()) return err(std::move(listed).error());
  return out;
}

Result<std::vector<ListedObject>, S3Error> ObjectStore::list_rest(std::string_view prefix,
                                                                  ListedPage first,
                                                                  const RangedListing& how) const {
  std::vector<ListedObject> out = std::move(first.objects);
  if (first.next.empty()) return out;
  std::optional<std::string> last;
  if (!out.empty()) last = out.back().key;

  std::vector<std::string> cuts = how.cuts;
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  if (last) cuts.erase(cuts.begin(), std::upper_bound(cuts.begin(), cuts.end(), *last));

  // The first range goes on from the first page's continuation; every later
  // one starts after its lower cut.
  std::vector<KeyRange> ranges;
  ranges.reserve(cuts.size() + 1);
  ranges.push_back(KeyRange{last, cuts.empty() ? std::nullopt : std::optional(cuts.front())});
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    ranges.push_back(KeyRange{
        cuts[i], i + 1 < cuts.size() ? std::optional(cuts[i + 1]) : std::optional<std::string>()});
  }
  std::vector<std::optional<Result<std::vector<ListedObject>, S3Error>>> listed(ranges.size());
  std::vector<std::size_t> each(ranges.size());
  for (std::size_t i = 0; i < each.size(); ++i) each[i] = i;
  (void)for_each_bounded(each, std::max<std::size_t>(1, how.in_flight), [&](std::size_t i) {
    const ListFrom from = i == 0 ? ListFrom{{}, first.next, how.max_keys}
                                 : ListFrom{*ranges[i].lower, {}, how.max_keys};
    listed[i].emplace(list_range(*this, prefix, ranges[i], from));
  });
  for (auto& part : listed) {
    if (!part) return err(S3Error::operation_failed("background task failed"));
    if (!part->ok()) return err(std::move(*part).error());
    append_listed(out, part->value());
  }
  return out;
}

}  // namespace tavilund
