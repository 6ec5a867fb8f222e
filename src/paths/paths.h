// Where the program keeps its files, the user configuration file, atomic file
// writes and the version texts. No state: every call reads the environment and
// the disk afresh, so any thread may call any function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace kdv::paths {

// The folders. Each is named by its environment variable when that is set and
// not empty ("~" and "~/..." expanded), else a default below the user's data
// folder (Results, AppState) or cache folder (Archive, Telnet). They only name
// folders: whoever writes into one creates it.
std::string Results();   // KESTREL_DUDE_VAZADEVORI_RESULTS: the reports
std::string Archive();   // KESTREL_DUDE_VAZADEVORI_ARCHIVE: cached archive days
std::string Telnet();    // KESTREL_DUDE_VAZADEVORI_TELNET: the telnet recording
std::string AppState();  // KESTREL_DUDE_VAZADEVORI_STATE: the desktop app's state

// ~/.config/kestrel-dude-vazadevori/config.json; on Linux below XDG_CONFIG_HOME
// instead when that is set to an absolute folder.
std::string Config();

// The configuration value of `key` as text: a text value trimmed of blanks,
// any other value as compact JSON ("5", "true", "[1,2]"). Empty when the file
// is missing, unreadable or not a JSON object, and when the key is absent or null.
std::string ConfigValue(std::string_view key);

// What is wrong with the configuration file, one line each: a file that is
// not valid JSON ("PATH:LINE:COLUMN: not valid JSON: ..."), or not a JSON
// object, is ignored as a whole; a key the program does not read is named
// with the nearest one it does ("PATH: listen_cal: unknown key; did you mean
// listen_call?"). Empty when the file is missing or sound.
std::vector<std::string> ConfigWarnings();

// The keys of the configuration file that the program reads.
std::span<const std::string_view> ConfigKeys();

// `path` for display, with a leading home folder written as "~".
std::string Tilde(std::string_view path);

// Writes `bytes` to `path` whole: into a side file of this write's own
// (path.XXXXXX.tmp) first, then renamed over `path`, so a reader sees the old
// file or the new one, never half of one, and writers of one target at once
// never meet. The folder is created with its parents. On failure the target
// is untouched and the side file gone.
[[nodiscard]] Result<void> WriteFile(const std::string& path, std::string_view bytes);

// A file written in pieces into a side file of its own (path.XXXXXX.tmp),
// locked while it is written, and put in place by Keep. The side file goes
// when the write fails, when the SideFile goes unkept, and on an interrupt or
// termination signal (the handler then does what the signal did before).
class SideFile {
 public:
  // Creates the side file, and the folder with its parents.
  [[nodiscard]] static Result<SideFile> Open(const std::string& path);
  SideFile(SideFile&& other) noexcept;
  SideFile& operator=(SideFile&&) = delete;
  ~SideFile();

  // The side file's name.
  const std::string& Side() const { return side_; }
  [[nodiscard]] Result<void> Write(std::string_view bytes);
  // Flushes the side file and puts it at the path: renamed over it when
  // `replace`, else linked to it only when no file has that name (false, with
  // nothing written, when one has). No side file is left either way.
  [[nodiscard]] Result<bool> Keep(bool replace);

 private:
  SideFile() = default;
  void drop();

  std::string path_;
  std::string side_;
  int fd_ = -1;
  size_t slot_ = SIZE_MAX;  // its place in the signal handler's list
};

// Removes the side files in `folder` (NAME.XXXXXX.tmp) that runs killed
// while writing left behind: a side file that a writer holds, or one changed
// within the last minute, stays.
void SweepSideFiles(const std::string& folder);

// WriteFile for a file that is never replaced: the side file is linked to
// `path` only when no file of that name exists. False, with nothing written,
// when the name is taken.
[[nodiscard]] Result<bool> WriteNewFile(const std::string& path, std::string_view bytes);

// The version text built into the program: the release ("0.3.15"), or in a
// development build the description of the checkout (v0.3.15-4-gabc1234-dirty).
extern const std::string Version;

// Splits a version text into the release and the build ("abc1234-dirty",
// "dirty" or empty). A text of another form is the release, with no build.
std::pair<std::string, std::string> Parts(std::string_view version);

// The release of Version, with "+" and the build when the build names a commit
// (0.3.15+abc1234-dirty); "kestrel-dude-vazadevori/" and Release() is the
// User-Agent of every HTTP request.
std::string Release();
std::string UserAgent();

// The network's services, from config.json ("archive_server", "web_server",
// "telnet_server") or their defaults. http:// base URLs are accepted so that a
// local stand-in can serve.
std::string ArchiveServer();  // base URL, no trailing slash: /kestrel_history/YYYYMMDD.zip
std::string WebServer();      // base URL, no trailing slash: /nodes/detail_json.php, /spots.php
std::string TelnetServer();   // "host:port", port 7000 when not given, IPv6 literal in brackets

}  // namespace kdv::paths
