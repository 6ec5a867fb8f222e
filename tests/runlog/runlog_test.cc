#include "runlog/runlog.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kdv::runlog {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr const char* kName = "/logs/run_20250301_1200Z.log";
// A posting-form log needs a span; these lines give one at the name's start.
constexpr const char* kSpan = "12:00:00 KESTREL span: 2025-03-01 12:00:00 14000-14070\n";

Time at(int day, int h, int m, int s = 0) { return FromCivil(2025, 3, day, h, m, s); }

runlog::Run mustRead(const std::string& text, const std::string& name = kName) {
  Result<runlog::Run> run = ReadBytes(name, text, "k1abc-1");
  EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().Message);
  return run ? std::move(*run) : runlog::Run{};
}

std::string readError(const std::string& text, const std::string& name = kName) {
  Result<runlog::Run> run = ReadBytes(name, text, "K1ABC");
  return run ? "read" : run.error().Message;
}

TEST(RunLogName, StartFromTheName) {
  struct Case {
    std::string name;
    std::optional<Time> start;
  } cases[] = {
      {"a/b/skimmer_20250301_1200Z.log", at(1, 12, 0)},
      {"skimmer_20250301_120030Z.log", at(1, 12, 0, 30)},
      {"x_20250301_1200Z_20m.txt", at(1, 12, 0)},
      {"skimmer_20250301_12Z.log", std::nullopt},
      {"skimmer_20250230_1200Z.log", std::nullopt},
      {"skimmer_20250301_2400Z.log", std::nullopt},
      {"skimmer_20250301_1260Z.log", std::nullopt},
      {"skimmer.log", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<runlog::Run> run = ReadBytes(c.name, "12:00:00 sr=192000 center=14060000 Hz\n", "K1ABC");
    if (c.start) {
      ASSERT_TRUE(run.has_value()) << c.name;
      EXPECT_EQ(run->Start, *c.start) << c.name;
    } else {
      ASSERT_FALSE(run.has_value()) << c.name;
      const std::string base = std::filesystem::path(c.name).filename().string();
      EXPECT_EQ(run.error().Message,
                base + ": the name must end in _YYYYMMDD_HHMMZ.log or _HHMMSSZ.log");
    }
  }
}

TEST(RunLogClock, OffsetRoundingAndTheFourteenHourRule) {
  struct Case {
    std::string name;
    std::string first;  // the first line's clock
    Time want;          // its UTC time
  } cases[] = {
      {"r_20250301_1200Z.log", "07:00:05", at(1, 12, 0, 5)},   // +5 h
      {"r_20250301_2200Z.log", "03:00:00", at(1, 22, 0)},      // +19 h is -5 h
      {"r_20250301_1200Z.log", "12:14:59", at(1, 12, 14, 59)},  // under 15 minutes: no offset
      {"r_20250301_1200Z.log", "12:15:00",
       at(1, 12, 15)},      // -15 min: a tie, to the even multiple 0
      {"r_20250301_1200Z.log", "11:45:00", at(1, 11, 45)},      // +15 min: the same
      {"r_20250301_1200Z.log", "11:15:00", at(1, 12, 15)},  // +45 min: a tie, to the even +60
      {"r_20250301_0100Z.log", "20:00:00", at(1, 1, 0)},  // UTC-5 the evening before
      {"r_20250301_1200Z.log", "17:30:00", at(1, 12, 0)},  // UTC+5:30
  };
  for (const Case& c : cases) {
    runlog::Run run = mustRead(c.first + " sr=192000 center=14060000 Hz\n", c.name);
    EXPECT_EQ(run.End, c.want) << c.name << " " << c.first;
  }
}

TEST(RunLogClock, MidnightAndDaylightSavingSteps) {
  struct Case {
    std::vector<std::string> clocks;
    Time last;
  } cases[] = {
      {{"23:59:58", "00:00:03"}, at(2, 0, 0, 3)},  // midnight: next day
      {{"01:59:59", "01:00:10"}, at(1, 2, 0, 10)},  // back 59:49: an hour more offset
      {{"02:00:00", "01:10:00"}, at(1, 2, 10)},  // back 50 min exactly
      {{"02:00:00", "00:50:00"}, at(1, 1, 50)},  // back 70 min exactly
      {{"02:00:00", "00:49:59"}, at(1, 0, 49, 59)},  // back more than 70 min: nothing
      {{"12:00:00", "11:58:00"}, at(1, 11, 58)},  // back 2 min: nothing
      {{"23:30:00", "00:30:00", "23:40:00"}, at(2, 23, 40)},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const std::string& clock : c.clocks) text += clock + " sr=192000 center=14060000 Hz\n";
    // The name's start equals the first clock: no offset.
    const std::string name = "r_20250301_" + c.clocks[0].substr(0, 2) + c.clocks[0].substr(3, 2) +
                             c.clocks[0].substr(6, 2) + "Z.log";
    runlog::Run run = mustRead(text, name);
    EXPECT_EQ(run.End, c.last) << text;
  }
}

