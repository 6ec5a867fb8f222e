#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace kdv {

int PoolSize() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void Parallel(const std::vector<std::function<void()>>& jobs,
              const std::function<void(int)>& done) {
  Parallel(jobs, done, PoolSize());
}

void Parallel(const std::vector<std::function<void()>>& jobs, const std::function<void(int)>& done,
              int workers) {
  if (jobs.empty()) return;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable posted;
  // One completion per job that ran: the exception it threw, or none.
  std::deque<std::exception_ptr> completions;

  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      if (stop.load()) break;
      std::exception_ptr failed;
      try {
        jobs[i]();
      } catch (...) {
        failed = std::current_exception();
        // No further job starts once one has failed.
        stop.store(true);
      }
      {
        std::lock_guard lock(mu);
        completions.push_back(failed);
      }
      posted.notify_one();
    }
  };

  std::exception_ptr failed;
  {
    // Each worker takes the next job until none is left; joining them all is
    // the wait for every started job, on every way out of this block.
    std::vector<std::jthread> threads;
    const size_t n = std::min(jobs.size(), static_cast<size_t>(std::max(1, workers)));
    try {
      for (size_t w = 0; w < n; ++w) threads.emplace_back(worker);
      for (size_t finished = 0; finished < jobs.size();) {
        std::exception_ptr got;
        {
          std::unique_lock lock(mu);
          posted.wait(lock, [&] { return !completions.empty(); });
          got = completions.front();
          completions.pop_front();
        }
        if (got) std::rethrow_exception(got);
        ++finished;
        if (done) done(static_cast<int>(finished));
      }
    } catch (...) {
      failed = std::current_exception();
      stop.store(true);
    }
  }
  if (failed) std::rethrow_exception(failed);
}

void Parallel(const std::function<void()>& here, const std::function<void()>& there) {
  Parallel({here, there}, {}, 2);
}

}  // namespace kdv
