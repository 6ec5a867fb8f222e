// A test with its own archive folder in a temporary folder and a real HTTP
// server on 127.0.0.1 standing in for the data server.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "spots/csv.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace kdv::archive {

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_archive_ = Archive;
    saved_server_ = Server;
    Archive = [this] { return Folder().string(); };
    Server = [this] { return server_.URL(); };
  }
  void TearDown() override {
    Archive = saved_archive_;
    Server = saved_server_;
  }

  std::filesystem::path Folder() const { return dir_ / "cache"; }
  // The names of the files in the archive folder, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Folder(), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const Time day_ = FromCivil(2025, 3, 1);
  const std::string day_path_ = "/kestrel_history/20250301.zip";
  testing::TempDir dir_;
  testing::HttpServer server_;

 private:
  std::function<std::string()> saved_archive_;
  std::function<std::string()> saved_server_;
};

}  // namespace kdv::archive