TEST(RunLogClock, AnInvalidClockFails) {
  EXPECT_EQ(readError(std::string(kSpan) + "24:00:00 x\n"),
            "parsing time \"24:00:00\": hour out of range");
  EXPECT_EQ(readError(std::string(kSpan) + "12:61:00 x\n"),
            "parsing time \"12:61:00\": minute out of range");
  // Lines without a leading clock, or of 7 characters or fewer, are ignored.
  EXPECT_EQ(readError(std::string(kSpan) + "x 24:00:00\n99:99\n"), "read");
}

TEST(RunLogPosting, SpotsOutagesAndSpans) {
  const std::string text =
      "12:00:00 KESTREL span: 2025-03-01 12:00:05 14000-14070 7000-7040\n"
      "12:01:00 KESTREL: K1ABC-1,K,NA,14025.0,20m,DL1XYZ,DL,EU,CQ,12,2025-03-01 12:00:59,25,CW\n"
      "12:02:00 KESTREL: K1ABC-1,K,NA,14081.0,20m,DL2XYZ,DL,EU,CQ,12,2025-03-01 12:01:59,45,RTTY   "
      "\n"
      "12:03:00 KESTREL: K1ABC-1,K,NA,14025.0,20m,DL1XYZ,DL,EU,CQ,12,2025-03-01 12:02:59,25\n"
      "12:04:00 KESTREL: K1ABC-1,K,NA,,20m,DL1XYZ,DL,EU,CQ,12,2025-03-01 12:03:59,25,CW\n"
      "12:05:00 KESTREL down: 2025-03-01 12:05:00\n"
      "12:06:00 KESTREL down: 2025-03-01 12:06:00\n"
      "12:07:00 KESTREL up: 2025-03-01 12:07:00\n"
      "12:08:00 KESTREL down: 2025-03-01 12:08:00\n"
      "12:09:00 LOCAL SPOT: 14025.0 K1ABC -10 dB 25 WPM\n"
      "12:09:30 SPOT: 14025.0 W1AW -10 dB 25 WPM\n"
      "12:10:00 sr=192000 center=14060000 Hz\n";
  runlog::Run run = mustRead(text);
  EXPECT_EQ(run.Start, at(1, 12, 0, 5));
  EXPECT_EQ(run.End, at(1, 12, 10));
  ASSERT_EQ(run.Spans.size(), 1u);
  EXPECT_EQ(run.Spans[0].Ranges, (std::vector<Range>{{14000, 14070}, {7000, 7040}}));
  // 12 fields, or no frequency: no spot; RTTY is kept (no mode filter here).
  ASSERT_EQ(run.Spots.size(), 2u);
  EXPECT_EQ(run.Spots[0]->Spotter.view(), "K1ABC-1");
  EXPECT_EQ(run.Spots[0]->T, at(1, 12, 0, 59));  // the row's date, not the line's clock
  EXPECT_EQ(run.Spots[1]->Mode.view(), "RTTY");
  // Two downs before one up both end at it; the last runs to the end.
  EXPECT_EQ(run.Down, (std::vector<Outage>{{at(1, 12, 5), at(1, 12, 7)},
                                           {at(1, 12, 6), at(1, 12, 7)},
                                           {at(1, 12, 8), at(1, 12, 10)}}));
}

