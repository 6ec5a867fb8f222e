#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "paths/paths.h"
#include "support/temp_dir.h"

namespace kdv::paths {
namespace {

namespace fs = std::filesystem;
using kdv::testing::ReadAll;
using kdv::testing::TempDir;

TEST(WriteFileTest, CreatesFoldersAndReplacesWhole) {
  TempDir dir;
  const std::string path = (dir / "a/b/report.md").string();
  const ::mode_t old_mask = ::umask(022);

  ASSERT_TRUE(WriteFile(path, "first version, longer than the second").has_value());
  EXPECT_EQ(ReadAll(path), "first version, longer than the second");
  ASSERT_TRUE(WriteFile(path, "second").has_value());
  ::umask(old_mask);

  EXPECT_EQ(ReadAll(path), "second");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(dir / "a").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir / "a/b").permissions(), fs::perms(0755));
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
  EXPECT_EQ(written.error().Message, "write " + path + ".tmp: File too large");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_EQ(ReadAll(path), "old");
}

TEST(WriteFileTest, FailedRenameLeavesTheSideFile) {
  TempDir dir;
  // A folder with something in it cannot be replaced by a file.
  dir.Write("target/inside", "kept");
  const std::string path = (dir / "target").string();
  auto written = WriteFile(path, "new");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Message, "rename " + path + ".tmp: Is a directory");
  EXPECT_EQ(ReadAll(path + ".tmp"), "new");
  EXPECT_EQ(ReadAll(dir / "target/inside"), "kept");
}

}  // namespace
}  // namespace kdv::paths
