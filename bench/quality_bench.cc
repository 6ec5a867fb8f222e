// The scoring engine on a whole day: building the index, and scoring the busy
// node and its ten nearest nodes on two threads, as the archive run does.
// Compared with the floor of the same day, `unzip -p DAY.zip > /dev/null`,
// timed here in the same run. Also the index's memory per indexed spot, and a
// pile-up: hundreds of calls within 1 kHz, where scoring must stay linear.
//
// KDV_BENCH_CONTEST_DAY (or KDV_BENCH_DAY) names a generated day zip; its
// truth.json and nodes.json beside it give the busy node, its nearby nodes
// and the grids. Before timing, it prints a digest of every scored node's
// whole result (rows, classes, measurements, call sets, own checks, beacons),
// so that a faster engine can be shown to give exactly the same results.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "archive/archive.h"
#include "pyfmt/pyfmt.h"
#include "quality/engine/index.h"
#include "quality/engine/own.h"
#include "quality/engine/ptr_map.h"
#include "quality/engine/score.h"
#include "spots/csv.h"

namespace {

namespace fs = std::filesystem;
using kdv::quality::Index;
using kdv::spots::Spot;

struct Day {
  fs::path zip;
  kdv::spots::SpotList spots;
  std::vector<std::string> nodes;  // the busy node first, then its nearby nodes
  kdv::quality::StringMap<std::string> grids;
  size_t indexed = 0;  // "CQ" and beacon spots
  double unzip_secs = 0;
};

Day* day = nullptr;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The wall time of inflating the day and throwing it away.
double unzipFloor(const fs::path& zip) {
  auto start = std::chrono::steady_clock::now();
  std::string cmd = "unzip -p '" + zip.string() + "' > /dev/null";
  if (std::system(cmd.c_str()) != 0) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds of the whole process (every thread) since it started.
double processCpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

bool load(const char* zip_path) {
  day = new Day;
  day->zip = zip_path;
  fs::path dir = day->zip.parent_path();
  std::string stem = day->zip.stem().string();  // YYYYMMDD
  kdv::Time date = kdv::FromCivil(std::stoi(stem.substr(0, 4)), std::stoi(stem.substr(4, 2)),
                                  std::stoi(stem.substr(6, 2)));
  kdv::archive::Archive = [dir] { return dir.string(); };
  auto spots = kdv::archive::ReadDay(date, kdv::spots::Filter{});
  if (!spots) {
    std::fprintf(stderr, "%s: %s\n", zip_path, spots.error().Message.c_str());
    return false;
  }
  day->spots = std::move(*spots);
  for (const Spot* s : day->spots) day->indexed += s->Kind == "CQ" || kdv::quality::IsBeacon(*s);

  auto truth = kdv::pyfmt::Parse(readFile(dir / "truth.json"));
  auto feed = kdv::pyfmt::Parse(readFile(dir / "nodes.json"));
  if (!truth || !feed) {
    std::fprintf(stderr, "%s: truth.json or nodes.json missing\n", dir.c_str());
    return false;
  }
  day->nodes.push_back(truth->Get("busy_node").Str);
  for (const auto& n : truth->Get("nearby").Vals) day->nodes.push_back(n.Str);
  for (const auto& n : feed->Vals) day->grids[n.Get("call").Str] = n.Get("grid").Str;
  day->unzip_secs = unzipFloor(day->zip);
  return true;
}

// The nodes' spots of kind "CQ" (beacons: false) or of the beacon kinds.
std::vector<std::vector<const Spot*>> nodeSpots(bool beacons) {
  std::vector<std::vector<const Spot*>> mine(day->nodes.size());
  // The node of each spotter text, or -1; as a runner does it, once per text.
  kdv::quality::PtrMap<int> node_of;
  for (const Spot* s : day->spots) {
    bool fresh;
    int& node = node_of.Slot(s->Spotter.data(), fresh);
    if (fresh) {
      node = -1;
      for (size_t i = 0; i < day->nodes.size(); ++i) {
        if (s->Spotter == day->nodes[i]) node = static_cast<int>(i);
      }
    }
    if (node < 0 || (beacons ? !kdv::quality::IsBeacon(*s) : s->Kind != "CQ")) continue;
    mine[static_cast<size_t>(node)].push_back(s);
  }
  return mine;
}

// FNV-1a over the texts of a result, each followed by a separator.
struct Digest {
  uint64_t h = 0xcbf29ce484222325ull;
  Digest& operator<<(std::string_view text) {
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    h = (h ^ 0xff) * 0x100000001b3ull;
    return *this;
  }
};

void printDigests() {
  Index index = kdv::quality::Build(day->spots);
  index.Grids = day->grids;
  auto cq = nodeSpots(false), beacons = nodeSpots(true);
  for (size_t i = 0; i < day->nodes.size(); ++i) {
    const std::string& node = day->nodes[i];
    kdv::quality::Part part = kdv::quality::Score(node, "", cq[i], index, true, {});
    Digest d;
    for (const auto& row : part.Rows) d << row.JSON();
    d << part.Classes.JSON() << part.Fields.JSON() << std::to_string(part.Spots);
    for (const auto* set :
         {&part.CallSet, &part.BustCalls, &part.HeardCalls, &part.UnprovenCalls}) {
      for (const auto& c : *set) d << c.Band << c.Call;
      d << "|";
    }
    for (const auto& im : part.Own.Images) d << im.JSON();
    for (int64_t n :
         {part.Own.DupN, part.Own.SNRN, part.Own.SNRZero, part.Own.SNRHigh, part.Own.OwnCall}) {
      d << std::to_string(n);
    }
    for (const auto& b : kdv::quality::Beacons(node, "", beacons[i], index)) d << b.JSON();
    std::printf("digest %-12s %6zu spots %5zu rows %016llx\n", node.c_str(), cq[i].size(),
                part.Rows.size(), static_cast<unsigned long long>(d.h));
  }
}

// The nodes' "CQ" spots, then each scored on one of two threads.
void scoreNodes(const Index& index) {
  std::vector<std::vector<const Spot*>> mine = nodeSpots(false);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < mine.size();) {
      kdv::quality::Part part = kdv::quality::Score(day->nodes[i], "", mine[i], index, true, {});
      benchmark::DoNotOptimize(part);
    }
  };
  std::thread other(work);
  work();
  other.join();
}

