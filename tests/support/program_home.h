// The built program's world in end-to-end tests: network data served by the
// simulated network on 127.0.0.1, and a user whose configuration and folders
// all sit in a temporary folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kdv::testing {

// A folder of network data (day zips, nodes.json) that the simulated network
// serves once Serve is called, until the end. The test's target defines
// KDV_SIM, the simulator's script.
class ServedData {
 public:
  const TempDir& Dir() const { return data_; }
  // Serves the folder with the days through `last_day` (YYYY-MM-DD)
  // published; false when the network did not start.
  bool Serve(const std::string& last_day) {
    sim_ = std::make_unique<SimProcess>(
        KDV_SIM,
        std::vector<std::string>{"serve", "--data", data_.path().string(), "--published-through",
                                 last_day},
        true);
    return sim_->HttpPort() > 0;
  }
  // The archive and web site's address, http://127.0.0.1:PORT.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(sim_->HttpPort()); }

 private:
  TempDir data_;
  std::unique_ptr<SimProcess> sim_;  // stopped before the folder goes
};

// A user of the program: HOME and every folder it uses inside a temporary folder.
class ProgramHome {
 public:
  const TempDir& Dir() const { return home_; }
  std::filesystem::path operator/(const std::string& name) const { return home_ / name; }

  // Writes the configuration: call sign N0CALL, the archive at `archive`, the
  // web site at `web`, and a telnet server that answers nothing.
  void Configure(const std::string& archive, const std::string& web) const {
    home_.Write(".config/kestrel-dude-vazadevori/config.json",
                R"({"listen_call": "N0CALL", "archive_server": ")" + archive +
                    R"(", "web_server": ")" + web + R"(", "telnet_server": "127.0.0.1:1"})");
  }
  void Configure(const std::string& server) const { Configure(server, server); }

  // The environment that points HOME, the XDG folders and the program's own
  // folders inside.
  std::map<std::string, std::string> Env() const {
    return {{"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_CACHE_HOME", (home_ / "cache").string()},
            {"KESTREL_DUDE_VAZADEVORI_RESULTS", Results().string()},
            {"KESTREL_DUDE_VAZADEVORI_ARCHIVE", (home_ / "archive").string()},
            {"KESTREL_DUDE_VAZADEVORI_TELNET", (home_ / "telnet").string()},
            {"KESTREL_DUDE_VAZADEVORI_STATE", (home_ / "state").string()}};
  }

  std::filesystem::path Results() const { return home_ / "results"; }
  // The names in the results folder, sorted: its files (the reports), and
  // with `folders` its folders too (raw/).
  std::vector<std::string> Written(bool folders = false) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Results(), ec)) {
      if (folders || e.is_regular_file()) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempDir home_;
};

}  // namespace kdv::testing
