// The network's node feed: one JSON list with an entry for every node online
// now. Fetches or loads it, finds a node in it, and decodes its packed fields.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "pyfmt/pyfmt.h"

namespace kdv::feed {

// The path of the feed on the network's web site.
inline constexpr std::string_view kPath = "/nodes/detail_json.php";
// The time limit of one fetch of the feed.
inline constexpr Duration kTimeout = std::chrono::seconds(30);
// The most bytes a feed may have, fetched or loaded: the network's is about a
// megabyte, and every byte read becomes a value in memory.
inline constexpr size_t kMaxBytes = size_t{32} << 20;
// The most JSON values a feed may hold: the network's megabyte is some 60 000
// of them, and each takes a hundred bytes or more in memory.
inline constexpr size_t kMaxValues = 400'000;

// One band limit of a node: mode, band and the limits in kHz.
struct Band {
  std::string Mode;
  std::string Band;
  double Lo = 0;
  double Hi = 0;
};

// The node's validation setting and spot option, packed in "sk_opt".
struct Setting {
  std::string Validation;
  std::string SpotOption;
};

// Fetches the feed from the web site (Server) and, when `save_path` is not
// empty, saves the body there byte for byte (folders created). Network, HTTP,
// JSON and file errors are returned unchanged; no entries then.
[[nodiscard]] Result<std::vector<pyfmt::Value>> fetch(const std::string& save_path);

// Reads a saved feed file.
[[nodiscard]] Result<std::vector<pyfmt::Value>> Load(const std::string& path);

// The entries of a feed's bytes; "the node feed is not a list" when the JSON
// is another value.
[[nodiscard]] Result<std::vector<pyfmt::Value>> Parse(std::string_view bytes);

// The first object entry whose "call", upper-cased, is `spotter` upper-cased;
// nullptr when none. The pointer is into `entries`.
const pyfmt::Value* Find(const std::vector<pyfmt::Value>& entries, std::string_view spotter);

// The pieces of "sk_opt" split at "<br>", trimmed: the first is the validation
// setting, the second (or empty) the spot option.
Setting Options(const pyfmt::Value& entry);

// The readable items of "band" ([mode, band, "lo~hi"]), in the feed's order;
// malformed items are skipped.
std::vector<Band> Bands(const pyfmt::Value& entry);

// The current UTC time (kdv::Now) as YYYYMMDDTHHMMSSZ.
std::string Stamp();

// The web site's base URL; defaults to paths::WebServer. Tests point it elsewhere.
extern std::function<std::string()> Server;

}  // namespace kdv::feed
