/*
 * Checks the files that the feed recorder leaves on disk, byte for byte. Each test works in a
 * fresh TempDir, lets DayWriter, Prune or LogSession act on it, then reads the folder back with
 * ReadAll and dayFiles. Rows go in as parsed spot lines through spotAt and are compared with the
 * CSV text from kHeader and rowText. DayWriter takes its file name from the row's own time, so the
 * tests steer the day by the time they pass and need no clock. The session log does take its stamp
 * from the clock, so its test swaps Now.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "telnet/telnet.h"

namespace kdv::telnet {
namespace {

namespace fs = std::filesystem;
using kdv::testing::ReadAll;
using kdv::testing::TempDir;

// Day files end the header and their rows in CRLF; comparisons here are on raw bytes, so a change
// of line ending or column order in the writer shows up at once.
const std::string kHeader =
    "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\r\n";

// The row's date comes from `t`, not from the 1234Z in the line. The optional is dereferenced
// unchecked, so `dx` must keep the line one that ParseLine accepts.
Row spotAt(Time t, std::string dx = "W1AW") {
  return *ParseLine("DX de K1ABC-#: 14025.0 " + dx + " CW 12 dB 25 WPM CQ 1234Z", t);
}

// `dx` is pasted in as it stands: a value that the writer would quote has to be passed already
// quoted.
std::string rowText(const std::string& date, const std::string& dx = "W1AW") {
  return "K1ABC,,,14025.0,20m," + dx + ",,,CQ,12," + date + ",25,CW\r\n";
}

// Keeps the order of `paths`, so comparisons with it also check the sorting of dayFiles.
std::vector<std::string> names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).filename().string());
  return out;
}

// The second row shows two things: the header is not repeated, and a field holding a comma is put
// in quotes. The file is read while `writer` is still open, so Write has to hand its bytes over
// before it returns.
TEST(DayWriterTest, FirstRowWritesTheHeader) {
  TempDir dir;
  std::string folder = (dir / "telnet").string();  // created by the writer
  DayWriter writer(folder);
  ASSERT_TRUE(writer.Write(spotAt(FromCivil(2026, 12, 14, 10, 0, 0))));
  ASSERT_TRUE(writer.Write(spotAt(FromCivil(2026, 12, 14, 10, 0, 1), "OH2,X")));
  EXPECT_EQ(ReadAll(fs::path(folder) / "20261214.csv"),
            kHeader + rowText("2026-12-14 10:00:00") + rowText("2026-12-14 10:00:01", "\"OH2,X\""));
}

// A writer that meets an existing file decides by its content: no bytes means a header is due, and
// a last line without a line feed is closed with a bare "\n" so that the new row doesn't run into
// the remains of the cut one.
TEST(DayWriterTest, RestartedWriterAppends) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  const std::string row = rowText("2026-12-14 10:00:00");
  const Case cases[] = {
      {"empty file gets the header", "", kHeader + row},
      {"whole rows stay", kHeader + row, kHeader + row + row},
      {"a cut row is ended first", kHeader + "K1ABC,,,140", kHeader + "K1ABC,,,140\n" + row},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("20261214.csv", c.before);
    DayWriter writer(dir.path().string());
    ASSERT_TRUE(writer.Write(spotAt(FromCivil(2026, 12, 14, 10, 0, 0))));
    EXPECT_EQ(ReadAll(dir / "20261214.csv"), c.after);
  }
}

// The writer keeps three days including the row's own: writing on the 14th drops the 11th, and one
// second later the 15th drops the 12th. Names that aren't day files survive the pruning.
TEST(DayWriterTest, NewDayOpensItsFileAndPrunes) {
  TempDir dir;
  for (const char* old : {"20261211.csv", "20261212.csv", "20261213.csv", "notes.txt"}) {
    dir.Write(old, kHeader);
  }
  DayWriter writer(dir.path().string());
  ASSERT_TRUE(writer.Write(spotAt(FromCivil(2026, 12, 14, 23, 59, 59))));
  EXPECT_EQ(names(dayFiles(dir.path().string())),
            (std::vector<std::string>{"20261212.csv", "20261213.csv", "20261214.csv"}));

  ASSERT_TRUE(writer.Write(spotAt(FromCivil(2026, 12, 15, 0, 0, 0))));
  EXPECT_EQ(names(dayFiles(dir.path().string())),
            (std::vector<std::string>{"20261213.csv", "20261214.csv", "20261215.csv"}));
  EXPECT_EQ(ReadAll(dir / "20261214.csv"), kHeader + rowText("2026-12-14 23:59:59"));
  EXPECT_EQ(ReadAll(dir / "20261215.csv"), kHeader + rowText("2026-12-15 00:00:00"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
}

TEST(DayWriterTest, FailedWritesReturnTheirErrorAndTheNextRowRecovers) {
  TempDir dir;
  // A full disk: every write fails with ENOSPC.
  fs::create_symlink("/dev/full", dir / "20261214.csv");
  // After the failure the writer must let go of its open file. If it kept it, the next row would
  // still go to /dev/full although the link is gone from the folder.
  DayWriter writer(dir.path().string());
  Result<void> full = writer.Write(spotAt(FromCivil(2026, 12, 14, 10, 0, 0)));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().Message,
            "write " + (dir / "20261214.csv").string() + ": No space left on device");

  // Space again: the next row opens the file afresh.
  fs::remove(dir / "20261214.csv");
  ASSERT_TRUE(writer.Write(spotAt(FromCivil(2026, 12, 14, 10, 0, 1))));
  EXPECT_EQ(ReadAll(dir / "20261214.csv"), kHeader + rowText("2026-12-14 10:00:01"));

  // A folder that cannot be created.
  dir.Write("file", "x");
  DayWriter blocked((dir / "file" / "telnet").string());
  Result<void> no_folder = blocked.Write(spotAt(FromCivil(2026, 12, 14, 10, 0, 0)));
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().Message.starts_with("create " + (dir / "file" / "telnet").string()))
      << no_folder.error().Message;
}

// Seven digits or a further suffix don't make a day file, so such names are neither listed nor
// pruned. With noon on the 15th as the present, the 13th is the oldest day kept, even though no
// file for the 15th exists.
TEST(DayFilesTest, ListsDayFilesByDateAndPrunesOldOnes) {
  TempDir dir;
  for (const char* name : {"20261214.csv", "20261209.csv", "2026121.csv", "20261214.csv.tmp",
                           "sessions.log", "listen.lock", "20261213.csv"}) {
    dir.Write(name, "");
  }
  EXPECT_EQ(names(dayFiles(dir.path().string())),
            (std::vector<std::string>{"20261209.csv", "20261213.csv", "20261214.csv"}));
  EXPECT_TRUE(dayFiles((dir / "missing").string()).empty());

  Prune(dir.path().string(), FromCivil(2026, 12, 15, 12, 0, 0));
  EXPECT_EQ(names(dayFiles(dir.path().string())),
            (std::vector<std::string>{"20261213.csv", "20261214.csv"}));
  EXPECT_TRUE(fs::exists(dir / "2026121.csv"));
}

TEST(LogSessionTest, AppendsStampedEvents) {
  TempDir dir;
  // Now is a plain function pointer, so the lambda may capture nothing; a static local can be read
  // without a capture.
  static Time now = FromCivil(2026, 12, 14, 9, 5, 7);
  Time (*saved)() = Now;
  Now = [] { return now; };
  std::string folder = (dir / "telnet").string();
  LogSession("connected", folder);
  LogSession("disconnected (closed by server)", folder);
  Now = saved;
  EXPECT_EQ(ReadAll(fs::path(folder) / "sessions.log"),
            "2026-12-14T09:05:07Z connected\n"
            "2026-12-14T09:05:07Z disconnected (closed by server)\n");
  // An unwritable folder is no error of the caller's.
  dir.Write("file", "x");
  // LogSession gives the caller no result to check, so the test can only see that nothing was
  // created below the plain file.
  LogSession("connected", (dir / "file" / "telnet").string());
  EXPECT_FALSE(fs::exists(dir / "file" / "telnet"));
}

}  // namespace
}  // namespace kdv::telnet
