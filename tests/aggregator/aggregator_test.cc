/*
 * Checks how an Aggregator log is turned into decoded spots, sent spots and silences. Text built
 * by spotLine goes to ReadBytes through mustRead, while the file tests call Read on a temporary
 * folder. Much of it turns on time: a spot line carries a local stamp and a UTC hour and minute,
 * and the offset between them dates the spot and the plain timestamp lines.
 */
#include "aggregator/aggregator.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kdv::aggregator {
namespace {

using runlog::Outage;

Time at(int day, int h, int m, int s = 0) { return FromCivil(2025, 3, day, h, m, s); }

// A spot line as the Aggregator writes it.
std::string spotLine(const std::string& call, const std::string& hhmm, char mark,
                     const std::string& stamp, const std::string& kind = "CQ") {
  // `hhmm` is UTC while `stamp` is local time; frequency, level and speed are fixed, and the field
  // checks below rely on their values.
  return "DX de K1ABC-#:  14025.0  " + call + "  -12 dB  25 WPM  " + kind + "  " + hhmm + "Z, " +
         mark + " ,skimmer 1," + stamp + ",x\n";
}

// A failed read is reported but does not stop the test, which goes on with an empty Log, so a size
// must be asserted before indexing. With both times zero no window applies.
Log mustRead(const std::string& text, Time from = kZeroTime, Time to = kZeroTime) {
  Result<Log> log = ReadBytes("/x/AggregatorLog.txt", text, "K1ABC-2", from, to);
  EXPECT_TRUE(log.has_value()) << (log ? "" : log.error().Message);
  return log ? std::move(*log) : Log{};
}

TEST(AggregatorTime, LocalTimeToUtc) {
  // The offset is UTC minus local time, to the nearest half hour, from -12 h up to but not
  // including +12 h. In the third case 23:30 is 1:29:59 before 00:59:59, taken as -1:30, so the
  // result is 23:29:59. In the last, -5:45 is -11.5 half hours and goes to the even -12.
  struct Case {
    std::string stamp, hhmm;
    Time want;
  } cases[] = {
      {"03/01/2025 07:00:12", "1200", at(1, 12, 0, 12)},   // +5 h
      {"02/28/2025 19:00:30", "0000", at(1, 0, 0, 30)},    // +5 h across midnight
      {"03/01/2025 00:59:59", "2330", FromCivil(2025, 2, 28, 23, 29, 59)},  // -1:30, the day before
      {"03/01/2025 12:00:00", "0630", at(1, 6, 30)},  // -5:30
      {"03/01/2025 12:00:00", "0000", at(1, 0, 0)},  // -12 h is in range
      {"03/01/2025 00:00:00", "1200", FromCivil(2025, 2, 28, 12, 0)},  // +12 h is not: -12 h
      {"03/01/2025 12:00:00", "0615", at(1, 6, 0)},  // -5:45: a tie, to the even -6 h
  };
  for (const Case& c : cases) {
    Log log = mustRead(spotLine("DL1XYZ", c.hhmm, '+', c.stamp));
    ASSERT_EQ(log.Decoded.size(), 1u) << c.stamp;
    EXPECT_EQ(log.Decoded[0]->T, c.want) << c.stamp << " " << c.hhmm;
  }
}

TEST(AggregatorRead, SpotFieldsAndMarks) {
  Log log = mustRead(
      spotLine("dl1xyz", "1200", '+', "03/01/2025 07:00:12") +
      spotLine("W1AW", "1201", '-', "03/01/2025 07:01:12", "") +
      "DX de K1ABC-#:  14025.0  K9ZZ  -12 dB  25 WPM  CQ  2460Z, + ,03/01/2025 07:02:00\n");
  ASSERT_EQ(log.Decoded.size(), 2u);  // the hour 24 line is skipped
  ASSERT_EQ(log.Sent.size(), 1u);
  // The '+' spot stands in both lists, the '-' one in Decoded alone.
  EXPECT_EQ(log.Sent[0], log.Decoded[0]);
  const spots::Spot& s = *log.Decoded[0];
  EXPECT_EQ(s.Spotter.view(), "K1ABC-2");
  EXPECT_EQ(s.Dx.view(), "DL1XYZ");
  EXPECT_EQ(s.Band.view(), "20m");
  EXPECT_EQ(s.Kind.view(), "CQ");
  EXPECT_EQ(s.DB, (spots::Opt{-12, true}));
  EXPECT_EQ(s.WPM, (spots::Opt{25, true}));
  EXPECT_EQ(s.Mode.view(), "CW");
  EXPECT_EQ(log.Decoded[1]->Kind.view(), "");
}

TEST(AggregatorRead, WindowAndSilences) {
  // Activity (local, +5 h): timestamp lines before the first spot line are
  // moved by its offset.
  const std::string text =
      "03/01/2025 05:10:00 started\r\n" + spotLine("DL1XYZ", "1020", '+', "03/01/2025 05:20:00") +
      "03/01/2025 07:00:00 alive\n"  // 12:00
      "03/01/2025 07:06:40 alive\n"  // 12:06:40: 400 s, no silence
      "03/01/2025 07:13:21 alive\n"  // 12:13:21: 401 s, a silence
      + spotLine("W1AW", "0850", '+', "03/01/2025 03:50:00") +  // outside the window: activity only
      spotLine("K9ZZ", "1350", '-', "03/01/2025 08:50:00");
  Log log = mustRead(text, at(1, 10, 0), at(1, 14, 0));
  ASSERT_EQ(log.Decoded.size(), 2u);
  EXPECT_EQ(log.Sent.size(), 1u);
  // The window's ends count as bounds: 10:00 to the first activity at 10:10 is a silence, and so
  // is 13:50 to 14:00. Silences that touch are not merged, since activity parts them.
  EXPECT_EQ(log.Silent, (std::vector<Outage>{{at(1, 10, 0), at(1, 10, 10)},
                                             {at(1, 10, 10), at(1, 10, 20)},
                                             {at(1, 10, 20), at(1, 12, 0)},
                                             {at(1, 12, 6, 40), at(1, 12, 13, 21)},
                                             {at(1, 12, 13, 21), at(1, 13, 50)},
                                             {at(1, 13, 50), at(1, 14, 0)}}));
}

TEST(AggregatorRead, Failures) {
  // A timestamp alone does not make a valid log; the message names the file without its folder.
  Result<Log> none =
      ReadBytes("/x/AggregatorLog.txt", "03/01/2025 05:10:00 started\n", "R", kZeroTime, kZeroTime);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message, "AggregatorLog.txt: no Aggregator spot lines");
  // A spot outside the window still makes the file valid.
  EXPECT_TRUE(mustRead(spotLine("W1AW", "0850", '+', "03/01/2025 03:50:00"), at(2, 0, 0), kZeroTime)
                  .Decoded.empty());

