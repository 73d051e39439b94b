// A blob write whose first attempt goes unanswered, on moto and on the Ceph
// gateway. The client tries again with a fresh pass of the file, sealed under
// a new data key and new nonces, and whatever the first attempt does after
// that, the bucket ends with one blob that opens to the content that was
// hashed:
//   landed   the first attempt reached the store before its answer was lost:
//            the retry is refused, and the write is found done from the
//            object's first bytes (those of the first pass)
//   late     the first attempt reaches the store only once the retry has
//            stored the blob: it is refused and changes nothing
//   late, the file changed before the retry: the retry fails and nothing is
//            listed; the late attempt then stores the content hashed, never
//            the changed one, and the next upload of that content reuses it
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "fixtures/session_test_util.hpp"
#include "fixtures/upload_test_util.hpp"
#include "manifest/file_names.hpp"
#include "manifest/object_keys.hpp"
#include "support/read_limit.hpp"
#include "support/rgw.hpp"
#include "support/temp_dir.hpp"
#include "uploads/upload_file.hpp"

namespace tavilund {
namespace {

using testing::FaultResponse;
using testing::FaultServer;
using testing::RecordedRequest;
using testing::TempDir;
using testing::Upstream;

constexpr std::size_t kSize = std::size_t{256} << 10;
constexpr std::size_t kLead = 96;  // both nonces and the sealed data key

enum class First { Lands, Late, LateAfterAChange };

// A proxy in front of the service that loses the answer of the first blob
// write: it passes the write on first (Lands) or keeps it (Late…) and runs
// `meanwhile`, then closes the connection without a byte.
class FirstBlobWrite {
 public:
  FirstBlobWrite(Upstream service, First first, std::function<void()> meanwhile)
      : service_(std::move(service)), first_(first), meanwhile_(std::move(meanwhile)) {
    proxy_.set_handler([this](const RecordedRequest& r, std::size_t) {
      if (!take_first(r)) return testing::forward_request(r, service_.endpoint);
      if (first_ == First::Lands) {
        landed_status_ = testing::forward_request(r, service_.endpoint).status;
      } else {
        const std::lock_guard<std::mutex> held(mu_);
        kept_ = r;
      }
      if (meanwhile_) meanwhile_();
      FaultResponse gone;
      gone.mode = FaultResponse::Mode::CloseWithoutAnswer;
      return gone;
    });
  }

  std::string endpoint() const { return proxy_.endpoint(); }
  int landed_status() const { return landed_status_; }

  // Sends the kept write to the service; returns its status (0: none kept).
  int deliver() {
    std::optional<RecordedRequest> late;
    {
      const std::lock_guard<std::mutex> held(mu_);
      late = std::move(kept_);
      kept_.reset();
    }
    return late ? testing::forward_request(*late, service_.endpoint).status : 0;
  }

  // The first bytes of every blob write that reached the proxy whole.
  std::vector<std::string> blob_write_leads() const {
    std::vector<std::string> leads;
    for (const RecordedRequest& r : proxy_.requests()) {
      if (is_blob_write(r)) leads.push_back(r.body.substr(0, kLead));
    }
    return leads;
  }

 private:
  static bool is_blob_write(const RecordedRequest& r) {
    return r.method == "PUT" && r.path.find("/" + std::string(kBlobKeyPrefix)) != std::string::npos;
  }
  bool take_first(const RecordedRequest& r) {
    const std::lock_guard<std::mutex> held(mu_);
    if (taken_ || !is_blob_write(r)) return false;
    taken_ = true;
    return true;
  }

