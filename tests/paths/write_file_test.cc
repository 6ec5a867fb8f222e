#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "paths/paths.h"
#include "support/temp_dir.h"

namespace kdv::paths {
namespace {

namespace fs = std::filesystem;
using kdv::testing::ReadAll;
using kdv::testing::TempDir;

// The names in `dir`, sorted.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir))
    out.insert(entry.path().filename().string());
  return out;
}

// Whether `message` is "<op> <path>.XXXXXX.tmp: <reason>": a side file of its own.
bool namesASideFile(const std::string& message, const std::string& op, const std::string& path,
                    const std::string& reason) {
  const std::string head = op + " " + path + ".", tail = ".tmp: " + reason;
  return message.size() == head.size() + 6 + tail.size() && message.starts_with(head) &&
         message.ends_with(tail);
}

TEST(WriteFileTest, CreatesFoldersAndReplacesWhole) {
  TempDir dir;
  const std::string path = (dir / "a/b/report.md").string();
  const ::mode_t old_mask = ::umask(022);

  ASSERT_TRUE(WriteFile(path, "first version, longer than the second").has_value());
  EXPECT_EQ(ReadAll(path), "first version, longer than the second");
  ASSERT_TRUE(WriteFile(path, "second").has_value());
  ::umask(old_mask);

  EXPECT_EQ(ReadAll(path), "second");
  EXPECT_EQ(names(dir / "a/b"), std::set<std::string>{"report.md"});
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(dir / "a").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir / "a/b").permissions(), fs::perms(0755));
}

TEST(WriteFileTest, ANewFileNeverReplacesOne) {
  TempDir dir;
  const std::string path = (dir / "a/report.md").string();
  Result<bool> first = WriteNewFile(path, "first");
  ASSERT_TRUE(first.has_value()) << first.error().Message;
  EXPECT_TRUE(*first);
  Result<bool> second = WriteNewFile(path, "second");
  ASSERT_TRUE(second.has_value()) << second.error().Message;
  EXPECT_FALSE(*second);
  EXPECT_EQ(ReadAll(path), "first");
  EXPECT_EQ(names(dir / "a"), std::set<std::string>{"report.md"});
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
}

// Side files that killed writers left behind go; one a writer holds, one of
// the last minute and every other file stay.
TEST(WriteFileTest, SweepRemovesOnlySideFilesNoWriterHolds) {
  TempDir dir;
  const auto old = [&](const std::string& name) {
    const fs::path p = dir.Write(name, "x");
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    return p;
  };
  old("20260303.zip.AbC123.tmp");  // left by a killed run
  old("report.md");
  old("20260303.zip");
  old("notes.tmp");
  const fs::path held = old("20260304.zip.XyZ789.tmp");
  dir.Write("20260305.zip.QwE456.tmp", "x");  // just made: its writer may not hold it yet
  Result<SideFile> writing = SideFile::Open((dir / "20260306.zip").string());
  ASSERT_TRUE(writing.has_value()) << writing.error().Message;
  ASSERT_TRUE(writing->Write("part of a day").has_value());
  fs::last_write_time(writing->Side(), fs::file_time_type::clock::now() - std::chrono::minutes(5));
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  SweepSideFiles(dir.path().string());
  ::close(fd);
  const std::string side = fs::path(writing->Side()).filename().string();
  EXPECT_EQ(names(dir.path()),
            (std::set<std::string>{"20260303.zip", "20260304.zip.XyZ789.tmp",
                                   "20260305.zip.QwE456.tmp", "notes.tmp", "report.md", side}));
  // The writer's file is whole and goes into place.
  ASSERT_TRUE(writing->Keep(true).has_value());
  EXPECT_EQ(ReadAll((dir / "20260306.zip").string()), "part of a day");
}

// A SideFile given up leaves nothing; an interrupt while one is written
// removes it before the signal does what it did before.
TEST(WriteFileTest, ASideFileGoesWhenGivenUpOrInterrupted) {
  TempDir dir;
  {
    Result<SideFile> f = SideFile::Open((dir / "day.zip").string());
    ASSERT_TRUE(f.has_value());
    ASSERT_TRUE(f->Write("half").has_value());
  }
  EXPECT_EQ(names(dir.path()), std::set<std::string>{});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Result<SideFile> f = SideFile::Open((dir / "day.zip").string());
    if (!f || !f->Write("half")) ::_exit(3);
    ::raise(SIGINT);
    ::_exit(4);  // not reached: the default action ends the child
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_EQ(names(dir.path()), std::set<std::string>{});
}

TEST(WriteFileTest, EmptyBytesMakeAnEmptyFile) {
  TempDir dir;
  const std::string path = (dir / "empty").string();
  ASSERT_TRUE(WriteFile(path, "").has_value());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(WriteFileTest, FolderThatCannotBeMadeIsAnError) {
  TempDir dir;
  dir.Write("plain", "a file, not a folder");
  const std::string path = (dir / "plain/sub/report.md").string();
  auto written = WriteFile(path, "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Message, "mkdir " + (dir / "plain").string() + ": Not a directory");
  EXPECT_EQ(ReadAll(dir / "plain"), "a file, not a folder");
}

// The file size limit makes the write itself fail part way.
TEST(WriteFileTest, FailedWriteRemovesTheSideFileAndKeepsTheTarget) {
  TempDir dir;
  const std::string path = (dir / "settings.json").string();
  ASSERT_TRUE(WriteFile(path, "old").has_value());

  ::rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ::rlimit small = old_limit;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = WriteFile(path, std::string(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(namesASideFile(written.error().Message, "write", path, "File too large"))
      << written.error().Message;
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"settings.json"});
  EXPECT_EQ(ReadAll(path), "old");
}

TEST(WriteFileTest, FailedRenameRemovesTheSideFile) {
  TempDir dir;
  // A folder with something in it cannot be replaced by a file.
  dir.Write("target/inside", "kept");
  const std::string path = (dir / "target").string();
  auto written = WriteFile(path, "new");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(namesASideFile(written.error().Message, "rename", path, "Is a directory"))
      << written.error().Message;
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"target"});
  EXPECT_EQ(ReadAll(dir / "target/inside"), "kept");
}

// Writers of one target at once (two runs fetching one day, two reports in
// one second) each write a side file of their own: every write succeeds and
// the target is always one of them whole.
TEST(WriteFileTest, WritersOfOneTargetAtOnceNeverShareASideFile) {
  TempDir dir;
  const std::string path = (dir / "20250301.zip").string();
  constexpr int kWriters = 4, kWrites = 25;
  std::vector<std::string> texts;
  for (int w = 0; w < kWriters; ++w)
    texts.push_back(std::string(256 * 1024 + static_cast<size_t>(w), static_cast<char>('a' + w)));
  std::vector<int> failures(kWriters, 0);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i) {
        if (!WriteFile(path, texts[static_cast<size_t>(w)])) ++failures[static_cast<size_t>(w)];
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
  EXPECT_NE(std::find(texts.begin(), texts.end(), ReadAll(path)), texts.end());
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"20250301.zip"});
}

}  // namespace
}  // namespace kdv::paths