// The time a down line declares need not be its line's clock: a down past
// the run's last line, with no up after it, ends where it starts; an up
// before it is no end of it.
TEST(RunLogPosting, ADownPastTheLastLineEndsWhereItStarts) {
  runlog::Run run = mustRead(std::string(kSpan) +
                             "12:05:00 KESTREL down: 2025-03-01 12:15:00\n"
                             "12:07:00 KESTREL up: 2025-03-01 12:07:00\n");
  EXPECT_EQ(run.End, at(1, 12, 7));
  EXPECT_EQ(run.Down, (std::vector<Outage>{{at(1, 12, 15), at(1, 12, 15)}}));
}

TEST(RunLogPosting, TheSpotterIsTheOneGiven) {
  runlog::Run run = mustRead(
      std::string(kSpan) +
      "12:01:00 KESTREL: W9XYZ,K,NA,14025.0,20m,DL1XYZ,DL,EU,CQ,12,2025-03-01 12:00:59,25,CW\n");
  ASSERT_EQ(run.Spots.size(), 1u);
  EXPECT_EQ(run.Spots[0]->Spotter.view(), "K1ABC-1");
}

TEST(RunLogPosting, SpanFields) {
  struct Case {
    std::string field;
    bool ok;
  } cases[] = {{"14000-14070", true},        {"14000.5-14070.25", true}, {"14000", false},
               {"14000-14070-14100", false}, {"x-14070", false},         {"14000-", false}};
  for (const Case& c : cases) {
    const std::string text = "12:00:00 KESTREL span: 2025-03-01 12:00:00 " + c.field + "\n";
    if (c.ok) {
      EXPECT_EQ(readError(text), "read") << c.field;
    } else {
      EXPECT_EQ(readError(text), "run_20250301_1200Z.log: bad KESTREL span \"" + c.field + "\"")
          << c.field;
    }
  }
}

TEST(RunLogPosting, ReceiverSpansStandInForDeclaredOnes) {
  runlog::Run run = mustRead("12:00:00 KESTREL: x\n12:30:00 sr=192000 center=14060000 Hz\n");
  ASSERT_EQ(run.Spans.size(), 1u);
  EXPECT_EQ(run.Spans[0].Since, at(1, 12, 0));  // the first takes the name's start
  EXPECT_EQ(run.Start, at(1, 12, 0));
  EXPECT_EQ(readError("12:00:00 KESTREL: x\n"),
            "run_20250301_1200Z.log: no span line (\"KESTREL span:\" or \"sr=... center=... Hz\")");
}