  Upstream service_;
  First first_;
  std::function<void()> meanwhile_;
  mutable std::mutex mu_;
  bool taken_ = false;
  int landed_status_ = 0;
  std::optional<RecordedRequest> kept_;
  FaultServer proxy_;  // last: stops before the state its handler uses
};

std::string lead_of(const Bytes& blob) { return to_string(blob).substr(0, kLead); }

void first_write_unanswered(const Upstream& service, const std::function<std::string()>& bucket) {
  struct Case {
    const char* name;
    First first;
  };
  const Case cases[] = {
      {"landed", First::Lands},
      {"late", First::Late},
      {"late, the file changed before the retry", First::LateAfterAChange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = bucket();
    TempDir dir("upload-lost-write");
    const Bytes content = random_bytes(kSize);
    const auto path = testing::write_source(dir / "plan.bin", to_string(content));
    std::function<void()> meanwhile;
    if (c.first == First::LateAfterAChange) {
      meanwhile = [&] { testing::write_source(path, std::string(kSize, 'x')); };
    }
    FirstBlobWrite proxy(service, c.first, meanwhile);
    const MasterKey key = MasterKey::generate();
    testing::Member ann(testing::client_at(proxy.endpoint(), service, name), key, "Ann");
    const S3Storage direct = testing::client_at(service.endpoint, service, name);
    const testing::Member bo(std::make_shared<const S3Storage>(direct), key, "Bo");
    const std::string id = mint_file_id(key, content, 0);

    ::testing::internal::CaptureStderr();
    auto uploaded = upload_file(ann.view(), path, "");
    (void)::testing::internal::GetCapturedStderr();
    if (c.first == First::LateAfterAChange) {
      ASSERT_FALSE(uploaded.ok());
      EXPECT_EQ(display(uploaded.error()), kSourceChangedText);
      EXPECT_TRUE(testing::manifest_now(bo).files.empty());
    } else {
      ASSERT_TRUE(uploaded.ok()) << display(uploaded.error());
      EXPECT_EQ(*uploaded, id);
    }
    // The late write arrives: refused where the retry stored the blob.
    const int late = proxy.deliver();
    switch (c.first) {
      case First::Lands:
        EXPECT_EQ(proxy.landed_status(), 200);
        break;
      case First::Late:
        EXPECT_EQ(late, 412);
        break;
      case First::LateAfterAChange:
        EXPECT_EQ(late, 200);
        break;
    }

    if (c.first == First::LateAfterAChange) {
      // The same content uploaded again finds its blob there and reuses it.
      testing::write_source(path, to_string(content));
      auto again = upload_file(ann.view(), path, "");
      ASSERT_TRUE(again.ok()) << display(again.error());
      EXPECT_EQ(*again, id);
    }
    const auto leads = proxy.blob_write_leads();
    ASSERT_EQ(leads.size(), 2u);
    // Every pass under keys of its own: neither nonce repeats.
    EXPECT_NE(leads[0].substr(0, 24), leads[1].substr(0, 24));
    EXPECT_NE(leads[0].substr(72, 24), leads[1].substr(72, 24));

    auto blob = get_object(direct, blob_key(id), kTestReadLimit);
    ASSERT_TRUE(blob.ok()) << display(blob.error());
    EXPECT_EQ(lead_of(*blob), c.first == First::Late ? leads[1] : leads[0]);
    const auto opened = testing::open_by_layout(*blob, key);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(*opened == content);
    const Manifest listed = testing::manifest_now(bo);
    ASSERT_EQ(listed.files.size(), 1u);
    EXPECT_EQ(listed.files.begin()->first, id);
    EXPECT_EQ(listed.files.begin()->second.checksum_sha256, sha256_hex(ByteView(content)));
  }
}

TEST(UploadLostWrite, OnMotoAnUnansweredFirstWriteLeavesOneBlobOfTheHashedContent) {
  first_write_unanswered(Upstream::moto(testing::Moto::Iam),
                         [] { return testing::MotoServer::shared().create_bucket(); });
}

TEST(UploadLostWrite, OnTheGatewayAnUnansweredFirstWriteLeavesOneBlobOfTheHashedContent) {
  testing::CephRgw* rgw = testing::CephRgw::shared();
  if (rgw == nullptr) GTEST_SKIP() << testing::CephRgw::unavailable_reason();
  first_write_unanswered(Upstream::rgw(*rgw), [rgw] { return rgw->create_bucket(); });
}

}  // namespace
}  // namespace tavilund
