// The client of the network's spot lookup: a web query for recent spots that
// answers at most 100 a time. Learns the server's band codes, paces queries to
// one a second, repeats a query once with the version token the server asks
// for, and reads the answer's rows into spots.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "pyfmt/pyfmt.h"
#include "spots/spot.h"

namespace kdv::lookup {

// The path of the lookup on the network's web site.
inline constexpr std::string_view kPath = "/spots.php";
// The time limit of one request.
inline constexpr Duration kTimeout = std::chrono::seconds(60);
// The most spots one answer holds; an answer this long may have been cut.
inline constexpr size_t kMaxSpots = 100;
// The most bytes an answer may have: a hundred rows take a few dozen KiB.
inline constexpr size_t kMaxBytes = size_t{4} << 20;
// The most JSON values an answer may hold: a hundred rows are some 1 300.
inline constexpr size_t kMaxValues = 200'000;
// The least time between two spot queries of one client.
inline constexpr Duration kPace = std::chrono::seconds(1);

// The spots of one query, in the answer's order, at most kMaxSpots (rows past
// them are not read). Complete is true when fewer than kMaxSpots were read,
// so nothing older within the maximum age was cut. Others counts the rows of
// another spotter in the answer to a spotter's query, left out of Spots.
struct Answer {
  spots::SpotList Spots;
  bool Complete = true;
  size_t Others = 0;
};

// One client, used from one thread for one run.
class Lookup {
 public:
  // The spots of the last `max_age` seconds sent by `spotter` and/or of the
  // spotted call `dx` (either may be empty), on `band` (a band name, or empty
  // for all) in `mode` (a mode code: 1 is CW). Waits out the rest of a second
  // since the previous query. Rows of another spotter than `spotter` (when
  // given) are left out and counted. Fails with the request's error, or with
  // "Kestrel lookup failed: ..." when the server refuses the query twice.
  [[nodiscard]] Result<Answer> Query(int64_t max_age, std::string_view spotter, std::string_view dx,
                                     std::string_view band, int mode);
  // The band names the server listed, each once, in its order.
  const std::vector<std::string>& BandCodes() const { return Codes; }
  // Whether the server listed a band of that name.
  bool HasBand(std::string_view name) const { return code_.contains(std::string(name)); }
  // The spot queries sent so far, repeats included.
  int64_t QueryCount() const { return Queries; }

 private:
  friend Result<Lookup> New();

  using Params = std::map<std::string, std::string>;  // sent in key order
  [[nodiscard]] Result<pyfmt::Value> get(const Params& params) const;
  // Waits out the pace, then counts the query.
  void pace();

  std::map<std::string, std::string> bands_;  // band code -> band name
  std::vector<std::string> Codes;             // band names
  std::map<std::string, std::string> code_;   // band name -> band code
  std::string ver_;                           // the version token to send
  int64_t Queries = 0;
  Time last_;  // when the last spot query was sent
};

// The spots of an answer's "spots" rows (a list, or an object's values), at
// most kMaxSpots; `bands` maps the server's band codes to band names.
Answer ReadSpots(const pyfmt::Value& answer, const std::map<std::string, std::string>& bands);

// A client that knows the server's band list; fails with the request's error.
[[nodiscard]] Result<Lookup> New();

// The web site's base URL; defaults to paths::WebServer. Tests point it elsewhere.
extern std::function<std::string()> Server;
// Waits for the given time; defaults to sleeping the thread. The clock is kdv::Now.
extern std::function<void(Duration)> Sleep;

}  // namespace kdv::lookup
