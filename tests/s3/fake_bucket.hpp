// A small S3 bucket in memory behind the fault server, for the storage
// tests' failure paths and for services that lack what moto and the Ceph
// gateway do: a test picks how the bucket treats the conditions of writes
// and deletes, and may answer chosen requests itself.
//
// Thread-safety: every member may be called while the server answers
// requests on its threads.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/md5.hpp"
#include "lib/bytes.hpp"
#include "lib/time.hpp"
#include "s3/backoff.hpp"
#include "s3/http_date.hpp"
#include "s3/s3_options.hpp"
#include "s3/s3_storage.hpp"
#include "support/fault_server.hpp"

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

// An S3 bucket in memory behind a FaultServer: GET, HEAD, PUT (with
// If-Match / If-None-Match "*"), CopyObject (with x-amz-copy-source-if-match
// and If-Match), DELETE (with If-Match) and ListObjectsV2 (one page). A test
// can put an override in front of it for chosen requests. Its tags are
// numbered ("\"tag1\"", "\"tag2\"", …: every write a new one) unless told
// to be the services' own.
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
    std::string tag = next_tag(body);
    objects_[key] = Object{std::move(body), std::move(tag)};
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
  // From now on PUTs that carry If-None-Match or If-Match are answered 501
  // NotImplemented and stored nowhere, as a service without such writes does.
  void refuse_write_conditions() {
    std::lock_guard<std::mutex> held(mu_);
    refuse_conditions_ = true;
  }
  // From now on DELETEs are carried out whatever their If-Match says, as the
  // Ceph gateway does.
  void ignore_delete_conditions() {
    std::lock_guard<std::mutex> held(mu_);
    ignore_delete_conditions_ = true;
  }
  // From now on a written object's tag is the quoted MD5 of its body, as the
  // services give a single-part object's.
  void tag_by_content() {
    std::lock_guard<std::mutex> held(mu_);
    tags_by_content_ = true;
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

  std::string next_tag(const std::string& body) {
    if (tags_by_content_) return "\"" + md5_hex(to_bytes(body)) + "\"";
    return "\"tag" + std::to_string(++tags_) + "\"";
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
        FaultResponse before = answer(200, it->second.body, {{"ETag", it->second.etag}});
        std::string tag = next_tag(then.mapped());
        it->second = Object{std::move(then.mapped()), std::move(tag)};
        return before;
      }
    }
    if (r.method == "GET" || r.method == "HEAD") {
      if (it == objects_.end()) return answer(404, r.method == "GET" ? s3_error("NoSuchKey") : "");
      const std::string inm = r.header("if-none-match");
      if (!inm.empty() && inm == it->second.etag)
        return answer(304, "", {{"ETag", it->second.etag}});
      return answer(200, r.method == "GET" ? it->second.body : "", {{"ETag", it->second.etag}});
    }
    if (r.method == "PUT" && !r.header("x-amz-copy-source").empty()) return copy(r, key);
    if (r.method == "PUT") {
      if (refuse_conditions_ &&
          !(r.header("if-match").empty() && r.header("if-none-match").empty())) {
        return answer(501, s3_error("NotImplemented"));
      }
      const std::string im = ignore_conditions_ ? "" : r.header("if-match");
      const std::string inm = ignore_conditions_ ? "" : r.header("if-none-match");
      if (inm == "*" && it != objects_.end()) return answer(412, s3_error("PreconditionFailed"));
      if (!im.empty() && (it == objects_.end() || it->second.etag != im)) {
        return answer(412, s3_error("PreconditionFailed"));
      }
      objects_[key] = Object{r.body, next_tag(r.body)};
      return answer(200, "", {{"ETag", objects_[key].etag}});
    }
    if (r.method == "DELETE") {
      const std::string im = ignore_delete_conditions_ ? "" : r.header("if-match");
      if (!im.empty() && it == objects_.end()) return answer(404, s3_error("NoSuchKey"));
      if (!im.empty() && bare(it->second.etag) != bare(im)) {
        return answer(412, s3_error("PreconditionFailed"));
      }
      if (it != objects_.end()) objects_.erase(it);
      return answer(204);
    }
    return answer(400, s3_error("BadRequest"));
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
    if (source.rfind(prefix, 0) != 0) return answer(400, s3_error("InvalidArgument"));
    source.erase(0, prefix.size());
    auto from = objects_.find(source);
    if (from == objects_.end()) return answer(404, s3_error("NoSuchKey"));
    const std::string source_match = r.header("x-amz-copy-source-if-match");
    if (!source_match.empty() && bare(source_match) != bare(from->second.etag)) {
      return answer(412, s3_error("PreconditionFailed"));
    }
    const std::string im = r.header("if-match");
    auto to = objects_.find(key);
    if (!im.empty() && (to == objects_.end() || bare(to->second.etag) != bare(im))) {
      return answer(412, s3_error("PreconditionFailed"));
    }
    // A copy keeps the source's tag, as a single-part object's tag is the
    // MD5 of its bytes on the services this stands in for.
    objects_[key] = Object{from->second.body, from->second.etag};
    return answer(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CopyObjectResult><ETag>" +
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
    return answer(200, xml, {{"Content-Type", "application/xml"}});
  }

  std::string bucket_;
  mutable std::mutex mu_;
  std::map<std::string, Object> objects_;
  std::map<std::string, std::string> replace_after_read_;
  Override override_;
  std::optional<UtcTime> date_;
  bool ignore_conditions_ = false;
  bool refuse_conditions_ = false;
  bool ignore_delete_conditions_ = false;
  bool tags_by_content_ = false;
  int tags_ = 0;
  FaultServer server_;  // last: stops before the state its handler uses goes
};

}  // namespace tavilund::testing
