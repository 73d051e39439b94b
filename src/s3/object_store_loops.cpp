// ObjectStore's own loops, made once for every store: the update of an object
// against other writers and the write to a fresh key per attempt. Their
// pauses are taken the way the store's options say.
#include <algorithm>
#include <utility>

#include "s3/backoff.hpp"
#include "s3/object_store.hpp"
#include "s3/s3_options.hpp"
#include "s3/with_retry.hpp"

namespace tavilund {

Status<S3Error> ObjectStore::update(std::string_view key, const ReadLimit& limit, int steps,
                                    const UpdateChange& change, const ReadObject* ahead,
                                    const UpdateHeld* held) const {
  return with_conflict_retry<Unit>(options(), steps, [&](int step) -> Status<S3Error> {
    ReadObject read;
    if (step == 1 && ahead != nullptr) {
      read = *ahead;
    } else {
      std::string tag;
      auto got = get(key, limit, &tag);
      if (got.ok()) {
        read = ReadObject{std::move(got).value(), std::move(tag)};
      } else if (!got.error().is_not_found()) {
        return err(std::move(got).error());
      }
    }
    TAVI_TRY(const Bytes next, change(read.body ? &*read.body : nullptr));
    // Where the store must look itself, the object must still hold the bytes
    // read: a tag the read may not have given is not enough.
    const StillCheck same{
        limit, [&read](const Bytes* found) { return found != nullptr && *found == *read.body; }};
    const PutRequest request = read.body ? PutRequest{PutMode::IfMatch, read.etag, &same}
                                         : PutRequest{PutMode::CreateOnly, {}, nullptr};
    auto written = put(key, next, request, nullptr);
    if (!written.ok()) return err(std::move(written).error());
    if (*written == ConditionalWrite::Looked) {
      // Nothing checked it: a write of another writer that looked before it
      // landed may replace it. Such a step is taken again.
      pause_for(options(), kUpdateConfirmPause);
      auto back = get(key, limit, nullptr);
      if (!back.ok()) {
        if (back.error().is_not_found()) return err(S3Error::conflict());
        return kOk;
      }
      const bool holds = held != nullptr ? (*held)(next, *back) : *back == next;
      if (!holds) return err(S3Error::conflict());
    }
    return kOk;
  });
}

Result<FreshKeyWrite, S3Error> ObjectStore::put_to_fresh_key(
    const std::function<std::string()>& next_key, ByteView body) const {
  const S3ClientOptions& o = options();
  const int attempts = std::max(1, o.client_max_attempts);
  for (int attempt = 1;; ++attempt) {
    FreshKeyWrite out{next_key(), {}};
    auto put = service_put(out.key, body, PutMode::Overwrite, {}, true, &out.receipt);
    if (put.ok()) return out;
    const S3Error& failed = put.error();
    if (!failed.is_retryable() || attempt >= attempts) return err(std::move(put).error());
    pause_for(o, backoff_delay(o.client_backoff, attempt));
    if (attempt + 1 == attempts) {
      log_retry(attempt, attempts, std::get<S3Error::OperationFailed>(failed.v).message);
    }
  }
}

}  // namespace tavilund
