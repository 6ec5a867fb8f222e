// The spot lookup client.
#include "lookup/lookup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "calls/upper.h"
#include "http/http.h"
#include "paths/paths.h"
#include "spots/csv.h"

namespace kdv::lookup {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

const Table& kinds() {
  // Codes 3 and 4 share one label, so a spot no longer tells which of them the server sent.
  static const Table table = {
      {"1", "CQ"}, {"2", "DX"}, {"3", "BEACON"}, {"4", "BEACON"}, {"5", "NCDXF B"}};
  return table;
}

const Table& modes() {
  static const Table table = {{"1", "CW"}, {"11", "RTTY"}, {"34", "FT8"}, {"45", "FT4"}};
  return table;
}

// A number's entry in `table` when it has one, else the value's text.
std::string name(const Table& table, const pyfmt::Value& value) {
  std::string text = value.Text("");
  // Only a JSON number is looked up: 1 becomes "CQ" in the kinds table, while the string "1" stays
  // "1". A number without an entry, such as 7, stays "7".
  if (value.Kind == pyfmt::Kind::kNumber) {
    auto it = table.find(text);
    if (it != table.end()) {
      return it->second;
    }
  }
  return text;
}

spots::Opt opt(const pyfmt::Value& value) {
  // A missing or null value gives an unset Opt without being parsed.
  if (!value.Exists() || value.Kind == pyfmt::Kind::kNull) {
    return {};
  }
  return spots::ParseOpt(value.Text(""));
}

// A value escaped for a URL query: unreserved bytes kept, blanks as "+".
std::string escape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      char hex[4];
      // Three characters and the terminator fill hex exactly, as in "/" to "%2F". The loop
      // variable is unsigned, so a byte above 0x7F cannot print as a long sign-extended number.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Seconds since 1970 written as a decimal number; the fraction is dropped.
std::optional<Time> unixTime(const pyfmt::Value& value) {
  Result<double> seconds = spots::ParseFloat(value.Text(""));
  // Beyond ±2^53 s a double no longer holds whole seconds, and nanosecond
  // time points overflow long before: such a row is unreadable.
  if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > 9.2e9) {
    return std::nullopt;
  }
  // The limit above keeps this in range: 9.2e9 s is 9.2e18 ns, just under the 64-bit maximum of
  // about 9.22e18. Truncation goes toward zero, so 1700000000.9 becomes 1700000000.
  return Time(std::chrono::seconds(static_cast<int64_t>(std::trunc(*seconds))));
}

}  // namespace

std::function<std::string()> Server = [] { return paths::WebServer(); };
std::function<void(Duration)> Sleep = [](Duration d) { std::this_thread::sleep_for(d); };

Result<pyfmt::Value> Lookup::get(const Params& params) const {
  // Server is called for every request, so a replacement takes effect from the next one.
  std::string url = Server() + std::string(kPath) + "?";
  bool first = true;
  for (const auto& [key, value] : params) {
    if (!first) {
      url += '&';
    }
    first = false;
    url += escape(key) + "=" + escape(value);
  }
  Result<std::string> body = http::Get(url, kTimeout, kMaxBytes);
  if (!body) {
    // The server words its refusals as JSON, also under an error status.
    if (body.error().kind != Error::Kind::kHTTP) {
      return std::unexpected(std::move(body.error()));
    }
    Result<pyfmt::Value> answer = pyfmt::Parse(body.error().Body, kMaxValues);
    if (!answer) {
      // A body that is not JSON explains nothing, so the caller gets the HTTP error and not the
      // parse error.
      return std::unexpected(std::move(body.error()));
    }
    // A refusal is returned as a successful value; Query has to look for its "error" key itself.
    return answer;
  }
  return pyfmt::Parse(*body, kMaxValues);
}

void Lookup::pace() {
  // A zero time means no query has been sent yet, so the first one goes out at once.
  if (!IsZero(last_)) {
    // A clock set back counts as no time passed, so the wait stays within a second.
    Duration since = std::max(Now() - last_, Duration::zero());
    if (since < kPace) {
      // With 300 ms gone since the last query, this waits the other 700 ms.
      Sleep(kPace - since);
    }
  }
  // Taken after the wait and before the request, so the second runs from start to start and a slow
  // request uses up its own wait. The query is counted even if it then fails.
  last_ = Now();
  ++Queries;
}

Result<Lookup> New() {
  Lookup l;
  // Goes straight to get, so this request is neither paced nor counted in Queries.
  Result<pyfmt::Value> answer = l.get({{"meta", "1"}});
  if (!answer) {
    return std::unexpected(std::move(answer.error()));
  }
  for (const pyfmt::Value& item : answer->Get("bands").Vals) {
    std::string code = item.Get("code").Text("");
    std::string name = item.Get("meters").Text("") + "m";
    l.bands_[code] = name;
    // Must come before code_ is filled below, or every name would look known and Codes would stay
    // empty. When two codes share a name, both map to it in bands_, while code_ keeps the later
    // one.
    if (!l.code_.contains(name)) {
      l.Codes.push_back(name);
    }
    l.code_[name] = code;
  }
  return l;
}

