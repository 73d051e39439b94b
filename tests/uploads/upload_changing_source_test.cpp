// A file that changes while its blob is on its way, on moto and on the Ceph
// gateway: a proxy holds the blob's write part of the way through its body,
// the file changes meanwhile, and the upload fails without anything of it
// stored or listed; the same path without the change stores the file, byte
// for byte in its sealed form.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "crypto/random.hpp"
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

using testing::EventLog;
using testing::FaultServer;
using testing::manifest_now;
using testing::open_by_layout;
using testing::TempDir;
using testing::Upstream;

// Large enough that the client cannot have read the changed byte when the
// proxy stops reading: the proxy's small window and the client's send
// buffer (at most 4 MiB here) hold far less than what lies between.
constexpr std::size_t kSize = std::size_t{16} << 20;
constexpr std::size_t kHoldAfter = std::size_t{1} << 20;
constexpr std::uint64_t kChangedAt = kSize - 100;

void overwrite_byte(const std::filesystem::path& path, std::uint64_t offset) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.put('\x5a');
  ASSERT_TRUE(f.good());
}

void changes_while_it_uploads(const Upstream& service, const std::string& bucket) {
  for (const bool batch : {false, true}) {
    for (const bool change : {false, true}) {
      SCOPED_TRACE(std::string(batch ? "batch" : "single") + (change ? ", changed" : ", kept"));
      TempDir dir("upload-changing");
      const Bytes content = random_bytes(kSize);
      const auto path = testing::write_source(dir / "big.bin", to_string(content));
      // Small windows, and a pace no transfer here reaches.
      FaultServer proxy(1'000'000'000);
      proxy.set_handler([&](const testing::RecordedRequest& r, std::size_t) {
        return testing::forward_request(r, service.endpoint);
      });
      proxy.step_in_body(kHoldAfter, [&] {
        if (change) overwrite_byte(path, kChangedAt);
      });
      const MasterKey key = MasterKey::generate();
      testing::Member member(testing::client_at(proxy.endpoint(), service, bucket), key, "Ann");
      const std::string id = mint_file_id(key, content, 0);

      if (batch) {
        EventLog log;
        auto added = testing::run_batch(member, log, {path});
        ASSERT_TRUE(added.ok()) << display(added.error());
        EXPECT_EQ(added->size(), change ? 0u : 1u);
        const auto outcomes = log.outcomes();
        ASSERT_EQ(outcomes.size(), 1u);
        if (change) {
          EXPECT_EQ(json::write(outcomes[0]),
                    json::write_text(
                        BatchEntryOutcome::failed("big.bin", std::string(kSourceChangedReason)),
                        batch_entry_outcome_record()));
        }
      } else {
        auto uploaded = upload_file(member.view(), path, "");
        if (change) {
          ASSERT_FALSE(uploaded.ok());
          EXPECT_EQ(display(uploaded.error()), kSourceChangedText);
        } else {
          ASSERT_TRUE(uploaded.ok()) << display(uploaded.error());
          EXPECT_EQ(*uploaded, id);
        }
      }

      // Looked at on the service itself, not through the proxy.
      const S3Storage direct = testing::client_at(service.endpoint, service, bucket);
      auto blob = get_object(direct, blob_key(id), kTestReadLimit);
      const Manifest listed =
          manifest_now(testing::Member(std::make_shared<const S3Storage>(direct), key, "Bo"));
      if (change) {
        EXPECT_TRUE(!blob.ok() && blob.error().is_not_found());
        EXPECT_TRUE(listed.files.empty());
        continue;
      }
      ASSERT_TRUE(blob.ok()) << display(blob.error());
      ASSERT_EQ(blob->size(), kSize + 112);
      const auto opened = open_by_layout(*blob, key);
      ASSERT_TRUE(opened.has_value());
      EXPECT_TRUE(*opened == content);
      ASSERT_EQ(listed.files.size(), 1u);
      // The next round starts from an empty bucket.
      ASSERT_TRUE(delete_object(direct, blob_key(id)).ok());
      ASSERT_TRUE(delete_object(direct, kManifestKey).ok());
    }
  }
}

TEST(UploadChangingSource, OnMotoAFileChangedWhileItsBlobIsSentIsNeverStored) {
  changes_while_it_uploads(Upstream::moto(testing::Moto::Iam),
                           testing::MotoServer::shared().create_bucket());
}

TEST(UploadChangingSource, OnTheGatewayAFileChangedWhileItsBlobIsSentIsNeverStored) {
  testing::CephRgw* rgw = testing::CephRgw::shared();
  if (rgw == nullptr) GTEST_SKIP() << testing::CephRgw::unavailable_reason();
  changes_while_it_uploads(Upstream::rgw(*rgw), rgw->create_bucket());
}

}  // namespace
}  // namespace tavilund
