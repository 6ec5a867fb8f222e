/*
 * Checks what can be learned from recorded day files: the spans of activity, the spots of one day,
 * and the running tally with its gaps. The tests write CSV files by hand with kHeader and row,
 * then compare Spans, recorded, readDay and Summary with times built by at. Five minutes is the
 * shared limit: spots up to 300 s apart belong together, and more than that is a gap. Summary
 * remembers what it has counted between calls, so its tests depend on the order of writes and
 * calls, and each uses folders of its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "telnet/telnet.h"

namespace kdv::telnet {
namespace {

namespace fs = std::filesystem;
using kdv::testing::TempDir;

const std::string kHeader =
    "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\r\n";

// Rows with the same mode have the same length (60 bytes for "CW"), which the test that rewrites a
// file at equal size relies on.
std::string row(const std::string& date, const std::string& mode = "CW") {
  return "K1ABC,,,14025.0,20m,W1AW,,,CQ,12," + date + ",25," + mode + "\r\n";
}

Time at(int day, int hour, int minute, int second = 0) {
  return FromCivil(2026, 12, day, hour, minute, second);
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller's next read.
void append(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// The first case is given out of order: sorted, 10:00 and 10:05 join, and 10:10:01 lies 301 s
// further on and is left alone. A span needs two different times, so a lone spot or two at one
// instant give none. The last case is 325 years wide, more than a signed 64-bit count of
// nanoseconds can hold (about 292 years), so the distance can't simply be subtracted in that unit.
TEST(SpansTest, SpotsAtMostFiveMinutesApartFormOneSpan) {
  struct Case {
    std::string name;
    std::vector<Time> times;
    std::vector<Span> spans;
  };
  const Case cases[] = {
      {"301 s is a gap",
       {at(14, 10, 10, 1), at(14, 10, 0), at(14, 10, 5)},
       {{at(14, 10, 0), at(14, 10, 5)}}},
      {"300 s is not",
       {at(14, 10, 0), at(14, 10, 5), at(14, 10, 10)},
       {{at(14, 10, 0), at(14, 10, 10)}}},
      {"a lone spot is no span", {at(14, 10, 0)}, {}},
      {"spots at one instant are no span", {at(14, 10, 0), at(14, 10, 0)}, {}},
      {"lone spot between spans",
       {at(14, 9, 0), at(14, 9, 1), at(14, 10, 0), at(14, 11, 0), at(14, 11, 2)},
       {{at(14, 9, 0), at(14, 9, 1)}, {at(14, 11, 0), at(14, 11, 2)}}},
      {"centuries apart",
       {FromCivil(1701, 3, 1), FromCivil(1701, 3, 1, 0, 1), at(14, 10, 0), at(14, 10, 1)},
       {{FromCivil(1701, 3, 1), FromCivil(1701, 3, 1, 0, 1)}, {at(14, 10, 0), at(14, 10, 1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Time> times = c.times;
    EXPECT_EQ(Spans(times), c.spans);
  }
}

// The first span runs across midnight: 23:58:00, 23:59:30 and 00:01:00 are 90 s apart, though they
// lie in two files. The row without a time and the last row, cut inside its date, are passed over
// without losing their neighbours. Were notes.csv read, a third span at 12:00 would appear.
TEST(RecordedTest, ReadsEveryDayFileAndSkipsRowsWithoutATime) {
  TempDir dir;
  dir.Write("20261213.csv", kHeader + row("2026-12-13 23:58:00") + row("2026-12-13 23:59:30"));
  dir.Write("20261214.csv", kHeader + row("2026-12-14 00:01:00") +
                                "K1ABC,,,14025.0,20m,W1AW,,,CQ,"
                                "12,not a time,25,CW\r\n" +
                                row("2026-12-14 08:00:00") + row("2026-12-14 08:02:00") +
                                "K1ABC,,,14025.0,20m,W1AW,,,CQ,12,2026-12-14 08:0");
  dir.Write("notes.csv", kHeader + row("2026-12-14 12:00:00") + row("2026-12-14 12:01:00"));
  EXPECT_EQ(recorded(dir.path().string()),
            (std::vector<Span>{{at(13, 23, 58), at(14, 0, 1)}, {at(14, 8, 0), at(14, 8, 2)}}));
  EXPECT_TRUE(recorded((dir / "missing").string()).empty());
}

TEST(ReadDayTest, DayFileReadsAsSpots) {
  TempDir dir;
  dir.Write("20261214.csv", kHeader + row("2026-12-14 10:00:00") +
                                row("2026-12-14 10:00:05", "RTTY") + row("2026-12-14 10:00:09"));
  // The mode filter drops the RTTY row in the middle, so two of the three rows are left.
  DayRead got =
      readDay(at(14, 0, 0), dir.path().string(), {.Mode = "CW", .Since = {}, .Until = {}});
  EXPECT_TRUE(got.Found);
  EXPECT_FALSE(got.Err.has_value());
  ASSERT_EQ(got.Spots.size(), 2u);
  EXPECT_EQ(got.Spots[0]->T, at(14, 10, 0));
  EXPECT_EQ(got.Spots[1]->T, at(14, 10, 0, 9));
  EXPECT_EQ(got.Spots[1]->Band, "20m");
  EXPECT_EQ(got.Spots[1]->Dx, "W1AW");

  // A day without a file is an ordinary answer: not found, and no error. A file that is there but
  // can't be opened, as below, is also not found but carries the reason, so callers must look at
  // both fields.
  DayRead missing = readDay(at(15, 0, 0), dir.path().string(), {});
  EXPECT_FALSE(missing.Found);
  EXPECT_FALSE(missing.Err.has_value());
  EXPECT_TRUE(missing.Spots.empty());

  fs::create_symlink("20261216.csv", dir / "20261216.csv");  // a link to itself cannot be opened
  DayRead unreadable = readDay(at(16, 0, 0), dir.path().string(), {});
  EXPECT_FALSE(unreadable.Found);
  ASSERT_TRUE(unreadable.Err.has_value());
  EXPECT_EQ(unreadable.Err->Message,
            "open " + (dir / "20261216.csv").string() + ": Too many levels of symbolic links");
}

// A day file's name on something that is not a file (a FIFO answers no
// reader until a writer comes) is no recording: nothing waits on it.
TEST(ReadDayTest, ADayFileThatIsNoFileIsNoRecording) {
  TempDir dir;
  dir.Write("20261213.csv", kHeader + row("2026-12-13 10:00:00") + row("2026-12-13 10:01:00"));
  const fs::path fifo = dir / "20261214.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  DayRead got = readDay(at(14, 0, 0), dir.path().string(), {});
  EXPECT_FALSE(got.Found);
  ASSERT_TRUE(got.Err.has_value());
  EXPECT_EQ(got.Err->Message, fifo.string() + " is not a regular file");
  // Asked for that day by name, readDay reports the FIFO as an error; the functions that go
  // through the folder just leave it out and still count the 13th.
  EXPECT_EQ(dayFiles(dir.path().string()),
            std::vector<std::string>{(dir / "20261213.csv").string()});
  EXPECT_EQ(recorded(dir.path().string()), (std::vector<Span>{{at(13, 10, 0), at(13, 10, 1)}}));
  EXPECT_EQ(Summary(dir.path().string(), at(14, 12, 0)).Spots, 2);
}

// Rows from outside may carry any year a time holds: a row centuries out of
// order opens no gap (their difference would overflow and look like one).
TEST(SummaryTest, ARowCenturiesOutOfOrderOpensNoGap) {
  // The 1701 row counts as a spot and becomes the oldest, but it neither starts nor ends a gap:
  // the one found joins its neighbours, 10:00 and 10:10, 600 s apart.
  TempDir dir;
  dir.Write("20261214.csv", kHeader + row("2026-12-14 10:00:00") + row("1701-03-01 00:00:02") +
                                row("2026-12-14 10:10:00"));
  Tally got = Summary(dir.path().string(), at(14, 12, 0));
  EXPECT_EQ(got.Spots, 3);
  EXPECT_EQ(got.Oldest, FromCivil(1701, 3, 1, 0, 0, 2));
  EXPECT_EQ(got.Gaps, (std::vector<Span>{{at(14, 10, 0), at(14, 10, 10)}}));
}

TEST(SummaryTest, CountsWhatWasAppendedSinceTheLastCall) {
  TempDir dir;
  std::string folder = dir.path().string();
  fs::path today = dir / "20261214.csv";
  // Asking before the file exists gives a tally of zeros and must not keep the file from being
  // counted once it appears.
  Tally empty = Summary(folder, at(14, 12, 0));
  EXPECT_EQ(empty.Spots, 0);
  EXPECT_TRUE(IsZero(empty.Oldest));

  dir.Write("20261214.csv", kHeader + row("2026-12-14 10:00:00"));
  Tally one = Summary(folder, at(14, 12, 0));
  EXPECT_EQ(one.Spots, 1);
  EXPECT_EQ(one.Today, 1);
  EXPECT_EQ(one.Oldest, at(14, 10, 0));
  EXPECT_EQ(one.Newest, at(14, 10, 0));
  EXPECT_TRUE(one.Gaps.empty());

  // A row still being written counts once its line feed arrives.
  std::string late = row("2026-12-14 10:20:00");
  // The first 30 bytes end just before the dB field. Summary must leave them uncounted and take
  // them up again when the rest comes, or the row would be lost or counted in halves.
  append(today, late.substr(0, 30));
  EXPECT_EQ(Summary(folder, at(14, 12, 0)).Spots, 1);
  append(today, late.substr(30));
  Tally two = Summary(folder, at(14, 12, 0));
  EXPECT_EQ(two.Spots, 2);
  EXPECT_EQ(two.Newest, at(14, 10, 20));
  EXPECT_EQ(two.Gaps, (std::vector<Span>{{at(14, 10, 0), at(14, 10, 20)}}));

  // Read from the cache, not the file: rewritten in place with the same size,
  // the counts stay; cut shorter, it is counted afresh.
  std::string same_size = kHeader + row("2026-12-14 11:00:00") + row("2026-12-14 11:00:01");
  // Both versions hold the header and two rows of 60 bytes, so the size gives no sign of the
  // change. The shorter file below does, and the old spots, times and gap must then all go.
  dir.Write("20261214.csv", same_size);
  EXPECT_EQ(Summary(folder, at(14, 12, 0)).Newest, at(14, 10, 20));
  dir.Write("20261214.csv", kHeader + row("2026-12-14 11:30:00"));
  Tally cut = Summary(folder, at(14, 12, 0));
  EXPECT_EQ(cut.Spots, 1);
  EXPECT_EQ(cut.Oldest, at(14, 11, 30));
  EXPECT_TRUE(cut.Gaps.empty());
}

// The counts are read in pieces sized by what was appended: appends of one
// byte, a cut row, a few rows and more than a megabyte at once all count as
// one read of the whole file does.
TEST(SummaryTest, AppendsOfAnySizeCountAsOneRead) {
  std::string whole = kHeader;
  // Rows are 4 s apart, so no gap arises, and the last falls at 79996 s, 22:13:16, on the same
  // day. With 60 bytes a row and a header of 80, the text has 1,200,080 bytes, enough to pass 1
  // MiB.
  for (int i = 0; i < 20000; ++i) {
    const int second = i * 4;
    char date[20];
    std::snprintf(date, sizeof date, "2026-12-14 %02d:%02d:%02d", second / 3600 % 24,
                  second / 60 % 60, second % 60);
    whole += row(date);
  }
  ASSERT_GT(whole.size(), size_t{1} << 20);
  // Two folders, so that what Summary remembers of the file read at once can't answer for the one
  // that grows.
  TempDir once_dir, steps_dir;
  once_dir.Write("20261214.csv", whole);
  const Tally once = Summary(once_dir.path().string(), at(14, 23, 0));
  EXPECT_EQ(once.Spots, 20000);

  const std::string folder = steps_dir.path().string();
  const fs::path file = steps_dir / "20261214.csv";
  // The first three steps add up to 50 bytes and end inside the 80-byte header, so the header
  // itself arrives in pieces and still must not count as a spot. Later steps cut rows at various
  // places; the last append brings the remaining 138,131 bytes.
  const size_t steps[] = {1, 40, 9, 4096, 4097, 130, size_t{1} << 20, 5000};
  size_t done = 0;
  for (size_t step : steps) {
    append(file, whole.substr(done, step));
    done = std::min(whole.size(), done + step);
    (void)Summary(folder, at(14, 23, 0));
  }
  append(file, whole.substr(done));
  const Tally steps_tally = Summary(folder, at(14, 23, 0));
  EXPECT_EQ(steps_tally.Spots, once.Spots);
  EXPECT_EQ(steps_tally.Oldest, once.Oldest);
  EXPECT_EQ(steps_tally.Newest, once.Newest);
  EXPECT_EQ(steps_tally.Gaps, once.Gaps);
}

// The gap from 23:40 to 23:50 lies within one file; the other is found only by comparing the last
// spot of one file with the first of the next. 23:50 to 00:20 is a gap, 23:50 to 23:54 is not.
// Today goes by the file, not the row's date: the 23:54 row of the 14th, stored in the file of the
// 15th, still counts as today's.
TEST(SummaryTest, GapsBetweenDayFilesAndPrunedFiles) {
  struct Case {
    std::string name;
    std::string next_first;
    std::vector<Span> gaps;
  };
  const Case cases[] = {
      {"30 minutes off",
       "2026-12-15 00:20:00",
       {{at(14, 23, 40), at(14, 23, 50)}, {at(14, 23, 50), at(15, 0, 20)}}},
      {"4 minutes off", "2026-12-14 23:54:00", {{at(14, 23, 40), at(14, 23, 50)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("20261214.csv", kHeader + row("2026-12-14 23:40:00") + row("2026-12-14 23:50:00"));
    dir.Write("20261215.csv", kHeader + row(c.next_first));
    Tally t = Summary(dir.path().string(), at(15, 1, 0));
    EXPECT_EQ(t.Spots, 3);
    EXPECT_EQ(t.Today, 1);
    EXPECT_EQ(t.Gaps, c.gaps);

    // Removing a file must also remove what was remembered of it, including the gap that led from
    // it into the next day.
    fs::remove(dir / "20261214.csv");
    Tally pruned = Summary(dir.path().string(), at(15, 1, 0));
    EXPECT_EQ(pruned.Spots, 1);
    EXPECT_TRUE(pruned.Gaps.empty());
  }
}

}  // namespace
}  // namespace kdv::telnet
