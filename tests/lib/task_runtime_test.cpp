/*
 * Checks how work is spread over threads: without a fixed bound for spawned tasks and posted jobs,
 * and with one for BlockingPool, for_each_bounded and map_bounded. A Rendezvous proves that enough
 * calls run together, since they only pass once all have arrived; InFlight records the highest
 * number inside at once and so proves the upper bound. A job that throws must come back to the
 * caller as a "background task failed" error or, in TaskRuntime, end nothing but itself.
 */
#include "lib/task_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/errors.hpp"
#include "lib/worker_pool.hpp"
#include "sync_points.hpp"

namespace tavilund {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::Rendezvous;

// Tracks how many calls are inside at once.
class InFlight {
 public:
  // Counts the caller in and raises most_ to the number now inside. A failed exchange reloads
  // seen, so the loop ends once this count is stored or another thread has stored one at least as
  // large: with now at 3, a rival's 4 lands in seen and the loop stops. Each enter needs its
  // leave, or later counts come out too high.
  void enter() {
    const int now = ++inside_;
    int seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --inside_; }
  int most() const { return most_.load(); }

 private:
  std::atomic<int> inside_{0};
  std::atomic<int> most_{0};
};

TEST(TaskRuntime, RunsMoreBlockedTasksAtOnceThanAnyFixedPoolWould) {
  // Every task waits until all of them have started: this only finishes when
  // each task has a thread of its own.
  constexpr int kTasks = 96;
  TaskRuntime runtime;
  Rendezvous all_started(kTasks);
  std::atomic<int> met{0};
  for (int i = 0; i < kTasks; ++i) {
    EXPECT_TRUE(runtime
                    .spawn([&] {
                      if (all_started.arrive_and_wait()) ++met;
                    })
                    .ok());
  }
  runtime.wait_all();
  // A task counts only if its wait did not time out, so too few threads show up as a smaller
  // number after the timeout and not as a hang.
  EXPECT_EQ(met.load(), kTasks);
  EXPECT_EQ(runtime.running(), 0u);
}

// Threads started ahead take the jobs posted next, also while they are still
// starting, and never stand in for more jobs than they can run: jobs that
// each wait for all the others to start meet only when every one of them has
// a thread, however many were started ahead of them. A pool with started
// threads that never got a job ends as any other.
TEST(WorkerPool, ThreadsStartedAheadTakeTheNextJobsAndEveryJobStillGetsAThread) {
  struct Case {
    std::size_t ahead;
    int jobs;
    bool twice;  // keep_started called again before the jobs
  };
  // The cases cover fewer threads than jobs, as many, and more, which leaves some idle. In the
  // last case no job is posted: a Rendezvous of 0 is open from the start, so both waits pass and
  // the pool ends with threads that never worked.
  const Case cases[] = {{4, 8, false}, {8, 8, false}, {8, 3, true}, {6, 6, true}, {3, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ahead << " ahead, " << c.jobs << " jobs");
    WorkerPool pool;
    pool.keep_started(c.ahead);
    if (c.twice) pool.keep_started(c.ahead);
    Rendezvous all_started(c.jobs);
    std::atomic<int> met{0};
    Rendezvous all_ended(c.jobs);
    for (int i = 0; i < c.jobs; ++i) {
      ASSERT_TRUE(pool.post([&] {
                        if (all_started.arrive_and_wait()) ++met;
                        all_ended.arrive();
                      })
                      .ok());
    }
    // The jobs refer to locals that are declared after the pool and so are destroyed before it.
    // This wait keeps them alive until every job has arrived.
    EXPECT_TRUE(all_ended.wait());
    EXPECT_EQ(met.load(), c.jobs);
  }
}

TEST(TaskRuntime, WaitAllAlsoWaitsForTasksSpawnedByTasks) {
  TaskRuntime runtime;
  std::atomic<int> ran{0};
  ASSERT_TRUE(runtime
                  .spawn([&] {
                    // The pause makes it likely that wait_all is already waiting when the inner
                    // task is spawned. The outer task is still running at that moment, so the
                    // runtime is never without a task in between.
                    std::this_thread::sleep_for(5ms);
                    ASSERT_TRUE(runtime
                                    .spawn([&] {
                                      std::this_thread::sleep_for(5ms);
                                      ++ran;
                                    })
                                    .ok());
                    ++ran;
                  })
                  .ok());
  runtime.wait_all();
  EXPECT_EQ(ran.load(), 2);
}

TEST(TaskRuntime, ATaskThatThrowsEndsWithoutTakingTheProcessDown) {
  TaskRuntime runtime;
  std::atomic<bool> later_ran{false};
  ASSERT_TRUE(runtime.spawn([] { throw std::runtime_error("boom"); }).ok());
  runtime.wait_all();
  // The same runtime must still accept and run work after the throw.
  ASSERT_TRUE(runtime.spawn([&] { later_ran = true; }).ok());
  runtime.wait_all();
  EXPECT_TRUE(later_ran.load());
  EXPECT_EQ(runtime.running(), 0u);
}

TEST(BlockingPool, HandsBackTheJobsValue) {
  BlockingPool pool(2);
  const std::thread::id caller = std::this_thread::get_id();
  auto r = pool.run([&] { return std::this_thread::get_id() != caller; });
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r) << "the job ran on the calling thread";

