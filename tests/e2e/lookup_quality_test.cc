// The hourly check of hours nothing recorded, as a user runs it: the built
// program asks the simulated network's spot lookup on 127.0.0.1 (one query a
// second, for real) about a crafted day with few calls, and writes the
// reduced check's report; a lookup that fails writes nothing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/time.h"
#include "pyfmt/pyfmt.h"
#include "report/report.h"
#include "support/http_server.h"
#include "support/program.h"
#include "support/program_home.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace kdv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;
using testing::ProgramHome;
using testing::Ran;
using testing::ReadAll;
using testing::RunProgram;
using testing::SimProcess;
using testing::TempDir;

constexpr char kNode[] = "N1ODE-2";
// The simulated network serves its newest day as if it ended at its first
// lookup query; the rows below are placed by their distance from that end.
const Time kEnd = FromCivil(2026, 12, 2);

const char kFeed[] = R"([
 {"call": "N1ODE-2", "grid": "FN42AA", "sk_ver": "1.71", "ag_ver": "6.6.2"},
 {"call": "S1AA", "grid": "FN41AA", "sk_ver": "2.1", "ag_ver": "7.0.1"},
 {"call": "S3CC", "grid": "JO62QM", "sk_ver": "1.71", "ag_ver": "6.6.2"}
])";

struct row {
  std::string spotter;
  double khz;
  std::string band;
  std::string dx;
  Duration before_end;
};

// The node sends 111 CQ spots of three calls in its last hour, so its
// answer is cut and it is asked per band: 40m is cut again at 100 spots.
//   K2BBB, 40m: 105 spots 20 s apart, none heard by others; the call's
//     answer is the node's 100 newest, so its first 30 of those are not checked.
//   K2AAA, 20m: 3 spots heard by S1AA, and once as K2AAA/P long before them.
//   K2CCC, 20m: S3CC spots it every 15 s, so its answer is cut 34:30 before
//     the end; the node's spot 50 minutes before the end is not checked, the
//     one near the end is confirmed.
std::vector<row> crafted() {
  std::vector<row> rows;
  for (int k = 0; k < 105; ++k) rows.push_back({kNode, 7030.0, "40m", "K2BBB", 47min - k * 20s});
  for (Duration d : {40min, 30min, 20min}) {
    rows.push_back({kNode, 14025.0, "20m", "K2AAA", d});
    rows.push_back({"S1AA", 14025.1, "20m", "K2AAA", d - 30s});
  }
  rows.push_back({kNode, 14025.0, "20m", "K2AAA/P", 55min});
  for (int k = 0; k <= 120; ++k) rows.push_back({"S3CC", 14040.0, "20m", "K2CCC", 40min - k * 15s});
  rows.push_back({kNode, 14040.1, "20m", "K2CCC", 50min});
  rows.push_back({kNode, 14040.1, "20m", "K2CCC", 15min + 5s});
  std::stable_sort(rows.begin(), rows.end(),
                   [](const row& a, const row& b) { return a.before_end > b.before_end; });
  return rows;
}

std::string dayFile() {
  std::string csv =
      "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\r\n";
  for (const row& r : crafted()) {
    char line[256];
    std::snprintf(line, sizeof line, "%s,K,NA,%.1f,%s,%s,K,NA,CQ,15,%s,25,CW\r\n",
                  r.spotter.c_str(), r.khz, r.band.c_str(), r.dx.c_str(),
                  FormatDateTime(kEnd - r.before_end).c_str());
    csv += line;
  }
  return csv;
}

class LookupQualityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::WriteZip(data_ / "20261201.zip", {{"20261201.csv", dayFile()}}));
    data_.Write("nodes.json", kFeed);
    home_.Dir().Write("feed.json", kFeed);
    fs::create_directories(home_ / "telnet");  // records nothing
  }

  // Runs the program's quality command against the web site at `web`.
  Ran quality(const std::string& web, const std::vector<std::string>& args) const {
    home_.Configure(web);
    std::vector<std::string> all = {"quality"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(KDV_BINARY, all, home_.Env());
  }

  fs::path results() const { return home_.Results(); }

  // The report files written, by name.
  std::vector<std::string> written() const { return home_.Written(); }

  TempDir data_;
  ProgramHome home_;
};