  testing::TempDir dir;
  // One byte over the limit and with no line feed; the good spot line before it does not save the
  // read.
  const std::string huge(kMaxLine + 1, 'x');
  const auto path =
      dir.Write("AggregatorLog.txt", spotLine("W1AW", "0850", '+', "03/01/2025 03:50:00") + huge);
  Result<Log> big = Read(path.string(), "R", kZeroTime, kZeroTime);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Message, "AggregatorLog.txt: a line is longer than 4 MiB");
  Result<Log> missing = Read((dir / "none.txt").string(), "R", kZeroTime, kZeroTime);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Message.find("No such file"), std::string::npos);
}

// A FIFO, a device or a folder in the log's place is refused at once.
TEST(AggregatorRead, RefusesWhatIsNoRegularFile) {
  testing::TempDir dir;
  const std::string fifo = (dir / "fifo.txt").string();
  // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = (dir / "zero.txt").string();
  std::filesystem::create_symlink("/dev/zero", zero);
  for (const std::string& path : {fifo, zero, dir.path().string()}) {
    SCOPED_TRACE(path);
    Result<Log> log = Read(path, "R", kZeroTime, kZeroTime);
    ASSERT_FALSE(log.has_value());
    EXPECT_EQ(log.error().Message, path + " is not a regular file");
  }
}

TEST(AggregatorRead, FileAndBytesAgree) {
  testing::TempDir dir;
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    char stamp[32];
    // One spot a second: i = 2999 gives 07:49:59 local and 1249 UTC, so the offset stays +5 h
    // throughout.
    std::snprintf(stamp, sizeof stamp, "03/01/2025 %02d:%02d:%02d", 7 + i / 3600, i / 60 % 60,
                  i % 60);
    char hhmm[8];
    std::snprintf(hhmm, sizeof hhmm, "%02d%02d", 12 + i / 3600, i / 60 % 60);
    // i % 3 is 0 for 1000 of the 3000 lines; those get '-', which leaves 2000 for Sent.
    text += spotLine("DL" + std::to_string(i) + "X", hhmm, i % 3 ? '+' : '-', stamp);
  }
  const auto path = dir.Write("AggregatorLog.txt", text);
  Result<Log> a = Read(path.string(), "R", kZeroTime, kZeroTime);
  Log b = mustRead(text);
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->Decoded.size(), 3000u);
  ASSERT_EQ(a->Sent.size(), b.Sent.size());
  for (size_t i = 0; i < b.Decoded.size(); ++i) EXPECT_EQ(a->Decoded[i]->T, b.Decoded[i]->T);
}

// Found by fuzzing: a stamp in a year a time cannot hold overflowed; its
// line is now skipped like any line without a time.
TEST(AggregatorLog, AStampOutsideTheYearsATimeHoldsIsNoTime) {
  for (const std::string stamp : {"03/01/4050 07:00:12", "03/01/1000 07:00:12"}) {
    // The good line keeps the read from failing for want of spot lines, so that the skipping of
    // the other can be seen.
    Log log = mustRead(spotLine("W1AW", "1200", '+', "03/01/2025 07:00:12") +
                       spotLine("DL1XYZ", "1200", '+', stamp));
    ASSERT_EQ(log.Decoded.size(), 1u) << stamp;
    EXPECT_EQ(log.Decoded[0]->Dx.view(), "W1AW") << stamp;
  }
}

TEST(AggregatorLog, StampsCenturiesApartMakeOneSilence) {
  // The 311 years between the spots are more than a signed 64-bit count of nanoseconds can hold,
  // about 292 years.
  Log log = mustRead(spotLine("W1AW", "1200", '+', "03/01/1714 07:00:12") +
                     spotLine("DL1XYZ", "1200", '+', "03/01/2025 07:00:12"));
  // Both stamps move by +5 h, and without a window no silence is added before the first spot or
  // after the last.
  EXPECT_EQ(
      log.Silent,
      (std::vector<Outage>{{FromCivil(1714, 3, 1, 12, 0, 12), FromCivil(2025, 3, 1, 12, 0, 12)}}));
}
}  // namespace
}  // namespace kdv::aggregator