Result<Answer> Lookup::Query(int64_t max_age, std::string_view spotter, std::string_view dx,
                             std::string_view band, int mode) {
  Params params = {{"ma", std::to_string(max_age)},
                   {"s", "0"},
                   {"r", std::to_string(kMaxSpots)},
                   {"m", std::to_string(mode)}};
  if (!spotter.empty()) {
    params["cde"] = calls::Upper(spotter);
  }
  if (!dx.empty()) {
    params["cdx"] = calls::Upper(dx);
  }
  if (!band.empty()) {
    auto it = code_.find(std::string(band));
    // A band the server did not list is sent as an empty "b", not left out; HasBand tells
    // beforehand.
    params["b"] = it == code_.end() ? "" : it->second;
  }
  pyfmt::Value answer;
  // The first try may be refused with a version token in "ver_h"; the second sends that token as
  // "h". The token stays in ver_, so later queries carry it from their first try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!ver_.empty()) {
      params["h"] = ver_;
    }
    // Inside the loop, so that the repeat waits its turn and is counted too.
    pace();
    Result<pyfmt::Value> got = get(params);
    if (!got) {
      // Only a refusal is repeated; a failed request ends the query here.
      return std::unexpected(std::move(got.error()));
    }
    answer = std::move(*got);
    if (answer.index("error") < 0) {
      break;
    }
    ver_ = answer.Get("ver_h").Text("");
  }
  if (answer.index("error") >= 0) {
    return Fail("Kestrel lookup failed: " + pyfmt::Dumps(answer, -1));
  }

  Answer got = ReadSpots(answer, bands_);
  // An answer is the server's word, not a promise: a row of another spotter
  // is no spot of the node, however the query was put.
  if (!spotter.empty()) {
    const std::string asked = calls::Upper(spotter);
    // ReadSpots has upper-cased the spotters, so asked must be upper case as well. Complete was
    // settled before this removal: 100 spots with 30 of others leave 70, still marked as possibly
    // cut.
    got.Others =
        std::erase_if(got.Spots.Spots, [&](const spots::Spot* s) { return s->Spotter != asked; });
  }
  return got;
}

Answer ReadSpots(const pyfmt::Value& answer, const std::map<std::string, std::string>& bands) {
  const pyfmt::Value& rows = answer.Get("spots");
  auto store = std::make_shared<spots::SpotStore>();
  spots::Interner intern(store->Texts());
  Answer out;
  if (rows.Kind == pyfmt::Kind::kList || rows.Kind == pyfmt::Kind::kObject) {
    for (const pyfmt::Value& row : rows.Vals) {
      // Counts the spots accepted, so rows skipped below do not use up the limit.
      if (out.Spots.size() == kMaxSpots) break;
      if ((row.Kind != pyfmt::Kind::kList && row.Kind != pyfmt::Kind::kObject) ||
          row.Vals.size() < 11) {
        // The fields are read by position up to index 10, so a shorter row would be read past its
        // end.
        continue;
      }
      const std::vector<pyfmt::Value>& at = row.Vals;
      Result<double> khz = spots::ParseFloat(at[1].Text(""));
      std::optional<Time> t = unixTime(at[10]);
      if (!khz || !t) {
        // A spot needs a frequency and a time; without either the row is dropped and the rest are
        // still read.
        continue;
      }
      spots::Spot spot;
      spot.Spotter = intern.Of(calls::Upper(at[0].Text("")));
      spot.Khz = *khz;
      spot.Dx = intern.Of(calls::Upper(at[2].Text("")));
      spot.DB = opt(at[3]);
      spot.WPM = opt(at[4]);
      if (spot.WPM.OK && spot.WPM.V == 0) {
        spot.WPM = {};  // the server writes 0 for an unknown speed
      }
      auto code = bands.find(at[7].Text(""));
      // An unknown band code leaves the label empty but keeps the spot.
      spot.Band = intern.LabelOf(code == bands.end() ? std::string() : code->second);
      spot.Kind = intern.LabelOf(name(kinds(), at[8]));
      spot.Mode = intern.LabelOf(name(modes(), at[9]));
      spot.T = *t;
      out.Spots.Spots.push_back(store->Add(spot));
    }
  }
  // The list holds pointers that came from the store, so it is handed the store to keep alive
  // beyond this function.
  out.Spots.Keep(store);
  out.Complete = out.Spots.size() < kMaxSpots;
  return out;
}

}  // namespace kdv::lookup
