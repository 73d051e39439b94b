/*
 * Checks that the fair lock serves requests in arrival order, lets neighbouring readers in
 * together and keeps writers exclusive. The ordering tests hold the lock, start threads that must
 * queue, and poll waiting() until they have, so the order is fixed without relying on sleeps. The
 * holder then lets go and the recorded grants are compared with the expected ones. The last test
 * covers the guards of FairRwLock, which wrap the same kind of mutex around a value.
 */
#include "lib/fair_rwlock.hpp"

#include "sync_points.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavilund {
namespace {

using testing::eventually;
using testing::Rendezvous;

// Records the order in which requests were granted.
class GrantLog {
 public:
  void add(int who) {
    // Readers admitted together call this at the same time, so the log needs a mutex of its own.
    const std::lock_guard<std::mutex> held(mutex_);
    order_.push_back(who);
  }
  std::vector<int> order() const {
    const std::lock_guard<std::mutex> held(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> order_;
};

// With a reader holding the lock, the arrivals must start with 'w': a reader arriving first would
// be admitted at once and never counted as waiting.
struct ArrivalCase {
  std::string name;
  bool first_holder_writes;                    // who holds the lock while the others arrive
  std::string arrivals;                        // 'r' or 'w' per request, in arrival order
  std::vector<std::vector<int>> grant_groups;  // arrival indexes granted together, in order
};

class FairRwMutexArrivalOrder : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(FairRwMutexArrivalOrder, GrantsRequestsInTheOrderTheyArrived) {
  const ArrivalCase& c = GetParam();
  FairRwMutex m;
  if (c.first_holder_writes) {
    m.lock();
  } else {
    m.lock_shared();
  }
  GrantLog log;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
    const bool writes = c.arrivals[i] == 'w';
    const int who = static_cast<int>(i);
    // The flag and index are captured by value because they end with this loop iteration while the
    // thread lives on.
    threads.emplace_back([&m, &log, writes, who] {
      if (writes) {
        m.lock();
        // Logged while the lock is still held. After unlock() the next thread could log first and
        // the order would no longer be the grant order.
        log.add(who);
        m.unlock();
      } else {
        m.lock_shared();
        log.add(who);
        m.unlock_shared();
      }
    });
    // The next request arrives only once this one is queued.
    const bool queued = eventually([&] { return m.waiting() == i + 1; });
    EXPECT_TRUE(queued) << "request " << i << " was not queued";
    // Stops adding requests but still goes on to release and join, because leaving with joinable
    // threads would terminate the program.
    if (!queued) break;
  }
  EXPECT_TRUE(log.order().empty()) << "a request overtook the holder";
  if (c.first_holder_writes) {
    m.unlock();
  } else {
    m.unlock_shared();
  }
  for (auto& t : threads) t.join();

  const std::vector<int> order = log.order();
  // Must stop the test on a mismatch, since the slices below would otherwise run past the end.
  ASSERT_EQ(order.size(), c.arrivals.size());
  std::size_t at = 0;
  for (const auto& group : c.grant_groups) {
    std::vector<int> got(order.begin() + static_cast<std::ptrdiff_t>(at),
                         order.begin() + static_cast<std::ptrdiff_t>(at + group.size()));
    // Readers of one group may log in either order. For "wrrw" the log can be 0, 2, 1, 3: the
    // slice at position 1 is {2, 1}, which sorts to the expected {1, 2}.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, group) << "grant group starting at position " << at;
    at += group.size();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FairRwMutexArrivalOrder,
    ::testing::Values(
        // The writer waiting behind a long reader holds back the later reader.
        ArrivalCase{"WriterBehindReaderBlocksLaterReader", false, "wr", {{0}, {1}}},
        ArrivalCase{"WritersBehindReaderInTurn", false, "ww", {{0}, {1}}},
        ArrivalCase{"ReadersAndWriterBehindWriterInTurn", true, "rwr", {{0}, {1}, {2}}},
        ArrivalCase{"ReadersQueuedTogetherGoInTogether", true, "rrw", {{0, 1}, {2}}},
        ArrivalCase{"ReadersBehindWriterGoInTogetherAfterIt", false, "wrrw", {{0}, {1, 2}, {3}}}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(FairRwMutex, ReadersQueuedBehindAWriterAreAdmittedTogetherWhenItLeaves) {
  FairRwMutex m;
  m.lock();
  std::atomic<int> inside{0};
  std::atomic<int> met{0};
  Rendezvous all_in(3);
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      m.lock_shared();
      ++inside;
      if (all_in.arrive_and_wait()) ++met;  // only when all three hold it at once
      m.unlock_shared();
    });
  }
  EXPECT_TRUE(eventually([&] { return m.waiting() == 3; }));
  // All three are queued and the writer still holds the lock, so none may have entered yet.
  EXPECT_EQ(inside.load(), 0);
  m.unlock();
  for (auto& t : readers) t.join();
  EXPECT_EQ(met.load(), 3);
}

TEST(FairRwMutex, ManyReadersHoldItAtTheSameTime) {
  constexpr int kReaders = 64;
  FairRwMutex m;
  // The extra place is for the test thread. Once it gets through, all 64 readers are inside and
  // stay there until the gate opens, so the count of holders is stable.
  Rendezvous all_in(kReaders + 1);
  testing::Gate release;
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      m.lock_shared();
      all_in.arrive();
      release.wait();
      m.unlock_shared();
    });
  }
  EXPECT_TRUE(all_in.arrive_and_wait());
  EXPECT_EQ(m.holders(), static_cast<std::size_t>(kReaders));
  EXPECT_FALSE(m.try_lock());
  release.open();
  for (auto& t : readers) t.join();
  EXPECT_EQ(m.holders(), 0u);
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

TEST(FairRwMutex, TryLockSharedRefusesWhileAWriterWaits) {
  FairRwMutex m;
  m.lock_shared();
  std::thread writer([&] {
    m.lock();
    m.unlock();
  });
  EXPECT_TRUE(eventually([&] { return m.waiting() == 1; }));
  // Only a reader holds the lock, so sharing it would be possible, but it would overtake the
  // queued writer.
  EXPECT_FALSE(m.try_lock_shared());
  m.unlock_shared();
  writer.join();
  EXPECT_TRUE(m.try_lock_shared());
  m.unlock_shared();
}

TEST(FairRwMutex, WritersExcludeEachOtherUnderContention) {
  FairRwMutex m;
  long counter = 0;  // unsynchronised on purpose: only the lock protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // True for 500 of each thread's 2000 rounds whatever t is, since 2000 is a multiple of 4.
        // Eight threads therefore add 4000, and a lost update would leave less.
        if ((i + t) % 4 == 0) {
          m.lock();
          ++counter;
          m.unlock();
        } else {
          m.lock_shared();
          // The volatile target keeps this otherwise unused read from being optimised away, so
          // readers really touch the counter.
          [[maybe_unused]] volatile long seen = counter;
          m.unlock_shared();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 8 * 500);
}

TEST(FairRwLock, WriteGuardChangesWhatLaterReadGuardsSee) {
  FairRwLock<std::vector<int>> lock;
  {
    // The inner scope ends the write guard. Still held, it would make the read() below wait for
    // its own thread.
    auto w = lock.write();
    w->push_back(7);
    EXPECT_EQ(lock.mutex().holders(), 1u);
  }
  const auto r1 = lock.read();
  const auto r2 = lock.read();  // two readers together
  EXPECT_EQ(r1->size(), 1u);
  EXPECT_EQ((*r2)[0], 7);
  EXPECT_EQ(lock.mutex().holders(), 2u);
}

}  // namespace
}  // namespace tavilund