// "YYYY-MM-DD HH:MM:SSZ" read back as a time.
Time rowTime(const std::string& text) {
  return FromCivil(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                   std::stoi(text.substr(8, 2)), std::stoi(text.substr(11, 2)),
                   std::stoi(text.substr(14, 2)), std::stoi(text.substr(17, 2)));
}

std::string rowText(Time t) { return FormatDateTime(t) + "Z"; }
std::string hm(Time t) { return FormatClock(t).substr(0, 5); }

TEST_F(LookupQualityTest, UnrecordedHoursGiveTheReducedCheck) {
  SimProcess sim(KDV_SIM,
                 {"serve", "--data", data_.path().string(), "--http-port", "0", "--telnet-port",
                  "0", "--log", (home_ / "sim.jsonl").string()},
                 true);
  ASSERT_GT(sim.HttpPort(), 0);
  const std::string web = "http://127.0.0.1:" + std::to_string(sim.HttpPort());
  const Ran r = quality(web, {"n1ode-2", "--last", "1h", "--reference", "S1AA"});
  ASSERT_EQ(r.code, 0) << r.err;

  std::vector<std::string> names = written();
  ASSERT_EQ(names.size(), 2u);
  const std::string stem = "quality-N1ODE-2-last1h-";
  ASSERT_EQ(names[1].substr(0, stem.size()), stem);
  const fs::path md = results() / names[1];
  EXPECT_EQ(r.err,
            "Reading Kestrel's node feed\n"
            "note: this machine's recording (~/telnet) does not cover the last hour, so the check "
            "asks Kestrel's spot lookup instead: a reduced check (confirmed or not), one query a "
            "second. `kestrel-duduzezo-dazu listen` records the feed, so that the next check of "
            "recent hours is fast and complete\n"
            "lookup: 106 CQ spots from N1ODE-2\n"
            "note: 4 queries to go, one a second: about 4s\n"
            "Written: " +
                md.string() + "\n");
  EXPECT_EQ(r.out, ReadAll(md) + "\n");

  Result<report::Report> rep = report::Parse(ReadAll(results() / names[0]));
  ASSERT_TRUE(rep) << rep.error().Message;
  // The window ends at the minute the test began.
  ASSERT_EQ(rep->Window.substr(0, 15), "the 1 hour to 2");
  const std::string window = rep->Window.substr(0, rep->Window.size() - 4);
  const Time now = rowTime(window.substr(14) + ":00Z");
  const Time from = now - 1h;

  std::vector<std::string> titles;
  std::map<std::string, std::string> body;
  for (const report::Section& s : rep->Sections) {
    titles.push_back(s.Title);
    body[s.Title] = s.Body;
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Summary", "Node identity", "Unproven (71 spots)",
                                              "Not checked (31 spots)", "Image or spur spots (0)",
                                              "Spot fields (heard spots)", "Data used", "Limits",
                                              "Node feed entry"}));

  // Every time shown follows from where the network put the day's end.
  const std::string& not_checked = body["Not checked (31 spots)"];
  ASSERT_GT(not_checked.size(), 200u);
  const size_t first = not_checked.find("\n| ", not_checked.find("| --- |")) + 3;
  const Time end = rowTime(not_checked.substr(first, 20)) + 45min + 20s;
  const auto at = [&](Duration before_end) { return rowText(end - before_end); };
  const std::string cap_b = hm(end - 45min - 20s) + "Z";
  const std::string cap_c = hm(end - 34min - 30s) + "Z";
  const std::string head =
      "| First | Band | kHz | Call | Spots | Likely real call | Why |\n"
      "| --- | --- | --- | --- | --- | --- | --- |\n";
  EXPECT_EQ(not_checked, head + "| " + at(45min + 20s) +
                             " | 40m | 7030.0 | K2BBB | 30 |  | lookup capped at 100 "
                             "spots, reached back only to " +
                             cap_b +
                             " |\n"
                             "| " +
                             at(50min) +
                             " | 20m | 14040.1 | K2CCC | 1 |  | lookup capped at 100 spots, "
                             "reached back only to " +
                             cap_c + " |");
  const std::string why = "not confirmed; the lookup can't search for similar calls";
  EXPECT_EQ(body["Unproven (71 spots)"],
            head + "| " + at(35min + 20s) + " | 40m | 7030.0 | K2BBB | 70 |  | " + why + " |\n" +
                "| " + at(55min) + " | 20m | 14025.0 | K2AAA | 1 |  | " + why + " |");

  EXPECT_EQ(rep->Headline, "75 spots: 5.3% confirmed, 94.7% not confirmed");
  EXPECT_EQ(rep->Verdict, rep->Headline);
  ASSERT_EQ(rep->Figures.size(), 3u);
  const std::vector<std::vector<std::string>> figures = {
      {"Total emitted", "75 spots", "3 calls"},
      {"Confirmed", "4 (5.3%)", "2 calls (66.7%)"},
      {"Not confirmed", "71 (94.7%)", "1 call (33.3%)"}};
  for (size_t i = 0; i < figures.size(); ++i) {
    EXPECT_EQ((std::vector<std::string>{rep->Figures[i].Label, rep->Figures[i].Value,
                                        rep->Figures[i].Sub}),
              figures[i]);
  }
  ASSERT_EQ(rep->Lines.size(), 1u);
  EXPECT_EQ(rep->Lines[0].Label, "Frequency");
  EXPECT_EQ(rep->Lines[0].Goto, "Spot fields (heard spots)");

  EXPECT_EQ(
      body["Summary"],
      "75 CQ spots (3 calls), CW, " + window +
          " UTC, bands 20m, 40m. A spot is confirmed when "
          "another skimmer spotted the same call within 1 kHz and 10 minutes, and not confirmed "
          "when none did. The unique spots, by what was spotted there:\n\n"
          "| Unique spots | Spots | Calls |\n| --- | --- | --- |\n"
          "| Busted call: other skimmers spotted a similar call there (listed below) | 0 | 0 |\n"
          "| Nothing was spotted there (unproven, listed below) | 71 | 1 |\n"
          "| Not checked (lookup cap; left out) | 31 | |");
  EXPECT_EQ(
      body["Limits"],
      "- **Reduced check (Kestrel spot lookup):** at most 100 spots per query, so no bust "
      "search, image spots or nearby nodes.\n"
      "- 40m: the station's spots were capped at 100; only back to " +
          cap_b +
          "\n"
          "- S1AA isn't compared: the lookup's 100-spot cap would make the comparison uneven\n"
          "- Spots are confirmed when another node on Kestrel reports the same call within 10 "
          "minutes and 1 kHz of the reported spot. The station's own nodes (the same base call) "
          "don't count, except the named reference.\n"
          "- Unique spots mix stations only this node heard, callers spotted as CQ and misreads. "
          "A busted call is a lead, not proof: the similar call can be another real station.\n"
          "- Frequency skew, repeats, images, SNR, speed and timing are reported with no "
          "pass/fail bar.");
  EXPECT_EQ(body["Data used"],
            "| UTC day | From | To | Source | Gaps |\n"
            "| --- | --- | --- | --- | --- |\n| " +
                FormatDate(from) + " | " + hm(from) + " | " +
                (now == DayOf(now) ? "24:00" : hm(now)) + " | no data | none |");
  // Two spot queries for the node (the first refused for its token), one
  // per band, one per spotted form.
  ASSERT_EQ(rep->Sources.size(), 2u);
  EXPECT_EQ(rep->Sources[1],
            "Kestrel spot lookup " + web + "/spots.php: 17 queries, at most 100 spots each");

  Result<pyfmt::Value> data = pyfmt::Parse(rep->Data);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->Get("spot_n").Text(""), "75");
  EXPECT_EQ(data->Get("spots_unchecked").Text(""), "31");
  EXPECT_EQ(data->Get("reference_node").Text(""), "S1AA");
  EXPECT_EQ(pyfmt::Dumps(data->Get("peers"), -1), "[]");

  // The forms asked for, in order, each with the token learnt at the start.
  std::vector<std::string> forms;
  std::string log = ReadAll(home_ / "sim.jsonl");
  size_t start = 0;
  int spot_queries = 0;
  for (size_t nl = log.find('\n'); nl != std::string::npos;
       start = nl + 1, nl = log.find('\n', start)) {
    Result<pyfmt::Value> entry = pyfmt::Parse(log.substr(start, nl - start));
    ASSERT_TRUE(entry);
    const pyfmt::Value& q = entry->Get("query");
    if (entry->Get("path").Text("") != "/spots.php" || q.Get("meta").Exists()) continue;
    EXPECT_EQ(q.Get("h").Exists(), spot_queries++ > 0);
    if (q.Get("cdx").Exists()) forms.push_back(q.Get("cdx").Text(""));
  }
  EXPECT_EQ(spot_queries, 17);
  EXPECT_EQ(forms, (std::vector<std::string>{"K2AAA", "K2AAA/P", "K2BBB", "K2CCC"}));
}

