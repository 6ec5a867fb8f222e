// Real day files for tests of the day source and the archive run: archive
// zips in a temporary cache folder (the data server on 127.0.0.1 publishes
// nothing else) and telnet day files in a temporary recording folder.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "common/time.h"
#include "quality/runs/days.h"
#include "spots/csv.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "telnet/telnet.h"

namespace kdv::quality::testing {

// "YYYY-MM-DD HH:MM[:SS]" as a time, UTC.
inline Time T(std::string_view text) { return spots::ParseTime(text).value(); }

// One row of a day file.
struct FileSpot {
  std::string_view Spotter;
  double Khz;
  std::string_view Dx;
  std::string At;  // "YYYY-MM-DD HH:MM:SS"
  std::string_view Kind = "CQ";
  std::string_view Mode = "CW";
};

// The CSV text of a day file in the archive's 13 columns, rows ending in CR LF.
inline std::string DayCSV(const std::vector<FileSpot>& rows) {
  std::string out;
  for (size_t i = 0; i < telnet::kColumns.size(); ++i) {
    out += (i ? "," : "");
    out += telnet::kColumns[i];
  }
  out += "\r\n";
  for (const FileSpot& r : rows) {
    std::string khz = std::to_string(r.Khz);
    out += std::string(r.Spotter) + ",K1,NA," + khz + "," + std::string(telnet::BandOf(r.Khz)) +
           "," + std::string(r.Dx) + ",K1,NA," + std::string(r.Kind) + ",12," + std::string(r.At) +
           ",24," + std::string(r.Mode) + "\r\n";
  }
  return out;
}

// Spots of `spotter` every minute from `from` to `to` (both included): a
// recording that runs without a break.
inline std::vector<FileSpot> EveryMinute(std::string_view spotter, Time from, Time to) {
  std::vector<FileSpot> rows;
  for (Time t = from; t <= to; t += std::chrono::minutes(1)) {
    rows.push_back({spotter, 14025.0, "K9ZZZ", FormatDateTime(t)});
  }
  return rows;
}

// The archive cache and the recording folder of one test. The archive
// reader's folder and data server point here until the end of the test.
class SpotFiles {
 public:
  SpotFiles() : saved_folder_(archive::Archive), saved_server_(archive::Server) {
    archive::Archive = [dir = (dir_ / "archive").string()] { return dir; };
    archive::Server = [url = server_.URL()] { return url; };
    std::filesystem::create_directories(dir_ / "archive");
    std::filesystem::create_directories(dir_ / "telnet");
  }
  ~SpotFiles() {
    archive::Archive = saved_folder_;
    archive::Server = saved_server_;
  }
  SpotFiles(const SpotFiles&) = delete;
  SpotFiles& operator=(const SpotFiles&) = delete;

  // Publishes `day` in the archive cache.
  void Archive(Time day, const std::vector<FileSpot>& rows) const {
    kdv::testing::WriteZip(dir_ / "archive" / (FormatCompactDate(day) + ".zip"),
                           {{FormatCompactDate(day) + ".csv", DayCSV(rows)}});
  }
  // Writes the recording's day file of `day`.
  void Telnet(Time day, const std::vector<FileSpot>& rows) const {
    dir_.Write("telnet/" + FormatCompactDate(day) + ".csv", DayCSV(rows));
  }
  std::string TelnetFolder() const { return (dir_ / "telnet").string(); }
  kdv::testing::HttpServer& Server() { return server_; }

  // A day source on the real readers over these folders.
  Days NewDays(std::function<bool(std::string_view)> keep = {}) const {
    Days days = newDays(std::move(keep));
    days.Folder = TelnetFolder();
    return days;
  }

 private:
  kdv::testing::TempDir dir_;
  kdv::testing::HttpServer server_;
  std::function<std::string()> saved_folder_;
  std::function<std::string()> saved_server_;
};

}  // namespace kdv::quality::testing
