// The whole-object requests of S3Storage: how its reads, writes and copies go
// over the wire. Nothing above the storage layer calls these: the workspace
// reaches them through ObjectStore (s3/object_store.hpp), whose promises
// (the conditions a service lacks, kept by the store itself) are built on
// them. Keys are complete and relative to the bucket, sent unchanged. Bodies
// are held in memory in one piece; a write keeps the caller's bytes untouched
// and sends them again with every attempt, or takes a fresh pass of a body
// made as it is sent (s3/put_body.hpp) for every attempt, where a write found
// done after a lost answer is one whose object the body's source vouches for.
//
// Every result is a value or an S3Error:
//   NotFound(key)     the object does not exist (GET answered 404)
//   Conflict          a PUT answered 412 (create-only or conditional write refused)
//   OperationFailed   anything else, with the text of friendly_s3_error
//                     ("Failed to read response body: …" when a successful
//                     answer's body broke off); the ReadLimit refusal of
//                     s3/read_limits.hpp, never retried, when a read's body
//                     is larger than its kind allows
// A condition is always sent as it is, whatever the handle knows of the
// service: deciding whether to send it is ObjectStore::put's.
//
// Thread-safety: any number of calls may run on one handle at once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "lib/time.hpp"
#include "s3/put_body.hpp"
#include "s3/read_limits.hpp"
#include "s3/s3_storage.hpp"

namespace tavilund::detail {

// Reads an object of the kind `limit` names, with with_retry (3 attempts),
// with the answer's ETag, Last-Modified and Date. Returns it; NotFound after
// the first 404 (no retry, no wait, no diagnostic); the limit's refusal at
// once when the body is larger; OperationFailed after the last attempt (also
// for a 304 or 412 answer).
Result<DatedObject, S3Error> s3_get_dated(const S3Storage& storage, std::string_view key,
                                          const ReadLimit& limit);

// Writes an object plainly, with with_retry; with `once` a single attempt
// without any retry (neither this layer's nor the client's), for a caller
// that writes each attempt to a key of its own. Returns done; Conflict when
// the service answers 412 (never retried); OperationFailed otherwise (a 404
// too; is_retryable() tells whether another attempt may help). When
// `receipt` is given it receives what the answer said of the write.
Status<S3Error> s3_put(const S3Storage& storage, std::string_view key, const PutBody& body,
                       bool once, WriteReceipt* receipt);

// Reads an object unless it still carries `etag`; one attempt, no retry, no
// diagnostic. A given non-empty tag is sent unchanged as If-None-Match; none,
// or an empty tag, makes the read unconditional. Returns NotModified on 304,
// Modified with body and ETag on success, NotFound on 404, OperationFailed
// otherwise. A body larger than `limit` allows is its refusal. `answered_at`,
// when given, receives the Date of the service's answer, whatever it was (none
// when it gave no date or did not answer).
Result<ConditionalGetResult, S3Error> s3_get_if_changed(const S3Storage& storage,
                                                        std::string_view key,
                                                        std::optional<std::string_view> etag,
                                                        const ReadLimit& limit,
                                                        std::optional<UtcTime>* answered_at);

// Writes an object only while it still carries the non-empty `etag`
// (If-Match, in the form the handle's quirks say), with with_retry. Returns
// Stored; NotImplemented when the service answers 501; Conflict when the
// service answers 412 (the object changed) or 404 (it is gone);
// OperationFailed otherwise. When a 412 meets an object whose HEAD still
// shows `etag`, the write is sent once more with the bare tag (no quotes); if
// that is accepted the handle keeps sending bare tags (ServiceQuirks). A 412
// after an earlier attempt of the call failed reads the object back: when its
// bytes equal `body` (for a body made as it is sent: when its source vouches
// for the object's first bytes and length) the earlier attempt stored it and
// the write is done.
// `receipt`, when given, receives what the answer said of what was stored.
Result<ServiceWrite, S3Error> s3_put_if_match(const S3Storage& storage, std::string_view key,
                                              const PutBody& body, std::string_view etag,
                                              WriteReceipt* receipt);

// Writes an object only when the key is free (If-None-Match "*"), with
// with_retry. Returns Stored; NotImplemented when the service answers 501;
// Conflict on 412 (with the read-back of s3_put_if_match); OperationFailed
// otherwise. `receipt`, when given, receives what the answer said of what
// was stored.
Result<ServiceWrite, S3Error> s3_put_if_absent(const S3Storage& storage, std::string_view key,
                                               const PutBody& body, WriteReceipt* receipt);

// Copies the object at `source_key` over `target_key` inside the bucket, on
// the service (CopyObject: no byte passes through this process), with
// with_retry. The copy is made only while the source still carries
// `source_etag` (x-amz-copy-source-if-match), so a copy that reaches the
// service late, after its source was deleted or replaced, copies nothing
// (a service may ignore that condition; the callers hold the manifest lock
// for their copies). Returns the receipt (the target's new entity tag, which for
// a single-part source is the source's own), or
//   NotFound(source_key)   the source is gone
//   Conflict               a condition did not hold (412)
//   OperationFailed        anything else, also an answer of 200 whose body is
//                          an error document
// A non-zero `within` bounds the waiting of the whole call: each attempt gets
// what is left of it, and none is sent once it has passed (the last failure
// stands).
Result<WriteReceipt, S3Error> s3_copy(const S3Storage& storage, std::string_view source_key,
                                      std::string_view target_key, std::string_view source_etag,
                                      std::chrono::milliseconds within);

}  // namespace tavilund::detail