TEST(RunLogDecoder, SpotsSpansOutagesAndRawLines) {
  const std::string text =
      "07:00:00 sr=192000 center=14060000 Hz\n"
      "07:01:00 SPOT: 14025.0 k1xyz -10 dB 25 WPM\n"
      "07:01:30 SPOT:  7010.2 kHz DL1ABC 3 dB 30 WPM CQ\n"
      "07:02:00 LOCAL SPOT: 14025.0 K1ABC -10 dB 25 WPM\n"
      "07:03:00 sr=192000 center=14060000 Hz\n"
      "07:04:00 [Flex] radio 1: connecting again\n"
      "07:05:00 [Flex] radio 1: connecting again\n"
      "07:06:00 [Flex] Ready: radio 1\n"
      "07:07:00 sr=96000 center=7030000 Hz\n"
      "07:07:30 KOLMA raw 7010.20 kHz cost=1.5 snr=3 wpm=30: 'CQ DL1ABC JO62 don't'\n"
      "07:08:00 [Flex] radio 1: connecting again\n"
      "07:09:00 nothing\n";
  runlog::Run run = mustRead(text);
  EXPECT_EQ(run.Start, at(1, 12, 0));
  EXPECT_EQ(run.End, at(1, 12, 9));
  ASSERT_EQ(run.Spots.size(), 2u);
  const spots::Spot& a = *run.Spots[0];
  EXPECT_EQ(a.Dx.view(), "K1XYZ");
  EXPECT_EQ(a.Band.view(), "20m");
  EXPECT_EQ(a.Kind.view(), "CQ");
  EXPECT_EQ(a.Mode.view(), "CW");
  EXPECT_EQ(a.DB, (spots::Opt{-10, true}));
  EXPECT_EQ(a.WPM, (spots::Opt{25, true}));
  EXPECT_EQ(a.T, at(1, 12, 1));
  EXPECT_EQ(run.Spots[1]->Khz, 7010.2);
  EXPECT_EQ(run.Spots[1]->Band.view(), "40m");
  // The same setting again opens no span; a new one does, at its line's time.
  ASSERT_EQ(run.Spans.size(), 2u);
  EXPECT_EQ(run.Spans[0].Since, at(1, 12, 0));
  EXPECT_EQ(run.Spans[0].Ranges, (std::vector<Range>{{13964, 14156}}));
  EXPECT_EQ(run.Spans[1].Since, at(1, 12, 7));
  EXPECT_EQ(run.Spans[1].Ranges, (std::vector<Range>{{6982, 7078}}));
  EXPECT_EQ(run.Down,
            (std::vector<Outage>{{at(1, 12, 4), at(1, 12, 6)}, {at(1, 12, 8), at(1, 12, 9)}}));
  ASSERT_EQ(run.Raws.size(), 1u);
  EXPECT_EQ(run.Raws[0].Khz, 7010.2);
  EXPECT_EQ(run.Raws[0].Text, "CQ DL1ABC JO62 don't");
  EXPECT_EQ(run.Raws[0].T, at(1, 12, 7, 30));
}

// A clock stepped back a little keeps its earlier time: a radio outage that
// the Ready line, or the run's end, would close before its start ends where
// it starts.
TEST(RunLogDecoder, AnOutageNeverEndsBeforeItStarts) {
  const std::string start =
      "07:00:00 sr=192000 center=14060000 Hz\n"
      "07:05:00 [Flex] radio 1: connecting again\n";
  const std::string ends[] = {"07:03:00 [Flex] Ready: radio 1\n", "07:03:00 nothing\n"};
  for (const std::string& end : ends) {
    runlog::Run run = mustRead(start + end);
    EXPECT_EQ(run.End, at(1, 12, 3)) << end;
    EXPECT_EQ(run.Down, (std::vector<Outage>{{at(1, 12, 5), at(1, 12, 5)}})) << end;
  }
}

TEST(RunLogText, InvalidUtf8AndLineEnds) {
  const std::string text =
      "12:00:00 sr=192000 center=14060000 Hz\r\n"
      "12:01:00 KOLMA raw 14025.0 kHz cost=1: 'CQ \xff K1XYZ'\r"
      "12:02:00 SPOT: 14025.0 K1XYZ -10 dB 25 WPM\r\n";
  runlog::Run run = mustRead(text);
  ASSERT_EQ(run.Raws.size(), 1u);
  EXPECT_EQ(run.Raws[0].Text, "CQ \xEF\xBF\xBD K1XYZ");
  ASSERT_EQ(run.Spots.size(), 1u);
  EXPECT_EQ(run.End, at(1, 12, 2));
}