  // A plain int is enough because run() returns only after the job has ended.
  int touched = 0;
  EXPECT_TRUE(pool.run([&] { touched = 5; }).ok());
  EXPECT_EQ(touched, 5);
}

TEST(BlockingPool, KeepsTheJobsOwnErrorAndDoesNotNestResults) {
  BlockingPool pool(1);
  // The declared type is part of the check: a job that returns a Result hands back that Result
  // itself, not one wrapped in another, and its error keeps its own text.
  Result<int, AppError> r =
      pool.run([]() -> Result<int, AppError> { return err(AppError::message("own text")); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display(r.error()), "own text");

  Result<int, IoError> fine = pool.run([]() -> Result<int, IoError> { return 3; });
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(*fine, 3);
}

struct FailureCase {
  std::string name;
  bool shut_down_first;
};

class BlockingPoolFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BlockingPoolFailure, AJobThatThrowsOrCannotRunIsABackgroundTaskFailure) {
  BlockingPool pool(2);
  // After the shutdown the jobs cannot run, yet the caller gets the same two texts as for a job
  // that threw.
  if (GetParam().shut_down_first) pool.shutdown();
  Result<std::string, AppError> r =
      pool.run([]() -> Result<std::string, AppError> { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display(r.error()), "IO error: background task failed");

  // Throws an int, which a handler for std::exception alone would not catch.
  auto plain = pool.run([]() -> int { throw 1; });
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(display(plain.error()), "background task failed");
}

INSTANTIATE_TEST_SUITE_P(Table, BlockingPoolFailure,
                         ::testing::Values(FailureCase{"JobThrows", false},
                                           FailureCase{"PoolShutDown", true}),
                         [](const auto& case_info) { return case_info.param.name; });

TEST(BlockingPool, NeverRunsMoreJobsAtOnceThanItsBound) {
  BlockingPool pool(3);
  InFlight in_flight;
  std::vector<std::thread> callers;
  std::atomic<int> done{0};
  // run() holds its caller until the job is done, so it takes several calling threads to bring
  // more jobs than the bound of 3.
  for (int c = 0; c < 12; ++c) {
    callers.emplace_back([&] {
      auto r = pool.run([&] {
        in_flight.enter();
        std::this_thread::sleep_for(3ms);
        in_flight.leave();
      });
      if (r.ok()) ++done;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(done.load(), 12);
  EXPECT_LE(in_flight.most(), 3);
  // Asks for only two, because a sleep of 3 ms makes an overlap of all three likely but does not
  // force it.
  EXPECT_GE(in_flight.most(), 2) << "the pool never ran jobs side by side";
}

TEST(BlockingPool, ShutdownFailsJobsStillWaitingForAPlace) {
  BlockingPool pool(1);
  Gate job_started;
  Gate release;
  std::thread first([&] {
    EXPECT_TRUE(pool.run([&] {
                      job_started.open();
                      release.wait();
                    })
                    .ok());
  });
  // From here on the first job holds the pool's only place and keeps it until release opens.
  EXPECT_TRUE(job_started.wait());
  std::atomic<bool> second_answered{false};
  // Starts as true, so the false expected at the end can only come from the second caller.
  std::atomic<bool> second_ok{true};
  std::thread second([&] {
    second_ok = pool.run([] {}).ok();
    second_answered = true;
  });
  // Runs on a thread of its own, so that a shutdown which waits for the running job cannot block
  // the test before it opens release.
  std::thread stopper([&] { pool.shutdown(); });
  // The second caller must be answered while the first job still holds the place. It may arrive
  // before or after the shutdown; both orders end in a failure.
  EXPECT_TRUE(testing::eventually([&] { return second_answered.load(); }));
  release.open();
  first.join();
  second.join();
  stopper.join();
  EXPECT_FALSE(second_ok.load());
}

TEST(ForEachBounded, RunsEveryItemWithAtMostLimitInFlightAndReachesTheLimit) {
  constexpr std::size_t kLimit = 32;
  std::vector<int> items(200);
  std::iota(items.begin(), items.end(), 0);
  InFlight in_flight;
  Rendezvous first_wave(static_cast<int>(kLimit));  // opens when kLimit calls run together
  std::atomic<int> met{0};
  std::vector<std::atomic<int>> seen(items.size());
  auto status = for_each_bounded(items, kLimit, [&](int& item) {
    in_flight.enter();
    // Items 0 to 31 meet while counted as inside, so if they all pass, the limit was really
    // reached. Later items do not wait.
    if (item < static_cast<int>(kLimit) && first_wave.arrive_and_wait()) ++met;
    ++seen[static_cast<std::size_t>(item)];
    in_flight.leave();
  });
  EXPECT_TRUE(status.ok());
  EXPECT_LE(in_flight.most(), static_cast<int>(kLimit));
  EXPECT_EQ(met.load(), static_cast<int>(kLimit)) << "fewer than the limit ran together";
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const auto& n) { return n.load() == 1; }));
}

TEST(ForEachBounded, ReportsAThrowingItemAfterRunningAllOthers) {
  // A list has no random access, so the helper must manage with plain iteration.
  std::list<int> items{1, 2, 3, 4, 5};
  std::atomic<int> sum{0};
  auto status = for_each_bounded(items, 2, [&](int& item) {
    if (item == 3) throw std::runtime_error("bad item");
    sum += item;
  });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(display(status.error()), "background task failed");
  // Item 3 throws before it adds anything, and items 4 and 5 still run: the sum is 12.
  EXPECT_EQ(sum.load(), 1 + 2 + 4 + 5);
}

TEST(ForEachBounded, HandlesAnEmptyListAndALimitOfZero) {
  std::vector<int> none;
  EXPECT_TRUE(for_each_bounded(none, 8, [](int&) { FAIL(); }).ok());
  std::vector<int> some{1, 2, 3};
  int sum = 0;  // a limit of 0 counts as 1: the calling thread alone, so no race
  EXPECT_TRUE(for_each_bounded(some, 0, [&](int& x) { sum += x; }).ok());
  EXPECT_EQ(sum, 6);
}

TEST(MapBounded, GivesResultsInItemOrderWhateverOrderTheyEndIn) {
  std::vector<int> items{5, 4, 3, 2, 1, 0};
  // A limit of 6 lets all six items run together. The returned error keeps its text and the thrown
  // one becomes the general text, each at its own item's position, without stopping the rest.
  auto results = map_bounded(items, 6, [](const int& ms) -> Result<std::string, IoError> {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));  // the first ends last
    if (ms == 2) return err(IoError::other("two"));
    if (ms == 3) throw std::runtime_error("three");
    return std::to_string(ms);
  });
  ASSERT_EQ(results.size(), items.size());
  std::vector<std::string> texts;
  for (const auto& r : results) texts.push_back(r.ok() ? *r : "error: " + display(r.error()));
  EXPECT_EQ(texts, (std::vector<std::string>{"5", "4", "error: background task failed",
                                             "error: two", "1", "0"}));
}

}  // namespace
}  // namespace tavilund