void BM_Build(benchmark::State& state) {
  const double cpu = processCpu();
  for (auto _ : state) {
    Index index = kdv::quality::Build(day->spots);
    benchmark::DoNotOptimize(index);
  }
  state.counters["spots"] = static_cast<double>(day->spots.size());
  state.counters["all_threads_cpu_s"] =
      (processCpu() - cpu) / static_cast<double>(state.iterations());
}

void BM_BuildAndScore(benchmark::State& state) {
  double secs = 0;
  const double cpu = processCpu();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Index index = kdv::quality::Build(day->spots);
    index.Grids = day->grids;
    scoreNodes(index);
    secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The mean wall time of one iteration against the inflating floor.
  state.counters["all_threads_cpu_s"] =
      (processCpu() - cpu) / static_cast<double>(state.iterations());
  state.counters["unzip_floor_s"] = day->unzip_secs;
  state.counters["ratio_to_floor"] =
      day->unzip_secs > 0 ? secs / static_cast<double>(state.iterations()) / day->unzip_secs : 0;
}

void BM_Score(benchmark::State& state) {
  Index index = kdv::quality::Build(day->spots);
  index.Grids = day->grids;
  const double cpu = processCpu();
  for (auto _ : state) scoreNodes(index);
  state.counters["nodes"] = static_cast<double>(day->nodes.size());
  state.counters["all_threads_cpu_s"] =
      (processCpu() - cpu) / static_cast<double>(state.iterations());
}

void BM_IndexMemory(benchmark::State& state) {
  for (auto _ : state) {
    size_t before = residentBytes();
    Index index = kdv::quality::Build(day->spots);
    size_t after = residentBytes();
    state.counters["bytes_per_spot"] =
        static_cast<double>(index.Bytes()) / static_cast<double>(day->indexed);
    state.counters["rss_per_spot"] = static_cast<double>(after > before ? after - before : 0) /
                                     static_cast<double>(day->indexed);
    state.counters["indexed_spots"] = static_cast<double>(day->indexed);
  }
}

// Hundreds of calls within 1 kHz for an hour, heard by 40 skimmers; the node
// spots `state.range(0)` calls there that nobody else heard.
void BM_PileUp(benchmark::State& state) {
  auto store = std::make_shared<kdv::spots::SpotStore>();
  kdv::spots::Interner intern(store->Texts());
  kdv::spots::SpotList list;
  list.Keep(store);
  std::vector<const Spot*> mine;
  const kdv::Time start = kdv::FromCivil(2026, 3, 7, 12);
  auto add = [&](const std::string& spotter, double khz, const std::string& call, int secs) {
    Spot s;
    s.Spotter = intern.Of(spotter);
    s.Khz = khz;
    s.Band = intern.LabelOf("20m");
    s.Dx = intern.Of(call);
    s.Kind = intern.LabelOf("CQ");
    s.T = start + std::chrono::seconds(secs);
    return store->Add(s);
  };
  const int calls = 400;
  for (int secs = 0; secs < 3600; secs += 10) {
    for (int c = 0; c < calls; c += 7) {
      int call = (c + secs) % calls;
      list.Spots.push_back(add("S" + std::to_string(call % 40) + "KM", 14025 + call * 0.0025,
                               "K" + std::to_string(call) + "PU", secs));
    }
  }
  for (int i = 0; i < state.range(0); ++i) {
    mine.push_back(add("N0DE", 14025.5, "W" + std::to_string(i) + "ZZ",
                       i * 3600 / static_cast<int>(state.range(0))));
    list.Spots.push_back(mine.back());
  }
  Index index = kdv::quality::Build(list);
  for (auto _ : state) {
    kdv::quality::Part part = kdv::quality::Score("N0DE", "", mine, index, true, {});
    benchmark::DoNotOptimize(part);
  }
  state.counters["spots"] = static_cast<double>(list.size());
  state.SetComplexityN(state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* zip = std::getenv("KDV_BENCH_CONTEST_DAY");
  if (zip == nullptr) zip = std::getenv("KDV_BENCH_DAY");
  if (zip != nullptr && load(zip)) {
    std::printf("day %s: %zu spots, %zu indexed, unzip -p floor %.2f s, nodes scored: %zu\n", zip,
                day->spots.size(), day->indexed, day->unzip_secs, day->nodes.size());
    printDigests();
    benchmark::RegisterBenchmark("Build", BM_Build)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("Score11Nodes2Threads", BM_Score)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BuildAndScore", BM_BuildAndScore)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
    benchmark::RegisterBenchmark("IndexMemory", BM_IndexMemory)->Iterations(1);
  } else {
    std::printf("no day: set KDV_BENCH_CONTEST_DAY or KDV_BENCH_DAY to a generated day zip\n");
  }
  benchmark::RegisterBenchmark("PileUp", BM_PileUp)
      ->Arg(50)
      ->Arg(200)
      ->Arg(800)
      ->Unit(benchmark::kMillisecond)
      ->Complexity();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
