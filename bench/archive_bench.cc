// Reading archive days: ReadDay on a generated day file against `unzip -p` of
// the same file, and the peak memory per kept spot.
//
// The day comes from KDV_BENCH_DAY (a YYYYMMDD.zip of the simulated network;
// bench/run.sh generates it), and a contest day from KDV_BENCH_CONTEST_DAY
// when that is set too.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip_entry.h"
#include "spots/csv.h"
#include "spots/parse.h"

namespace kdv::archive {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each day file is linked into a private archive folder under its own date, so
// that ReadDay finds it cached and never downloads.
struct BenchDay {
  std::string label;
  std::string zip;
  Time day;
};

fs::path& folder() {
  static fs::path dir = [] {
    char tmpl[] = "/tmp/kdv-archive-bench-XXXXXX";
    return fs::path(::mkdtemp(tmpl));
  }();
  return dir;
}

std::vector<BenchDay>& days() {
  static std::vector<BenchDay> list;
  return list;
}

// The day is the file's name, YYYYMMDD.zip.
void addDay(const char* label, const char* env) {
  const char* zip = std::getenv(env);
  if (zip == nullptr || *zip == '\0') return;
  int y = 0, m = 0, d = 0;
  if (std::sscanf(fs::path(zip).filename().c_str(), "%4d%2d%2d.zip", &y, &m, &d) != 3) {
    std::fprintf(stderr, "%s: the file name is not YYYYMMDD.zip\n", zip);
    std::exit(1);
  }
  Time day = FromCivil(y, m, d);
  fs::path link = folder() / (FormatCompactDate(day) + ".zip");
  std::error_code ec;
  fs::create_symlink(fs::absolute(zip), link, ec);
  days().push_back({label, zip, day});
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

size_t readOnce(const BenchDay& d, const Filter& filter) {
  Result<SpotList> spots = ReadDay(d.day, filter);
  if (!spots) {
    std::fprintf(stderr, "ReadDay %s: %s\n", d.zip.c_str(), spots.error().Message.c_str());
    std::exit(1);
  }
  return spots->size();
}

// Pulls the day's CSV entry through the same inflating source ReadDay reads,
// handing each piece to `f`; the number of bytes.
size_t eachPiece(const BenchDay& d, const std::function<void(std::string_view)>& f) {
  Result<std::unique_ptr<ByteSource>> entry = OpenCsvEntry(d.zip, d.day);
  size_t bytes = 0;
  for (;;) {
    Result<std::string_view> piece = (*entry)->Next();
    if (!piece || piece->empty()) return bytes;
    bytes += piece->size();
    f(*piece);
  }
}

// Rows of the day (lines of its CSV entry less the header).
size_t rowsOf(const BenchDay& d) {
  size_t lines = 0;
  eachPiece(d, [&](std::string_view piece) {
    lines += static_cast<size_t>(std::count(piece.begin(), piece.end(), '\n'));
  });
  return lines - 1;
}

void BM_ReadDay(benchmark::State& state, const BenchDay* d, Filter filter) {
  size_t rows = rowsOf(*d);
  size_t kept = 0;
  for (auto _ : state) kept = readOnce(*d, filter);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["kept"] = static_cast<double>(kept);
}

// Inflating alone, through the same piece source ReadDay reads.
void BM_InflateOnly(benchmark::State& state, const BenchDay* d) {
  size_t bytes = 0;
  for (auto _ : state) bytes = eachPiece(*d, [](std::string_view) {});
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// A text in memory handed out in pieces of 1 MiB, like the inflater's.
class MemoryPieces : public ByteSource {
 public:
  explicit MemoryPieces(std::string_view text) : rest_(text) {}
  Result<std::string_view> Next() override {
    std::string_view piece = rest_.substr(0, 1 << 20);
    rest_.remove_prefix(piece.size());
    return piece;
  }

 private:
  std::string_view rest_;
};

// Parsing alone, from the CSV text in memory, by state.range(0) workers.
void BM_ParseOnly(benchmark::State& state, const BenchDay* d) {
  std::string text;
  eachPiece(*d, [&](std::string_view piece) { text.append(piece); });
  Chunking chunking = DefaultChunking();
  chunking.Workers = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    MemoryPieces source(text);
    benchmark::DoNotOptimize(ParseInChunks(source, {"CW", {}, {}}, chunking).Spots.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

double bestOf(int runs, const std::function<void()>& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point start = Clock::now();
    f();
    best = std::min(best, seconds(Clock::now() - start));
  }
  return best;
}

// User and system CPU seconds.
struct Cpu {
  double user = 0, sys = 0;
  double total() const { return user + sys; }
  Cpu operator-(const Cpu& o) const { return {user - o.user, sys - o.sys}; }
};

Cpu cpuOf(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto secs = [](timeval t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {secs(u.ru_utime), secs(u.ru_stime)};
}

// Peak resident memory (bytes) of a child process that runs `f`.
long childPeak(const std::function<void()>& f) {
  pid_t pid = ::fork();
  if (pid == 0) {
    f();
    std::_Exit(0);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss * 1024L;
}

struct Peak {
  long idle;  // a child that does nothing
  long read;  // a child that reads the day
};

// Measured before the benchmarks, while this process is still small: a
// child's peak counts the pages it shares with its parent.
std::vector<Peak> peaks;

void measurePeaks() {
  for (const BenchDay& d : days()) {
    long idle = childPeak([] {});
    long read = childPeak([&] { benchmark::DoNotOptimize(readOnce(d, {"CW", {}, {}})); });
    peaks.push_back({idle, read});
  }
}

// The figures the targets name: time against `unzip -p` of the same file
// (best of three each), and peak memory per kept spot in a fresh process.
void summary() {
  for (const BenchDay& d : days()) {
    const Filter cw{"CW", {}, {}};
    size_t rows = rowsOf(d);
    size_t kept = 0;
    double unzip_cpu = 1e300;
    double unzip = bestOf(3, [&] {
      std::string cmd = "unzip -p '" + d.zip + "' > /dev/null";
      Cpu before = cpuOf(RUSAGE_CHILDREN);
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "unzip -p failed\n");
      unzip_cpu = std::min(unzip_cpu, (cpuOf(RUSAGE_CHILDREN) - before).total());
    });
    double read = bestOf(3, [&] { kept = readOnce(d, cw); });
    // CPU of the whole process (inflating, cutting and parsing threads), and
    // of inflating alone: on an idle machine of n cores a read takes at
    // least the larger of the inflating time and the total divided by n.
    // System time is mostly the first touch of the spots' memory.
    Cpu before = cpuOf(RUSAGE_SELF);
    readOnce(d, cw);
    const Cpu read_cpu = cpuOf(RUSAGE_SELF) - before;
    before = cpuOf(RUSAGE_SELF);
    eachPiece(d, [](std::string_view) {});
    const Cpu inflate_cpu = cpuOf(RUSAGE_SELF) - before;
    const Peak& peak = peaks[&d - days().data()];
    double budget = 100.0 * static_cast<double>(kept) + 64.0 * 1024 * 1024;
    std::printf(
        "%s: %zu rows, %zu CW spots kept\n"
        "  ReadDay %.3f s (%.2f M rows/s), unzip -p %.3f s: ratio %.2f (target <= 0.5)\n"
        "  CPU: ReadDay %.3f s (all threads: user %.3f, system %.3f), inflating alone %.3f s; "
        "unzip -p %.3f s\n"
        "  peak RSS %.1f MiB (idle process %.1f MiB): %.1f bytes per kept spot; "
        "budget 100 B/spot + 64 MiB = %.1f MiB: %s\n",
        d.label.c_str(), rows, kept, read, static_cast<double>(rows) / read / 1e6, unzip,
        read / unzip, read_cpu.total(), read_cpu.user, read_cpu.sys, inflate_cpu.total(), unzip_cpu,
        static_cast<double>(peak.read) / 1048576, static_cast<double>(peak.idle) / 1048576,
        static_cast<double>(peak.read - peak.idle) / static_cast<double>(kept), budget / 1048576,
        static_cast<double>(peak.read) <= budget ? "within" : "over");
  }
}

}  // namespace
}  // namespace kdv::archive

int main(int argc, char** argv) {
  using namespace kdv::archive;
  Archive = [] { return folder().string(); };
  addDay("normal day", "KDV_BENCH_DAY");
  addDay("contest day", "KDV_BENCH_CONTEST_DAY");
  if (days().empty()) {
    std::fprintf(stderr,
                 "set KDV_BENCH_DAY to a day zip of the simulated network (bench/run.sh does)\n");
    return 0;
  }
  for (const BenchDay& d : days()) {
    const kdv::Time last10 = d.day + std::chrono::hours(24) - std::chrono::minutes(10);
    // Wall time, and CPU time of every thread of the process.
    benchmark::RegisterBenchmark(("ReadDay/CW/" + d.label).c_str(), BM_ReadDay, &d,
                                 Filter{"CW", {}, {}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark(("ReadDay/last10min/" + d.label).c_str(), BM_ReadDay, &d,
                                 Filter{"CW", last10, {}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark(("InflateOnly/" + d.label).c_str(), BM_InflateOnly, &d)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark(("ParseOnly/" + d.label).c_str(), BM_ParseOnly, &d)
        ->Arg(1)
        ->Arg(static_cast<int64_t>(DefaultChunking().Workers))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
  }
  measurePeaks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summary();
  std::error_code ec;
  fs::remove_all(folder(), ec);
  return 0;
}
