// The worker pool of a day's scoring: the node, the reference and the nearby
// nodes are scored at once, at most one job per logical processor.
#pragma once

#include <functional>
#include <vector>

namespace kdv::quality {

// Runs `jobs` on a bounded pool and calls `done(n)` on the caller's thread
// after each finished job, n being the number finished so far; returns when
// all have finished. An exception thrown by a job or by `done` stops the pool
// (no further job starts), waits for the started jobs and is rethrown here.
void parallel(const std::vector<std::function<void()>>& jobs, const std::function<void(int)>& done);
// The same on at most `workers` threads.
void parallel(const std::vector<std::function<void()>>& jobs, const std::function<void(int)>& done,
              int workers);

// How many jobs run at once: the number of logical processors (at least 1).
int PoolSize();

}  // namespace kdv::quality
