// Uploaded run logs: where they go, what is refused, and when they go away.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serve/uploads.h"
#include "support/temp_dir.h"

namespace kdv::serve {
namespace {

namespace fs = std::filesystem;
using kdv::testing::ReadAll;
using kdv::testing::TempDir;

// A default-constructed iterator is the end of the listing, so the distance is the number of
// entries directly under the root. Each batch has its own folder there, so this counts the batches
// left on disk.
size_t batches(const TempDir& root) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(root.path()), {}));
}

TEST(Uploads, ABatchStaysUntilTheJobsThatReadItHaveEnded) {
  TempDir root;
  Uploads u(root.path().string());
  // The second name carries a Windows path. Only the part after the last backslash may survive, so
  // that file is stored as K1ABC_40m.log.
  Result<std::vector<std::string>> paths =
      u.Store({{"K1ABC_20m.log", "twenty"}, {"C:\\logs\\K1ABC_40m.log", "forty"}});
  ASSERT_TRUE(paths) << paths.error().Message;
  ASSERT_EQ(paths->size(), 2u);
  const fs::path folder = fs::path((*paths)[0]).parent_path();
  EXPECT_EQ(folder.parent_path(), root.path());
  struct stat st{};
  ::stat(folder.c_str(), &st);
  // The mask leaves out the file type bits that st_mode also holds; 0700 lets only the owner list
  // or enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::path((*paths)[1]).filename(), "K1ABC_40m.log");
  EXPECT_EQ(ReadAll((*paths)[0]), "twenty");
  EXPECT_EQ(ReadAll((*paths)[1]), "forty");
  EXPECT_EQ(u.BatchOf(*paths), folder.string());

  // Two jobs read it; it goes when the second ends.
  u.Claim(folder.string(), "j1");
  u.Claim(folder.string(), "j2");
  u.Ended("j1");
  EXPECT_TRUE(fs::exists(folder));
  u.Ended("j2");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(u.BatchOf(*paths), std::nullopt);
  u.Ended("j2");  // once more: nothing

  // A job that ended before it claimed its batch.
  Result<std::vector<std::string>> quick = u.Store({{"a.log", "x"}});
  ASSERT_TRUE(quick);
  // No job has claimed this batch, so Used alone must remove it; otherwise it would wait for an
  // Ended call that has already been made.
  u.Used(fs::path((*quick)[0]).parent_path().string());
  EXPECT_EQ(batches(root), 0u);
}

TEST(Uploads, OnlyPathsOfALiveBatchAreOurs) {
  TempDir root;
  Uploads u(root.path().string());
  Result<std::vector<std::string>> a = u.Store({{"a.log", "x"}});
  Result<std::vector<std::string>> b = u.Store({{"b.log", "y"}});
  ASSERT_TRUE(a && b);
  const std::string folder = fs::path((*a)[0]).parent_path().string();
  EXPECT_EQ(u.BatchOf({(*a)[0], (*b)[0]}), std::nullopt);  // two batches
  EXPECT_EQ(u.BatchOf({"/etc/passwd.log"}), std::nullopt);
  // This path begins with the batch's folder, so a plain prefix comparison would accept it, yet it
  // resolves to a file beside the folder.
  EXPECT_EQ(u.BatchOf({folder + "/../x.log"}), std::nullopt);
  EXPECT_EQ(u.BatchOf({folder + "/"}), std::nullopt);
  EXPECT_EQ(u.BatchOf({}), std::nullopt);
  // A name in the batch's folder that was not sent is still refused by the
  // run's own check (it does not exist); the batch is named.
  EXPECT_EQ(u.BatchOf({folder + "/other.log"}), folder);
}

TEST(Uploads, WhatIsNotABatchOfRunLogsIsRefused) {
  TempDir root;
  Uploads u(root.path().string());
  struct Case {
    std::vector<Upload> files;
    std::string message;
  };
  // The order of the checks shows in the messages: the files over the limit all share the name
  // a.log, yet their count is what is reported. Names are compared after their folders are cut, so
  // sub/a.log clashes with a.log.
  const std::vector<Case> cases = {
      {{}, "no run logs came"},
      {{{"notes.txt", "x"}}, "Not a run log: notes.txt"},
      {{{"run.LOG", "x"}}, "Not a run log: run.LOG"},
      {{{"dir/", "x"}}, "Not a run log: dir/"},
      {{{"a\nb.log", "x"}}, "Not a run log: a\nb.log"},
      {{{"a.log", "x"}, {"sub/a.log", "y"}}, "two run logs named a.log"},
      {std::vector<Upload>(Uploads::kMaxFiles + 1, Upload{"a.log", ""}),
       "at most 32 run logs at once"},
      {{{"big.log", std::string(Uploads::kMaxBytes + 1, 'x')}},
       "the run logs are over 64 MB together"},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> r = u.Store(c.files);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().Message, c.message);
  }
  EXPECT_EQ(batches(root), 0u);
}

TEST(Uploads, TheOldestUnreadBatchGoesAndAllGoAtTheEnd) {
  TempDir root;
  std::vector<std::string> first;
  {
    Uploads u(root.path().string());
    first = *u.Store({{"first.log", "x"}});
    Result<std::vector<std::string>> read = u.Store({{"read.log", "x"}});
    u.Claim(fs::path((*read)[0]).parent_path().string(), "j");
    // With first.log these make kMaxWaiting + 1 unread batches, one over the limit, so the last
    // Store pushes out the oldest. The claimed batch does not count as waiting.
    for (size_t i = 0; i < Uploads::kMaxWaiting; ++i) ASSERT_TRUE(u.Store({{"n.log", "x"}}));
    EXPECT_FALSE(fs::exists(first[0]));
    EXPECT_TRUE(fs::exists((*read)[0]));  // a batch a job reads stays
    EXPECT_EQ(batches(root), Uploads::kMaxWaiting + 1);
  }
  // Job j never ended, so the destructor has to remove claimed batches as well as waiting ones.
  EXPECT_EQ(batches(root), 0u);
}

}  // namespace
}  // namespace kdv::serve