// Lookup failures end the test with their message, and nothing is written.
TEST_F(LookupQualityTest, LookupFailuresWriteNothing) {
  HttpServer site;
  std::string spots_body;
  int spots_status = 200;
  site.Serve("/spots.php", [&](const HttpRequest& req) {
    HttpResponse res;
    if (req.Target.find("meta=1") != std::string::npos) {
      res.Body = R"({"bands": [{"code": 6, "meters": 20}]})";
    } else {
      res.Status = spots_status;
      res.Body = spots_body;
    }
    return res;
  });
  struct Case {
    std::string name;
    std::string web;
    int status;
    std::string body;
    std::string err;  // what standard error ends with
  };
  const Case cases[] = {
      {"refused twice", site.URL(), 200, R"({"error": "client version outdated", "ver_h": "t9"})",
       R"(error: Kestrel lookup failed: {"error": "client version outdated", "ver_h": "t9"})"
       "\n"},
      {"an error status without JSON", site.URL(), 502, "<html>Bad gateway</html>",
       "error: HTTP Error 502\n"},
      {"no site", "http://127.0.0.1:1", 200, "",
       "error: nothing answers at 127.0.0.1 port 1 (the connection was refused). Check that this "
       "machine is online, the server addresses in ~/.config/kestrel-dude-vazadevori/config.json "
       "(archive_server, web_server) and any proxy (https_proxy).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spots_status = c.status;
    spots_body = c.body;
    const Ran r = quality(c.web, {kNode, "--last", "3h", "--feed", (home_ / "feed.json").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_GE(r.err.size(), c.err.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err);
    // Before the error, a note names the lookup's address with the same cause.
    const size_t error = r.err.rfind("\nerror: ");
    ASSERT_NE(error, std::string::npos) << r.err;
    std::string cause = r.err.substr(error + 8);
    // A network failure's error adds what to do; its note gives the cause alone.
    if (const size_t advice = cause.find(". Check that this machine is online");
        advice != std::string::npos) {
      cause = cause.substr(0, advice) + "\n";
    }
    const std::string noted = "\nnote: Kestrel spot lookup " + c.web + "/spots.php: " + cause;
    EXPECT_EQ(r.err.substr(error + 1 - noted.size(), noted.size()), noted) << r.err;
    EXPECT_TRUE(r.err.starts_with("Reading Kestrel's node feed\nnote: this machine's recording"))
        << r.err;
    EXPECT_TRUE(written().empty());
  }
}

}  // namespace
}  // namespace kdv
