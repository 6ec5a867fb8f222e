// The one way the program runs jobs at once: a bounded pool of threads, at most
// one job per logical processor (a day's scoring jobs, the index's halves).
#pragma once

#include <functional>
#include <vector>

namespace kdv {

// Runs `jobs` on a bounded pool and calls `done(n)` on the caller's thread
// after each finished job, n being the number finished so far; returns when
// all have finished. An exception thrown by a job or by `done` stops the pool
// (no further job starts), waits for the started jobs and is rethrown here.
void Parallel(const std::vector<std::function<void()>>& jobs, const std::function<void(int)>& done);
// The same on at most `workers` threads.
void Parallel(const std::vector<std::function<void()>>& jobs, const std::function<void(int)>& done,
              int workers);

// Runs `here` and `there` at once and returns when both are done; an
// exception of either reaches the caller then.
void Parallel(const std::function<void()>& here, const std::function<void()>& there);

// How many jobs run at once: the number of logical processors (at least 1).
int PoolSize();

}  // namespace kdv
