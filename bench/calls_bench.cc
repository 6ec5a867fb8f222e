// Base over the spotted calls of a whole day, as the day reader and the
// scoring pool call it: about 1.6 million lookups, nearly all cache hits,
// from one and from two threads. Also counts heap allocations per lookup, which
// must be 0 once the day's calls are known.
//
// KDV_BENCH_DAY=path/to/YYYYMMDD.zip uses the dx column of a real or generated
// archive day (read through `unzip -p`); without it a day of calls is
// synthesised with a realistic mix of repeats, portables and node suffixes.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "calls/calls.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// The replaced operators pair malloc with free; g++ cannot see that through
// the replacement and warns at every inlined delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::vector<std::string> dayFromZip(const char* zip) {
  std::vector<std::string> calls;
  FILE* pipe = ::popen(("unzip -p '" + std::string(zip) + "'").c_str(), "r");
  if (pipe == nullptr) return calls;
  char line[1024];
  bool header = true;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (header) {
      header = false;
      continue;
    }
    // The sixth column is the spotted call.
    std::string_view row(line);
    for (int field = 0; field < 5; ++field)
      row.remove_prefix(std::min(row.size(), row.find(',') + 1));
    calls.emplace_back(row.substr(0, row.find(',')));
  }
  ::pclose(pipe);
  return calls;
}

std::vector<std::string> syntheticDay() {
  std::mt19937_64 rng(1);
  const char* const prefixes[] = {"K",  "W",  "N",  "AA", "DL", "G",  "F",  "I",
                                  "JA", "VE", "PY", "UA", "SP", "OK", "9A", "EA"};
  std::vector<std::string> distinct;
  for (int i = 0; i < 40000; ++i) {
    std::string call = prefixes[rng() % 16];
    call += static_cast<char>('0' + rng() % 10);
    for (uint64_t n = 1 + rng() % 3; n > 0; --n) call += static_cast<char>('A' + rng() % 26);
    const uint64_t variant = rng() % 40;
    if (variant == 0) call += "/P";
    if (variant == 1) call = "EA8/" + call;
    if (variant == 2) call += "/QRP";
    distinct.push_back(call);
  }
  // A few stations are heard all day, most only a few times.
  std::vector<std::string> calls;
  std::exponential_distribution<double> busy(1.0 / 3000);
  for (int i = 0; i < 1600000; ++i) {
    const size_t idx = static_cast<size_t>(busy(rng)) % distinct.size();
    calls.push_back(distinct[idx]);
  }
  return calls;
}

const std::vector<std::string>& day() {
  static const std::vector<std::string> calls = [] {
    const char* zip = std::getenv("KDV_BENCH_DAY");
    return zip != nullptr && *zip != '\0' ? dayFromZip(zip) : syntheticDay();
  }();
  return calls;
}

void BM_BaseDay(benchmark::State& state) {
  const std::vector<std::string>& calls = day();
  // Warm the cache once, as the first read of a day does.
  if (state.thread_index() == 0) {
    for (const std::string& call : calls) benchmark::DoNotOptimize(kdv::calls::Base(call));
  }
  const long before = allocations.load();
  for (auto _ : state) {
    for (const std::string& call : calls) benchmark::DoNotOptimize(kdv::calls::Base(call));
  }
  const long allocated = allocations.load() - before;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(calls.size()));
  state.counters["allocs_per_lookup"] = benchmark::Counter(
      static_cast<double>(allocated) / static_cast<double>(state.iterations() * calls.size()),
      benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_BaseDay)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Near over neighbouring calls of the day, as the busted-call search asks it.
void BM_NearPairs(benchmark::State& state) {
  const std::vector<std::string>& calls = day();
  const size_t n = std::min<size_t>(calls.size(), 200000);
  for (auto _ : state) {
    for (size_t i = 1; i < n; ++i)
      benchmark::DoNotOptimize(kdv::calls::Near(calls[i - 1], calls[i]));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n - 1));
}
BENCHMARK(BM_NearPairs)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
