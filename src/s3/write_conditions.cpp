#include "s3/write_conditions.hpp"

#include <string>

#include "crypto/uuid.hpp"
#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"

namespace tavilund {
namespace {

// A tag no object carries (32 hex digits, as a single-part write's tag has).
constexpr std::string_view kForeignTag = "\"00000000000000000000000000000000\"";

}  // namespace

void learn_write_conditions(const S3Storage& storage) {
  ServiceQuirks& quirks = storage.client().quirks();
  const std::string key = ".tavilund/.condition-test-" + uuid_v4();
  struct Cleanup {
    const S3Storage& storage;
    const std::string& key;
    ~Cleanup() { (void)delete_object(storage, key); }
  } cleanup{storage, key};

  auto first = put_object_if_absent(storage, key, to_bytes("1"));
  if (!first.ok()) return;
  if (*first == ConditionalWrite::Written) {
    auto second = put_object_if_absent(storage, key, to_bytes("2"));
    if (!second.ok() && !second.error().is_conflict()) return;
    if (second.ok()) quirks.learn(ServiceQuirks::Quirk::NoCreateOnlyWrites);
  } else {
    quirks.learn(ServiceQuirks::Quirk::NoCreateOnlyWrites);
    if (!put_object(storage, key, to_bytes("1"), false).ok()) return;
  }

  auto mismatched = put_object_if_match(storage, key, to_bytes("3"), kForeignTag);
  if (!mismatched.ok() && !mismatched.error().is_conflict()) return;
  if (mismatched.ok() && *mismatched == ConditionalWrite::Written) {
    quirks.learn(ServiceQuirks::Quirk::NoIfMatchWrites);
  }

  auto deleted = delete_object_if_match(storage, key, kForeignTag);
  if (deleted.ok() && *deleted == ConditionalDelete::Changed) {
    quirks.learn(ServiceQuirks::Quirk::KeepsDeleteConditions);
  }
}

}  // namespace tavilund
