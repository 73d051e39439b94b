// Helpers for the workspace-manifest tests: members of one workspace on a
// moto bucket or on a memory store (each with its own cache, write mutex and
// manual clock, as two machines would have), records to seed the bucket
// with, and a small in-memory bucket behind the fault server for the failure
// paths.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/master_key.hpp"
#include "lib/clock.hpp"
#include "locks/lock_file.hpp"
#include "plain_moto.hpp"
#include "s3/http_date.hpp"
#include "s3/memory_store.hpp"
#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"
#include "s3/s3_storage.hpp"
#include "support/fault_server.hpp"
#include "support/moto.hpp"
#include "support/read_limit.hpp"
#include "sync/lock_body_cache.hpp"
#include "sync/manifest_fetch.hpp"
#include "sync/manifest_records.hpp"
#include "sync/manifest_write.hpp"
#include "sync/session_view.hpp"

namespace tavilund::testing {

// Generous per-attempt time (moto on a loaded machine) with millisecond waits.
inline S3ClientOptions sync_test_options() {
  S3ClientOptions o;
  o.attempt_timeout = std::chrono::seconds(10);
  o.operation_timeout = std::chrono::seconds(20);
  o.client_backoff = BackoffPolicy{std::chrono::milliseconds(1), std::chrono::milliseconds(8)};
  o.object_backoff = BackoffPolicy{std::chrono::milliseconds(1), std::chrono::milliseconds(4)};
  return o;
}

// 2025-03-04T09:15:07Z: the manual clocks start here.
inline constexpr UtcTime kTestNow{1'741'079'707, 0};

inline UtcTime seconds_from_now(std::int64_t s) { return UtcTime{kTestNow.seconds + s, 0}; }

// One member's connected workspace, as the command layer would hold it.
class Member {
 public:
  Member(S3Storage storage, const MasterKey& key, std::string display_name)
      : Member(std::make_shared<const S3Storage>(std::move(storage)), key,
               std::move(display_name)) {}
  Member(std::shared_ptr<const ObjectStore> storage, const MasterKey& key, std::string display_name)
      : storage_(std::move(storage)),
        key_(key.clone()),
        display_name_(std::move(display_name)),
        cache_(make_manifest_cache()),
        clock_(kTestNow) {}
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  SessionView view() const {
    return SessionView{*storage_, key_, display_name_, *cache_, write_lock_, clock_, lock_bodies_};
  }
  const ObjectStore& storage() const { return *storage_; }
  // The member's handle on a real service (a member of a MotoWorkspace).
  const S3Storage& s3() const { return dynamic_cast<const S3Storage&>(*storage_); }
  const MasterKey& key() const { return key_; }
  const std::string& name() const { return display_name_; }
  ManualClock& clock() { return clock_; }
  const ManualClock& clock() const { return clock_; }
  std::mutex& write_lock() const { return write_lock_; }
  bool cache_empty() const { return !cache_->lock()->has_value(); }
  std::optional<ManifestCache> cached() const { return *cache_->lock(); }

 private:
  std::shared_ptr<const ObjectStore> storage_;
  MasterKey key_;
  std::string display_name_;
  std::shared_ptr<ManifestCacheSlot> cache_;
  mutable std::mutex write_lock_;
  ManualClock clock_;
  LockBodyCacheSlot lock_bodies_;
};

// Which moto a workspace lives on: the shared one in IAM mode (signatures and
// permissions checked), or the plain one for tests that list ".tavilund/…"
// prefixes (see plain_moto.hpp).
enum class Moto { Iam, Plain };

// A client of `bucket` on the moto of that kind, reached at `endpoint` (the
// moto itself, or a proxy in front of it), with the credentials it takes.
inline S3Storage moto_client_at(const std::string& endpoint, Moto moto, const std::string& bucket,
                                S3ClientOptions options = sync_test_options()) {
  if (moto == Moto::Plain) {
    return build_s3_client(ConnectionParams{endpoint, bucket, "plain", "plain", "us-east-1"},
                           std::move(options));
  }
  MotoServer& iam = MotoServer::shared();
  return build_s3_client(ConnectionParams{endpoint, bucket, iam.admin().access_key,
                                          iam.admin().secret_key, iam.region()},
                         std::move(options));
}

// A fresh moto bucket with one workspace key; members connect to it.
class MotoWorkspace {
 public:
  explicit MotoWorkspace(Moto moto = Moto::Iam)
      : moto_(moto),
        bucket_(moto == Moto::Iam ? MotoServer::shared().create_bucket()
                                  : PlainMoto::shared().create_bucket()),
        key_(MasterKey::generate()) {}

  std::unique_ptr<Member> member(std::string display_name,
                                 S3ClientOptions options = sync_test_options()) const {
    return std::make_unique<Member>(storage(std::move(options)), key_, std::move(display_name));
  }
  S3Storage storage(S3ClientOptions options = sync_test_options()) const {
    const std::string endpoint =
        moto_ == Moto::Plain ? PlainMoto::shared().endpoint() : MotoServer::shared().endpoint();
    return moto_client_at(endpoint, moto_, bucket_, std::move(options));
  }
  const std::string& bucket() const { return bucket_; }
  const MasterKey& key() const { return key_; }

 private:
  Moto moto_;
  std::string bucket_;
  MasterKey key_;
};

// A workspace on a memory store: its members share the store, as members
// share a bucket, and the test can hold or fail the store's operations.
class MemoryWorkspace {
 public:
  // `clock` dates the store's answers (null: the system clock, as a real
  // service's would be).
  explicit MemoryWorkspace(ServiceBehaviour behaviour = {}, const Clock* clock = nullptr)
      : store_(std::make_shared<MemoryStore>(behaviour, clock, sync_test_options())),
        key_(MasterKey::generate()) {}

  std::unique_ptr<Member> member(std::string display_name) const {
    return std::make_unique<Member>(store_, key_, std::move(display_name));
  }
  MemoryStore& store() const { return *store_; }
  const MasterKey& key() const { return key_; }

 private:
  std::shared_ptr<MemoryStore> store_;
  MasterKey key_;
};

// Keeps each operation it is given waiting until `crowd` of them wait at once
// (or all `total` have come), then lets that crowd go, and notes the most
// that were under way at once: how many operations a caller runs side by
// side, shown without waiting for time to pass. Every wait is bounded (10 s).
class PileUp {
 public:
  PileUp(int crowd, int total) : crowd_(crowd), total_(total) {}

  void arrive() {
    std::unique_lock<std::mutex> held(mutex_);
    ++came_;
    most_ = std::max(most_, ++in_);
    if (++waiting_ >= crowd_ || came_ >= total_) {
      waiting_ = 0;
      ++group_;
      released_.notify_all();
    } else {
      const int group = group_;
      released_.wait_for(held, std::chrono::seconds(10), [&] { return group_ != group; });
    }
    --in_;
  }
  int most() const {
    const std::lock_guard<std::mutex> held(mutex_);
    return most_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  const int crowd_;
  const int total_;
  int came_ = 0;
  int in_ = 0;
  int waiting_ = 0;
  int group_ = 0;
  int most_ = 0;
};

inline FileEntry entry(std::string name, std::string folder = "", std::uint32_t version = 1) {
  FileEntry e;
  e.name = std::move(name);
  e.folder = std::move(folder);
  e.size = 5;
  e.checksum_sha256 = std::string(64, 'a');
  e.uploaded_by = "Ann";
  e.uploaded_at = UtcTime{1'700'000'000, 250'000'000};
  e.version = version;
  return e;
}

inline Manifest manifest_of(std::vector<std::pair<std::string, FileEntry>> files) {
  Manifest m;
  for (std::size_t i = 0; i < m.salt.size(); ++i) m.salt[i] = static_cast<std::uint8_t>(i + 1);
  for (auto& [id, e] : files) m.files.emplace(id, std::move(e));
  return m;
}

inline void put_text(const ObjectStore& storage, const std::string& key, const std::string& text) {
  auto written = put_object(storage, key, to_bytes(text), false);
  ASSERT_TRUE(written.ok()) << display(written.error());
}

inline std::optional<std::string> get_text(const ObjectStore& storage, const std::string& key) {
  auto read = get_object(storage, key, kTestReadLimit);
  if (!read.ok()) return std::nullopt;
  return to_string(read.value());
}

inline bool exists(const ObjectStore& storage, const std::string& key) {
  auto probe = head_object(storage, key);
  return probe.ok() && probe->exists;
}

inline LockFile timed_lock(std::string file_id, std::string by, UtcTime expires_at) {
  LockFile l;
  l.file_id = std::move(file_id);
  l.locked_by = std::move(by);
  l.locked_at = UtcTime{expires_at.seconds - 8 * 3600, expires_at.nanos};
  l.expires_at = expires_at;
  l.lock_type = LockType::Timed;
  return l;
}

inline LockFile indefinite_lock(std::string file_id, std::string by, UtcTime locked_at) {
  LockFile l;
  l.file_id = std::move(file_id);
  l.locked_by = std::move(by);
  l.locked_at = locked_at;
  l.lock_type = LockType::Indefinite;
  return l;
}

inline void put_lock(const ObjectStore& storage, const LockFile& lock,
                     std::optional<std::string> key = std::nullopt) {
  auto text = serialize_lock_file(lock);
  ASSERT_TRUE(text.ok());
  put_text(storage, key ? *key : lock_key(lock.file_id), text.value());
}

inline void seed_manifest(const Member& member, const Manifest& manifest) {
  auto saved = save_manifest(member.view(), manifest);
  ASSERT_TRUE(saved.ok()) << display(saved.error());
}

// An S3 bucket in memory behind a FaultServer: GET, HEAD, PUT (with
// If-Match / If-None-Match "*"), CopyObject (with x-amz-copy-source-if-match
// and If-Match), DELETE (with If-Match) and ListObjectsV2 (one page). A test
// can put an override in front of it for chosen requests.
class FakeBucket {
 public:
  using Override = std::function<std::optional<FaultResponse>(const RecordedRequest&)>;

  explicit FakeBucket(std::string bucket = "bkt") : bucket_(std::move(bucket)) {
    server_.set_handler([this](const RecordedRequest& r, std::size_t) { return handle(r); });
  }

  S3Storage storage(S3ClientOptions options = sync_test_options()) const {
    return build_s3_client(
        ConnectionParams{server_.endpoint(), bucket_, "AKTEST", "secret", "us-east-1"},
        std::move(options));
  }
  void set_override(Override o) {
    std::lock_guard<std::mutex> held(mu_);
    override_ = std::move(o);
  }
  void put(const std::string& key, std::string body) {
    std::lock_guard<std::mutex> held(mu_);
    objects_[key] = Object{std::move(body), next_tag()};
  }
  std::optional<std::string> body(const std::string& key) const {
    std::lock_guard<std::mutex> held(mu_);
    auto it = objects_.find(key);
    if (it == objects_.end()) return std::nullopt;
    return it->second.body;
  }
  // The next GET of `key` still answers the body stored now, while the
  // object itself becomes `then` at that moment: what a reader sees when
  // another member rewrites the object right after the read.
  void replace_after_next_read(const std::string& key, std::string then) {
    std::lock_guard<std::mutex> held(mu_);
    replace_after_read_[key] = std::move(then);
  }
  // From now on PUTs are stored whatever their If-None-Match or If-Match
  // says, as some services do (answering 200 as if the condition held).
  void ignore_write_conditions() {
    std::lock_guard<std::mutex> held(mu_);
    ignore_conditions_ = true;
  }
  // From now on every answer carries this Date (the store's clock); none by
  // default.
  void set_date(UtcTime t) {
    std::lock_guard<std::mutex> held(mu_);
    date_ = t;
  }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  FaultServer& server() { return server_; }

  // The object key of a path-style request ("" for the bucket itself).
  std::string key_of(const RecordedRequest& r) const {
    const std::string prefix = "/" + bucket_ + "/";
    return r.path.rfind(prefix, 0) == 0 ? r.path.substr(prefix.size()) : "";
  }

 private:
  struct Object {
    std::string body;
    std::string etag;
  };

  std::string next_tag() { return "\"tag" + std::to_string(++tags_) + "\""; }

  static FaultResponse plain(int status, std::string body = "",
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
    FaultResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
  }

  static std::string s3_error(const std::string& code) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code +
           "</Code><Message>m</Message></Error>";
  }

  FaultResponse handle(const RecordedRequest& r) {
    FaultResponse answer = answer_to(r);
    std::lock_guard<std::mutex> held(mu_);
    if (date_) answer.headers.emplace_back("Date", format_http_date(*date_));
    return answer;
  }

  FaultResponse answer_to(const RecordedRequest& r) {
    Override o;
    {
      std::lock_guard<std::mutex> held(mu_);
      o = override_;
    }
    if (o) {
      if (auto answer = o(r)) return *answer;
    }
    std::lock_guard<std::mutex> held(mu_);
    const std::string key = key_of(r);
    if (r.method == "GET" && key.empty()) return list(r);
    auto it = objects_.find(key);
    if (r.method == "GET" && it != objects_.end()) {
      if (auto then = replace_after_read_.extract(key)) {
        FaultResponse before = plain(200, it->second.body, {{"ETag", it->second.etag}});
        it->second = Object{std::move(then.mapped()), next_tag()};
        return before;
      }
    }
    if (r.method == "GET" || r.method == "HEAD") {
      if (it == objects_.end()) return plain(404, r.method == "GET" ? s3_error("NoSuchKey") : "");
      const std::string inm = r.header("if-none-match");
      if (!inm.empty() && inm == it->second.etag)
        return plain(304, "", {{"ETag", it->second.etag}});
      return plain(200, r.method == "GET" ? it->second.body : "", {{"ETag", it->second.etag}});
    }
    if (r.method == "PUT" && !r.header("x-amz-copy-source").empty()) return copy(r, key);
    if (r.method == "PUT") {
      const std::string im = ignore_conditions_ ? "" : r.header("if-match");
      const std::string inm = ignore_conditions_ ? "" : r.header("if-none-match");
      if (inm == "*" && it != objects_.end()) return plain(412, s3_error("PreconditionFailed"));
      if (!im.empty() && (it == objects_.end() || it->second.etag != im)) {
        return plain(412, s3_error("PreconditionFailed"));
      }
      objects_[key] = Object{r.body, next_tag()};
      return plain(200, "", {{"ETag", objects_[key].etag}});
    }
    if (r.method == "DELETE") {
      const std::string im = r.header("if-match");
      if (!im.empty() && it == objects_.end()) return plain(404, s3_error("NoSuchKey"));
      if (!im.empty() && bare(it->second.etag) != bare(im)) {
        return plain(412, s3_error("PreconditionFailed"));
      }
      if (it != objects_.end()) objects_.erase(it);
      return plain(204);
    }
    return plain(400, s3_error("BadRequest"));
  }

  static std::string bare(std::string tag) {
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"')
      tag = tag.substr(1, tag.size() - 2);
    return tag;
  }

  // CopyObject within this bucket (the caller holds mu_).
  FaultResponse copy(const RecordedRequest& r, const std::string& key) {
    std::string source = r.header("x-amz-copy-source");
    const std::string prefix = bucket_ + "/";
    if (source.rfind("/", 0) == 0) source.erase(0, 1);
    if (source.rfind(prefix, 0) != 0) return plain(400, s3_error("InvalidArgument"));
    source.erase(0, prefix.size());
    auto from = objects_.find(source);
    if (from == objects_.end()) return plain(404, s3_error("NoSuchKey"));
    const std::string source_match = r.header("x-amz-copy-source-if-match");
    if (!source_match.empty() && bare(source_match) != bare(from->second.etag)) {
      return plain(412, s3_error("PreconditionFailed"));
    }
    const std::string im = r.header("if-match");
    auto to = objects_.find(key);
    if (!im.empty() && (to == objects_.end() || bare(to->second.etag) != bare(im))) {
      return plain(412, s3_error("PreconditionFailed"));
    }
    // A copy keeps the source's tag, as a single-part object's tag is the
    // MD5 of its bytes on the services this stands in for.
    objects_[key] = Object{from->second.body, from->second.etag};
    return plain(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CopyObjectResult><ETag>" +
                          from->second.etag + "</ETag></CopyObjectResult>");
  }

  FaultResponse list(const RecordedRequest& r) const {
    std::string prefix;
    const std::string q = r.query;
    const auto at = q.find("prefix=");
    if (at != std::string::npos) {
      prefix = q.substr(at + 7, q.find('&', at) == std::string::npos ? std::string::npos
                                                                     : q.find('&', at) - at - 7);
      // The prefixes used here hold only '.', '/', letters and "%2F".
      std::string decoded;
      for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (prefix.compare(i, 3, "%2F") == 0) {
          decoded.push_back('/');
          i += 2;
        } else {
          decoded.push_back(prefix[i]);
        }
      }
      prefix = decoded;
    }
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult>"
        "<IsTruncated>false</IsTruncated>";
    for (const auto& [key, object] : objects_) {
      if (key.rfind(prefix, 0) != 0) continue;
      xml += "<Contents><Key>" + key +
             "</Key><LastModified>2025-03-04T09:15:07.000Z"
             "</LastModified><ETag>" +
             object.etag + "</ETag><Size>" + std::to_string(object.body.size()) +
             "</Size></Contents>";
    }
    xml += "</ListBucketResult>";
    return plain(200, xml, {{"Content-Type", "application/xml"}});
  }

  std::string bucket_;
  mutable std::mutex mu_;
  std::map<std::string, Object> objects_;
  std::map<std::string, std::string> replace_after_read_;
  Override override_;
  std::optional<UtcTime> date_;
  bool ignore_conditions_ = false;
  int tags_ = 0;
  FaultServer server_;  // last: stops before the state its handler uses goes
};

}  // namespace tavilund::testing
