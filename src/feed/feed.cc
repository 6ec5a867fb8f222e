// The node feed: fetching, loading and reading its entries.
#include "feed/feed.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calls/upper.h"
#include "http/http.h"
#include "paths/paths.h"
#include "spots/csv.h"

namespace kdv::feed {
namespace {

// Turns the node list, from the web or a saved file, into pyfmt values and picks single facts out
// of them. Both fetch and Load end in Parse, which limits the number of values and insists on a
// list; the limit on bytes applies earlier, while reading. Find then selects an entry, and Options
// and Bands decode its packed strings. Failures travel up as Result errors.
constexpr std::string_view kBreak = "<br>";

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  size_t start = s.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    return {};
  }
  return s.substr(start, s.find_last_not_of(kBlanks) - start + 1);
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Fail("open " + path + ": " + std::strerror(errno));
  }
  // Read in pieces up to the limit: the file may be a device that never ends.
  std::string bytes;
  char piece[64 * 1024];
  // The last, shorter piece makes read fail although bytes arrived, so gcount decides whether
  // there is still something to append.
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    // Compared by subtraction, which cannot wrap because bytes never grows past kMaxBytes. A file
    // of exactly 32 MiB passes; one more byte fails.
    if (static_cast<size_t>(in.gcount()) > kMaxBytes - bytes.size()) {
      return Fail(path + ": the node feed is larger than " + std::to_string(kMaxBytes >> 20) +
                  " MiB");
    }
    bytes.append(piece, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) {
    return Fail("read " + path + ": " + std::strerror(errno));
  }
  return bytes;
}

}  // namespace

// Called anew for each fetch, so a replacement takes effect from the next one.
std::function<std::string()> Server = [] { return paths::WebServer(); };

Result<std::vector<pyfmt::Value>> fetch(const std::string& save_path) {
  Result<std::string> body = http::Get(Server() + std::string(kPath), kTimeout, kMaxBytes);
  if (!body) {
    return std::unexpected(std::move(body.error()));
  }
  // Parsed before saving, so a body that is no feed never replaces a saved file.
  Result<std::vector<pyfmt::Value>> entries = Parse(*body);
  if (!entries) {
    return entries;
  }
  if (!save_path.empty()) {
    // A failed save fails the whole fetch, even though the entries were read.
    Result<void> saved = paths::WriteFile(save_path, *body);
    if (!saved) {
      return std::unexpected(std::move(saved.error()));
    }
  }
  return entries;
}

Result<std::vector<pyfmt::Value>> Load(const std::string& path) {
  Result<std::string> bytes = readFile(path);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  return Parse(*bytes);
}

Result<std::vector<pyfmt::Value>> Parse(std::string_view bytes) {
  Result<pyfmt::Value> value = pyfmt::Parse(bytes, kMaxValues);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  if (value->Kind != pyfmt::Kind::kList) {
    return Fail("the node feed is not a list");
  }
  return std::move(value->Vals);
}

const pyfmt::Value* Find(const std::vector<pyfmt::Value>& entries, std::string_view spotter) {
  const std::string want = calls::Upper(spotter);
  for (const pyfmt::Value& entry : entries) {
    if (entry.Kind == pyfmt::Kind::kObject && calls::Upper(entry.Get("call").Text("")) == want) {
      return &entry;
    }
  }
  return nullptr;
}

Setting Options(const pyfmt::Value& entry) {
  const std::string text = entry.Get("sk_opt").Text("");
  std::string_view rest = text;
  size_t cut = rest.find(kBreak);
  Setting setting;
  // For "A<br> B <br>C" the validation is "A" and the spot option "B"; the third piece is dropped.
  // Without a break, cut is npos and the whole text is the validation.
  setting.Validation = trim(rest.substr(0, cut));
  if (cut != std::string_view::npos) {
    rest.remove_prefix(cut + kBreak.size());
    setting.SpotOption = trim(rest.substr(0, rest.find(kBreak)));
  }
  return setting;
}

std::vector<Band> Bands(const pyfmt::Value& entry) {
  const pyfmt::Value& band = entry.Get("band");
  std::vector<Band> bands;
  // An object is accepted as well as a list, and its Vals are walked in the same way.
  if (!band.Truthy() || (band.Kind != pyfmt::Kind::kList && band.Kind != pyfmt::Kind::kObject)) {
    return bands;
  }
  for (const pyfmt::Value& item : band.Vals) {
    if (item.Kind != pyfmt::Kind::kList || item.Vals.size() != 3) {
      continue;
    }
    const std::string limits = item.Vals[2].Text("");
    size_t tilde = limits.find('~');
    if (tilde == std::string::npos) {
      continue;
    }
    // "7000~7040" gives 7000 and 7040. An item with either side unreadable is left out whole,
    // never half filled.
    Result<double> lo = spots::ParseFloat(std::string_view(limits).substr(0, tilde));
    Result<double> hi = spots::ParseFloat(std::string_view(limits).substr(tilde + 1));
    if (!lo || !hi) {
      continue;
    }
    bands.push_back(Band{item.Vals[0].Text(""), item.Vals[1].Text(""), *lo, *hi});
  }
  return bands;
}

std::string Stamp() { return FormatStamp(Now()); }

}  // namespace kdv::feed
