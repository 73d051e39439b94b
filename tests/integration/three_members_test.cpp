// Three members work on one workspace at once, each from a thread of its own
// and its own desk: checkouts, lock breaks, edits of up to 2 MiB, check-ins,
// discards, uploads, moves and deletes, in an order each member's own seeded
// generator draws. Most of their steps meet each other (a busy workspace, a
// lock taken, a file just deleted); those are refusals, not faults. What must
// hold at the end: every file the index lists opens to its checksum. It runs
// on moto and on the Ceph gateway (whose deletes keep no condition), with the
// seeds TAVILUND_THREE_MEMBER_SEEDS lists ("31,32,33": each seed S gives the
// members S, S + 12 and S + 26), 11 when it lists none.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "fixtures/lock_test_util.hpp"
#include "fixtures/upload_test_util.hpp"
#include "locks/break_locks.hpp"
#include "locks/cancel_checkout.hpp"
#include "locks/checkin.hpp"
#include "locks/checkout.hpp"
#include "locks/delete_file.hpp"
#include "manifest/folders.hpp"
#include "support/rgw.hpp"
#include "uploads/upload_file.hpp"

namespace tavilund {
namespace {

using testing::Desk;

constexpr int kStepsEach = 50;
constexpr std::size_t kMaxEdit = 2 * 1024 * 1024;

class Member {
 public:
  Member(std::unique_ptr<testing::Member> connected, unsigned seed)
      : desk_(std::move(connected)), name_(desk_.member().name()), random_(seed) {}

  // One step, drawn at random; its outcome is the member's own business.
  void step(int n) {
    auto ids = listed_ids();
    // Checkouts, check-ins and breaks most of the time: where members meet.
    constexpr int kWeights[] = {3, 3, 2, 1, 1, 1, 1};
    switch (weighted(kWeights)) {
      case 0:
        if (!ids.empty()) (void)perform_checkout(desk_.view(), any(ids), LockType::Timed);
        break;
      case 1:
        if (!ids.empty()) {
          const std::string id = any(ids);
          const auto name = name_of(id);
          if (name) testing::write_local(desk_ / *name, edit(n));
          (void)checkin_file(desk_.view(), id, std::nullopt);
        }
        break;
      case 2:
        if (!ids.empty()) {
          (void)force_unlock_file(desk_.member().view(), any(ids), name_ + " needs it");
        }
        break;
      case 3:
        if (!ids.empty()) (void)cancel_checkout_file(desk_.view(), any(ids));
        break;
      case 4:
        (void)upload_file(
            desk_.member().view(),
            testing::write_source(sources_.path() / fmt::format("{}-{}.bin", name_, n), edit(n)),
            "");
        break;
      case 5:
        if (!ids.empty()) (void)move_file(desk_.member().view(), any(ids), pick(2) ? "a" : "b");
        break;
      case 6:
        if (!ids.empty() && pick(3) == 0) (void)delete_file(desk_.member().view(), any(ids));
        break;
    }
  }
  testing::Member& member() { return desk_.member(); }

 private:
  std::vector<std::string> listed_ids() {
    auto manifest = fetch_manifest(desk_.member().view());
    std::vector<std::string> out;
    if (!manifest.ok()) return out;
    for (const auto& [id, entry] : manifest->files) out.push_back(id);
    return out;
  }
  std::optional<std::string> name_of(const std::string& id) {
    auto manifest = fetch_manifest(desk_.member().view());
    if (!manifest.ok() || !manifest->files.contains(id)) return std::nullopt;
    return manifest->files.at(id).name;
  }
  template <std::size_t N>
  int weighted(const int (&weights)[N]) {
    std::discrete_distribution<int> d(std::begin(weights), std::end(weights));
    return d(random_);
  }
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  const std::string& any(const std::vector<std::string>& ids) { return ids[pick(ids.size())]; }
  std::string edit(int n) {
    std::string text(1 + pick(kMaxEdit), '\0');
    for (std::size_t i = 0; i < text.size(); i += 4096) text[i] = static_cast<char>(pick(256));
    return fmt::format("{} step {}\n", name_, n) + text;
  }

  Desk desk_;
  std::string name_;
  std::mt19937 random_;
  testing::TempDir sources_{"three-members"};
};

// The seeds to run: TAVILUND_THREE_MEMBER_SEEDS, or 11.
std::vector<unsigned> seeds() {
  std::vector<unsigned> out;
  const char* listed = std::getenv("TAVILUND_THREE_MEMBER_SEEDS");
  std::stringstream in(listed != nullptr ? listed : "");
  for (std::string seed; std::getline(in, seed, ',');) {
    if (!seed.empty()) out.push_back(static_cast<unsigned>(std::stoul(seed)));
  }
  if (out.empty()) out.push_back(11);
  return out;
}

enum class Service { Moto, Gateway };

class ThreeMembers : public ::testing::TestWithParam<Service> {};

TEST_P(ThreeMembers, EveryListedFileOpensToItsChecksumAfterTheyWorkedAtOnce) {
  for (const unsigned seed : seeds()) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const MasterKey key = MasterKey::generate();
    std::function<std::unique_ptr<testing::Member>(std::string)> connect;
    std::optional<testing::MotoWorkspace> moto;
    if (GetParam() == Service::Moto) {
      moto.emplace();
      connect = [&](std::string name) { return moto->member(std::move(name)); };
    } else {
      testing::CephRgw* rgw = testing::CephRgw::shared();
      if (rgw == nullptr) GTEST_SKIP() << testing::CephRgw::unavailable_reason();
      const testing::Upstream gateway = testing::Upstream::rgw(*rgw);
      const std::string bucket = rgw->create_bucket();
      connect = [&, gateway, bucket](std::string name) {
        return std::make_unique<testing::Member>(
            testing::client_at(gateway.endpoint, gateway, bucket), key, std::move(name));
      };
    }
    std::vector<std::unique_ptr<Member>> members;
    for (const auto& [name, offset] :
         {std::pair<const char*, unsigned>{"Ann", 0}, {"Bo", 12}, {"Cy", 26}}) {
      members.push_back(std::make_unique<Member>(connect(name), seed + offset));
    }
    for (int i = 0; i < 6; ++i) {
      testing::add_file(members[0]->member(), fmt::format("{:012x}", 0xa00 + i),
                        fmt::format("shared-{}.txt", i), fmt::format("first version {}", i));
    }

    ::testing::internal::CaptureStderr();
    std::vector<std::thread> at_work;
    for (auto& m : members) {
      at_work.emplace_back([&m] {
        for (int n = 0; n < kStepsEach; ++n) m->step(n);
      });
    }
    for (auto& t : at_work) t.join();
    (void)::testing::internal::GetCapturedStderr();

    for (auto& m : members) {
      EXPECT_EQ(testing::unreadable_entries(m->member()), std::vector<std::string>{})
          << "as " << m->member().name() << " reads it";
    }
  }
}

std::string service_name(const ::testing::TestParamInfo<Service>& param) {
  return param.param == Service::Moto ? "Moto" : "Gateway";
}

INSTANTIATE_TEST_SUITE_P(On, ThreeMembers, ::testing::Values(Service::Moto, Service::Gateway),
                         service_name);

}  // namespace
}  // namespace tavilund
