/*
 * Checks that Parallel runs each job once within its worker limit, reports progress on the calling
 * thread, and passes on an exception from a job or from the callback. The jobs come from a Tally,
 * which counts starts, finishes and overlap while the pool runs; the tests read it after Parallel
 * has returned or thrown. By then no job may still be running, because the jobs point into a Tally
 * local to the test.
 */
#include "common/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kdv {
namespace {

// Counts what the jobs of one pool did.
struct Tally {
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  // Guards ran, which the workers append to; the counters are atomic and need no lock.
  std::mutex mu;
  std::vector<int> ran;

  // The job keeps a pointer to this Tally, which must therefore outlive it. A failing job throws
  // only after updating the counters, so it too counts as finished.
  std::function<void()> Job(int i, bool fail = false) {
    return [this, i, fail] {
      started++;
      int now = ++running;
      int seen = mostAtOnce.load();
      // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
      // another thread has stored a value at least as high.
      while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard lock(mu);
        ran.push_back(i);
      }
      // A little work, so that jobs overlap.
      volatile double x = 0;
      for (int k = 0; k < 20000; ++k) x = x + k;
      running--;
      finished++;
      if (fail) throw std::runtime_error("job " + std::to_string(i) + " failed");
    };
  }
};

TEST(Parallel, RunsEveryJobAndCountsOnTheCallersThread) {
  struct Case {
    std::string name;
    int jobs;
    int workers;  // 0: one per logical processor
  };
  const Case cases[] = {
      {"no jobs", 0, 0},
      {"one job", 1, 0},
      {"more jobs than processors", 4 * PoolSize() + 3, 0},
      {"one worker", 9, 1},
      {"three workers", 30, 3},
  };
  for (const Case& c : cases) {
    Tally tally;
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < c.jobs; ++i) jobs.push_back(tally.Job(i));
    std::vector<int> counts;
    const auto caller = std::this_thread::get_id();
    bool onCaller = true;
    auto done = [&](int n) {
      counts.push_back(n);
      onCaller = onCaller && std::this_thread::get_id() == caller;
    };
    if (c.workers == 0) {
      Parallel(jobs, done);
    } else {
      Parallel(jobs, done, c.workers);
    }
    // Progress must arrive as 1, 2, 3 and so on without gaps, whatever order the jobs finish in;
    // with no jobs there are no calls.
    std::vector<int> want(static_cast<size_t>(c.jobs));
    for (int i = 0; i < c.jobs; ++i) want[static_cast<size_t>(i)] = i + 1;
    EXPECT_EQ(counts, want) << c.name;
    EXPECT_TRUE(onCaller) << c.name;
    EXPECT_EQ(tally.finished.load(), c.jobs) << c.name;
    // Only an upper bound is checked, since the scheduler need not let the jobs overlap at all.
    const int limit = c.workers == 0 ? PoolSize() : c.workers;
    EXPECT_LE(tally.mostAtOnce.load(), limit) << c.name;
    // After sorting, a job that ran twice shows up as equal neighbours; together with the size
    // check this proves that each index ran exactly once.
    std::sort(tally.ran.begin(), tally.ran.end());
    EXPECT_EQ(tally.ran.size(), static_cast<size_t>(c.jobs)) << c.name;
    EXPECT_TRUE(std::adjacent_find(tally.ran.begin(), tally.ran.end()) == tally.ran.end())
        << c.name;
  }
}

TEST(Parallel, AFailedJobStopsThePoolAndIsRethrown) {
  struct Case {
    std::string name;
    int workers;
  };
  const Case cases[] = {{"one worker", 1}, {"every processor", PoolSize()}};
  for (const Case& c : cases) {
    Tally tally;
    std::vector<std::function<void()>> jobs;
    jobs.push_back(tally.Job(0, true));
    // With several workers some of these may start before the failure is noticed, so their number
    // is left open.
    for (int i = 1; i < 200; ++i) jobs.push_back(tally.Job(i));
    int doneCalls = 0;
    try {
      Parallel(jobs, [&](int) { ++doneCalls; }, c.workers);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "job 0 failed") << c.name;
    }
    // Every job that started has finished by the time the caller sees the failure.
    EXPECT_EQ(tally.started.load(), tally.finished.load()) << c.name;
    EXPECT_EQ(tally.running.load(), 0) << c.name;
    if (c.workers == 1) {
      // The failing job was the first; nothing started after it.
      EXPECT_EQ(tally.ran, std::vector<int>{0}) << c.name;
      EXPECT_EQ(doneCalls, 0) << c.name;
    }
  }
}

TEST(Parallel, AFailedCallbackStopsThePoolAndIsRethrown) {
  Tally tally;
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < 50; ++i) jobs.push_back(tally.Job(i));
  int doneCalls = 0;
  try {
    Parallel(jobs, [&](int n) {
      ++doneCalls;
      if (n == 2) throw std::runtime_error("cancelled");
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }
  // The callback threw on its second call and must not be called again, even though other jobs may
  // have finished meanwhile.
  EXPECT_EQ(doneCalls, 2);
  EXPECT_EQ(tally.started.load(), tally.finished.load());
  EXPECT_EQ(tally.running.load(), 0);
}

}  // namespace
}  // namespace kdv