TEST(RunLogSpans, SpanAtAndCovers) {
  runlog::Run run = mustRead(
      "12:00:00 KESTREL span: 2025-03-01 12:00:00 14000-14070\n"
      "12:30:00 KESTREL span: 2025-03-01 12:30:00 7000-7040\n"
      "12:40:00 KESTREL down: 2025-03-01 12:40:00\n"
      "12:45:00 KESTREL up: 2025-03-01 12:45:00\n"
      "13:00:00 x\n");
  EXPECT_EQ(run.SpanAt(at(1, 11, 0)),
            (std::vector<Range>{{14000, 14070}}));  // before all: the first
  EXPECT_EQ(run.SpanAt(at(1, 12, 30)), (std::vector<Range>{{7000, 7040}}));
  struct Case {
    Time t;
    double khz;
    bool covered;
  } cases[] = {
      {at(1, 12, 0), 14000, true},  // the start itself, the range's edge
      {at(1, 12, 0), 14070.1, false},  // out of range
      {at(1, 11, 59, 59), 14025, false},  // before the start
      {at(1, 12, 29, 59), 14070, true},  {at(1, 12, 30), 14025, false},  // the new span
      {at(1, 12, 40), 7010, false},  // the outage's ends are included
      {at(1, 12, 45), 7010, false},      {at(1, 12, 45, 1), 7010, true},
      {at(1, 13, 0), 7040, true},  // the end itself
      {at(1, 13, 0, 1), 7010, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run.Covers(c.t, c.khz), c.covered) << FormatDateTime(c.t) << " " << c.khz;
  }
  // An empty list of ranges does not limit the frequency.
  runlog::Run open = mustRead("12:00:00 KESTREL span: 2025-03-01 12:00:00  \n12:10:00 x\n");
  EXPECT_TRUE(open.Covers(at(1, 12, 5), 50000));
}

TEST(RunLogBands, BandPlan) {
  struct Case {
    double khz;
    std::string_view band;
  } cases[] = {{1800, "160m"}, {2000, "160m"}, {2000.1, ""}, {5300, "60m"}, {14350, "20m"},
               {18068, "17m"}, {54000, "6m"},  {144000, ""}, {0, ""}};
  for (const Case& c : cases) EXPECT_EQ(BandOf(c.khz), c.band) << c.khz;
}

TEST(RunLogFile, ReadsFromAPathAndReportsMissingFiles) {
  testing::TempDir dir;
  const auto path = dir.Write("n_20250301_1200Z.log", "12:00:00 sr=192000 center=14060000 Hz\n");
  Result<runlog::Run> run = Read(path.string(), "K1ABC");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->Path, path.string());
  Result<runlog::Run> missing = Read((dir / "none_20250301_1200Z.log").string(), "K1ABC");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Message.find("No such file"), std::string::npos);
}

// What is not a run log's file is refused at once: a FIFO would hold the
// reader forever, /dev/zero never ends, and a file past the limit would take
// gigabytes.
TEST(RunLogFile, RefusesWhatIsNoRegularFileAndWhatIsTooLarge) {
  testing::TempDir dir;
  const std::string fifo = (dir / "fifo_20250301_1200Z.log").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = (dir / "zero_20250301_1200Z.log").string();
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string folder = (dir / "folder_20250301_1200Z.log").string();
  std::filesystem::create_directory(folder);
  const std::string big = (dir / "big_20250301_1200Z.log").string();
  {
    std::ofstream(big) << "12:00:00 sr=192000 center=14060000 Hz\n";
  }
  std::filesystem::resize_file(big, kMaxBytes + 1);  // sparse: nothing is written
  struct Case {
    std::string path, message;
  };
  const Case cases[] = {
      {fifo, fifo + " is not a regular file"},
      {zero, zero + " is not a regular file"},
      {folder, folder + " is not a regular file"},
      {big, big + ": a run log is larger than 256 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<runlog::Run> run = Read(c.path, "K1ABC");
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().Message, c.message);
  }
}

}  // namespace
}  // namespace kdv::runlog
