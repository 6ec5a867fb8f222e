// Reading the run logs of a busy 24-hour run on all bands: about 300,000
// lines, in each of the two log forms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "runlog/runlog.h"

namespace {

// Parallel to kLow: one index picks a band's label and the low edge of its span in kHz, so both
// arrays must keep the same length and order.
constexpr const char* kBands[] = {"160m", "80m", "40m", "30m", "20m", "17m", "15m", "12m", "10m"};
constexpr double kLow[] = {1810, 3500, 7000, 10100, 14000, 18068, 21000, 24890, 28000};

// A day of one console, every band: a posted spot with its decoder text
// every 0.6 seconds and a status line a minute, the clock five hours behind UTC.
std::string postingDay() {
  std::string out;
  char line[256];
  out += "19:00:00 KESTREL span: 2025-03-01 00:00:00";
  // The header names a 100 kHz span for each band on a single line, which is closed only after the
  // loop.
  for (double lo : kLow) {
    std::snprintf(line, sizeof line, " %.0f-%.0f", lo, lo + 100);
    out += line;
  }
  out += "\r\n";
  for (int k = 0; k < 144000; ++k) {
    // Integer seconds since 00:00 UTC: k = 5 gives 3, and the last k, 143999, gives 86399, so the
    // UTC date written below never has to change.
    const int t = k * 6 / 10;
    // Starts at 19:00:00 and wraps to 00:00:00 at t = 18000 (k = 30000), so the log's local clock
    // crosses midnight partway through while the UTC time runs on.
    const int local = (t + 19 * 3600) % 86400;
    const int b = k % 9;
    // The offset stays within 0.0 to 89.9 kHz, inside the header's span. For k = 200, b is 2 and
    // the offset 50.0, giving 7050.0 on 40m.
    const double khz = kLow[b] + (k * 7 % 900) / 10.0;
    std::snprintf(line, sizeof line,
                  "%02d:%02d:%02d KOLMA raw %.2f kHz cost=1.2 snr=12: 'CQ DL%dABC DL%dABC K'\r\n",
                  local / 3600, local / 60 % 60, local % 60, khz, k % 10, k % 10);
    out += line;
    std::snprintf(line, sizeof line,
                  "%02d:%02d:%02d KESTREL: K1ABC-1,K,NA,%.1f,%s,DL%dABC,DL,EU,CQ,%d,2025-03-01 "
                  "%02d:%02d:%02d,%d,CW\r\n",
                  local / 3600, local / 60 % 60, local % 60, khz, kBands[b], k % 10, 5 + k % 30,
                  t / 3600, t / 60 % 60, t % 60, 20 + k % 15);
    out += line;
    if (k % 100 == 0) {
      std::snprintf(line, sizeof line, "%02d:%02d:%02d status: decoding, cpu 31%%\r\n",
                    local / 3600, local / 60 % 60, local % 60);
      out += line;
    }
  }
  return out;
}

// The same day in the decoder form: spot lines, receiver settings, decoder text.
std::string decoderDay() {
  std::string out;
  char line[256];
  out += "19:00:00 receiver: sr=192000 center=14060000 Hz\r\n";
  for (int k = 0; k < 144000; ++k) {
    const int t = k * 6 / 10;
    const int local = (t + 19 * 3600) % 86400;
    // Sweeps 13970.0 to 14149.9 kHz, within 96 kHz either side of the 14060 kHz centre given in
    // the first line.
    const double khz = 13970 + (k * 7 % 1800) / 10.0;
    std::snprintf(line, sizeof line,
                  "%02d:%02d:%02d KOLMA raw %.2f kHz cost=1.2: 'CQ DL%dABC DL%dABC K'\r\n",
                  local / 3600, local / 60 % 60, local % 60, khz, k % 10, k % 10);
    out += line;
    std::snprintf(line, sizeof line, "%02d:%02d:%02d SPOT: %.1f kHz DL%dABC %d dB %d WPM\r\n",
                  local / 3600, local / 60 % 60, local % 60, khz, k % 10, 5 + k % 30, 20 + k % 15);
    out += line;
  }
  return out;
}

// Shared by both benchmarks: each iteration parses the whole text again, and the counters are
// worked out after the timed loop.
void read(benchmark::State& state, const std::string& day) {
  size_t spots = 0;
  for (auto _ : state) {
    kdv::Result<kdv::runlog::Run> run =
        kdv::runlog::ReadBytes("busy_20250301_0000Z.log", day, "K1ABC-1");
    if (!run) state.SkipWithError(run.error().Message.c_str());
    // A failed read counts as zero spots, so the result is never dereferenced without a value.
    spots = run ? run->Spots.size() : 0;
    benchmark::DoNotOptimize(run);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * day.size()));
  // Lines and spots describe one pass over the day, unlike the byte total, which covers all
  // iterations.
  state.counters["lines"] = static_cast<double>(std::count(day.begin(), day.end(), '\n'));
  state.counters["spots"] = static_cast<double>(spots);
}

void BM_ReadPostingDay(benchmark::State& state) {
  // Static, because the library may call this function several times while settling the iteration
  // count; the text is built once, before timing starts.
  static const std::string day = postingDay();
  read(state, day);
}
BENCHMARK(BM_ReadPostingDay)->Unit(benchmark::kMillisecond);

void BM_ReadDecoderDay(benchmark::State& state) {
  static const std::string day = decoderDay();
  read(state, day);
}
BENCHMARK(BM_ReadDecoderDay)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
