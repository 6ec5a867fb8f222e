/*
 * Drives the lookup client against a local HTTP server under a fake clock, and checks the requests
 * it sends, the pace it keeps and what it makes of each answer. The fixture replaces Server, Sleep
 * and Now, so time passes only when a test or a Sleep moves it. Spot queries are refused until
 * they carry the token, which makes the first Query of a new client cost two requests. Tests
 * choose the answer that follows by setting spots_ and spots_status_ before they call Query, then
 * compare the result with what the server recorded.
 */
#include "lookup/lookup.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "paths/paths.h"
#include "support/http_server.h"
#include "support/replace.h"

namespace kdv::lookup {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;
using testing::QueryOf;
using testing::Replace;
using testing::Reply;

// Codes and meters come as numbers and as texts, and 20 m has two codes. Its name is listed once,
// at its first place; a query for it sends the later code, 7, while a row with code 6 still reads
// as 20m.
constexpr char kBands[] = R"({"bands": [{"code": 1, "meters": 160}, {"code": 6, "meters": 20},)"
                          R"( {"code": "9", "meters": "40"}, {"code": 7, "meters": 20}]})";

// The fake clock the client paces by: Sleep moves it on.
Time fake_now;
// Now is replaced through a plain function pointer, which a lambda with captures cannot become, so
// the clock lives outside the fixture.
Time fakeNow() { return fake_now; }

// A lookup site on 127.0.0.1 that asks for a version token, and a client
// pointed at it with a fake clock.
class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock outlives each test, so it is set again here; otherwise a test would start where
    // the last one left it.
    fake_now = FromCivil(2026, 12, 14, 8, 0, 0);
    server_.Serve(std::string(kPath), [this](const HttpRequest& r) { return answer(r); });
  }

  // Tests set spots_ and read sent_ without taking mu_, and do so only between queries. Keep it
  // that way: a change made during a Query would race with this handler.
  HttpResponse answer(const HttpRequest& r) {
    std::map<std::string, std::string> q = QueryOf(r.Target);
    std::lock_guard lock(mu_);
    // The band list needs no token and leaves no time in sent_, so it takes no part in the pacing
    // checks.
    if (q["meta"] == "1") {
      return Reply(kBands);
    }
    // Noted before the token is looked at, so that a refused query counts toward the pace too.
    sent_.push_back(fake_now);
    if (!q.contains("h") || q["h"] != "tok1") {
      // The refusal itself hands out the token, in ver_h; the client has to repeat the query with
      // it as h.
      return Reply(R"({"error": "client version outdated", "ver_h": "tok1"})");
    }
    return Reply(spots_, spots_status_);
  }

  // The spot queries the server saw (the band list left out).
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const HttpRequest& r : server_.Requests()) {
      if (r.Target.find("meta=1") == std::string::npos) {
        out.push_back(r.Target);
      }
    }
    return out;
  }

  Lookup client() {
    Result<Lookup> l = New();
    // ASSERT_TRUE returns without a value and so cannot stand in a function that returns a Lookup.
    EXPECT_TRUE(l) << l.error().Message;
    return std::move(*l);
  }

  HttpServer server_;
  std::mutex mu_;
  std::string spots_ = R"({"spots": []})";
  int spots_status_ = 200;
  std::vector<Time> sent_;
  std::vector<Duration> slept_;

 private:
  // Members are built in this order and destroyed in reverse, so the replacements that use server_
  // and slept_ come after them and go first. They are in place before SetUp and before a test
  // calls New.
  Replace<std::function<std::string()>> server_url_{Server, [this] { return server_.URL(); }};
  Replace<std::function<void(Duration)>> sleep_{Sleep, [this](Duration d) {
                                                  slept_.push_back(d);
                                                  // Without this step the client would seem to send at
                                                  // the same moment again, and the gaps in sent_ would
                                                  // not show its waits.
                                                  fake_now += d;
                                                }};
  Replace<Time (*)()> now_{Now, fakeNow};
};

TEST_F(LookupTest, BandListInTheServersOrder) {
  Lookup l = client();
  // Four entries give three names, since the second 20 m adds none. The last entry, all in texts,
  // still gives 40m.
  EXPECT_EQ(l.BandCodes(), (std::vector<std::string>{"160m", "20m", "40m"}));
  EXPECT_TRUE(l.HasBand("20m"));
  EXPECT_TRUE(l.HasBand("40m"));
  EXPECT_FALSE(l.HasBand("2m"));
  EXPECT_FALSE(l.HasBand("20"));
  // Fetching the band list is a request but not a query, so the count starts at 0.
  EXPECT_EQ(l.QueryCount(), 0);
  std::vector<HttpRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Target, "/spots.php?meta=1");
  EXPECT_EQ(requests[0].Header("User-Agent"), paths::UserAgent());
}

// Three calls make four requests: the first is refused and repeated, the other two send the token
// from the start. Calls go out in capitals, and the slash in K1ABC/5 as %2F.
TEST_F(LookupTest, LearnsTheTokenOnceAndSendsItAfter) {
  Lookup l = client();
  Result<Answer> first = l.Query(3600, "k1abc/5", "dl1abc", "20m", 1);
  ASSERT_TRUE(first) << first.error().Message;
  EXPECT_EQ(l.QueryCount(), 2);
  Result<Answer> second = l.Query(600, "", "w1aw", "2m", 1);
  ASSERT_TRUE(second) << second.error().Message;
  EXPECT_EQ(l.QueryCount(), 3);
  Result<Answer> third = l.Query(60, "K1ABC", "", "", 11);
  ASSERT_TRUE(third) << third.error().Message;
  EXPECT_EQ(l.QueryCount(), 4);
  // Keys in ascending order; the band's code, empty for a band not listed
  // (the later of 20m's two codes); no band key without a band.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/spots.php?b=7&cde=K1ABC%2F5&cdx=DL1ABC&m=1&ma=3600&r=100&s=0",
                           "/spots.php?b=7&cde=K1ABC%2F5&cdx=DL1ABC&h=tok1&m=1&ma=3600&r=100&s=0",
                           "/spots.php?b=&cdx=W1AW&h=tok1&m=1&ma=600&r=100&s=0",
                           "/spots.php?cde=K1ABC&h=tok1&m=11&ma=60&r=100&s=0",
                       }));
}

TEST_F(LookupTest, PacesQueriesToOneASecond) {
  Lookup l = client();
  ASSERT_TRUE(l.Query(3600, "K1ABC", "", "", 1));  // sent, refused, repeated
  fake_now += std::chrono::milliseconds(300);
  ASSERT_TRUE(l.Query(3600, "K1ABC", "", "", 1));
  fake_now += std::chrono::seconds(5);
  ASSERT_TRUE(l.Query(3600, "K1ABC", "", "", 1));
  // Traced from 0 s: the first query is refused at once, the client sleeps 1 s and repeats it at 1
  // s. With 300 ms gone it sleeps the other 700 ms and sends at 2 s. Five seconds later nothing is
  // left to wait, and no sleep of zero is recorded. The band list fetched just before causes no
  // wait either.
  EXPECT_EQ(slept_,
            (std::vector<Duration>{std::chrono::seconds(1), std::chrono::milliseconds(700)}));
  ASSERT_EQ(sent_.size(), 4u);
  for (size_t i = 1; i < sent_.size(); ++i) {
    EXPECT_GE(sent_[i] - sent_[i - 1], kPace) << "query " << i;
  }
}

TEST_F(LookupTest, AClockSetBackWaitsAtMostASecond) {
  Lookup l = client();
  ASSERT_TRUE(l.Query(3600, "K1ABC", "", "", 1));
  // Drops the one second slept before the repeat with the token, leaving only the wait after the
  // clock change.
  slept_.clear();
  fake_now -= std::chrono::hours(1);
  ASSERT_TRUE(l.Query(3600, "K1ABC", "", "", 1));
  // The last query went out an hour and a second after the start of the rewound hour, so waiting
  // for the clock to catch up would take 3601 s. The wait is held to kPace instead.
  EXPECT_EQ(slept_, (std::vector<Duration>{kPace}));
}

// Builds an answer of n rows, each stamped one second after the one before. The extra text goes in
// right after the last row, so it must bring its own leading comma. By position a row holds
// spotter, kHz, call, dB, WPM, two values that are not checked, band code, kind, mode and Unix
// time.
std::string rows(int n, const std::string& extra = "") {
  std::string body = R"({"spots": [)";
  for (int i = 0; i < n; ++i) {
    body += (i ? ", " : "") + std::string(R"(["K1ABC", "14025.0", "W1AW", 10, 22, "NA", "W",)") +
            R"( 6, 1, 1, )" + std::to_string(1765699200 + i) + "]";
  }
  return body + extra + "]}";
}

// An answer with as many spots as the network sends at most may have been cut short, so 100 is not
// complete while 99 is. The short row holds two values, is skipped and does not count toward the
// hundred.
TEST_F(LookupTest, CompleteUnlessTheAnswerHeldAHundredSpots) {
  struct Case {
    std::string name, body;
    size_t spots;
    bool complete;
  };
  const Case cases[] = {
      {"100 rows", rows(100), 100, false},
      {"99 rows", rows(99), 99, true},
      // The network sends at most 100: rows past them are not read.
      {"10000 rows", rows(10000), 100, false},
      {"99 readable rows and one short", rows(99, R"(, ["K1ABC", "14025.0"])"), 99, true},
      {"no rows", R"({"spots": []})", 0, true},
      {"no spots key", R"({})", 0, true},
  };
  // One client serves all cases, so only the first pays for the refusal; the later ones get spots_
  // at once.
  Lookup l = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spots_ = c.body;
    Result<Answer> a = l.Query(3600, "K1ABC", "", "", 1);
    ASSERT_TRUE(a) << a.error().Message;
    EXPECT_EQ(a->Spots.size(), c.spots);
    EXPECT_EQ(a->Complete, c.complete);
  }
}

// The server may answer a spotter's query with rows of other spotters: they
// are no spots of the one asked for, and are counted apart.
TEST_F(LookupTest, RowsOfAnotherSpotterAreLeftOutAndCounted) {
  auto row = [](const char* spotter, int i) {
    return std::string("[\"") + spotter + R"(", "14025.0", "W1AW", 10, 22, "NA", "W", 6, 1, 1, )" +
           std::to_string(1765699200 + i) + "]";
  };
  spots_ = R"({"spots": [)" + row("P1AA", 0) + ", " + row("k1abc", 1) + ", " + row("P1AA", 2) +
           ", " + row("K1ABC-1", 3) + ", " + row("K1ABC", 4) + "]}";
  Lookup l = client();
  Result<Answer> a = l.Query(3600, "k1abc", "", "", 1);
  ASSERT_TRUE(a) << a.error().Message;
  EXPECT_EQ(a->Spots.size(), 2u);
  for (const spots::Spot* s : a->Spots) EXPECT_EQ(s->Spotter.str(), "K1ABC");
  // Of the five rows, k1abc and K1ABC match the spotter once case is set aside. The two of P1AA
  // and the one of K1ABC-1 are the 3 others: the whole call has to match, so a suffix makes
  // another spotter.
  EXPECT_EQ(a->Others, 3u);
  EXPECT_TRUE(a->Complete);
  // A query by call alone keeps every spotter's rows.
  a = l.Query(3600, "", "W1AW", "", 1);
  ASSERT_TRUE(a) << a.error().Message;
  EXPECT_EQ(a->Spots.size(), 5u);
  EXPECT_EQ(a->Others, 0u);
}

// Puts a spot into one line of text, so that a case can state all its fields at once. A number
// that is not OK shows as "-". The continent is added only when set, so a row whose "NA" began to
// be read as one would fail its case.
std::string describe(const spots::Spot& s) {
  std::string out = s.Spotter.str() + " " + pyfmt::Repr(s.Khz) + " " + s.Dx.str() +
                    " db=" + (s.DB.OK ? std::to_string(s.DB.V) : "-") +
                    " wpm=" + (s.WPM.OK ? std::to_string(s.WPM.V) : "-") + " band=" + s.Band.str() +
                    " kind=" + s.Kind.str() + " mode=" + s.Mode.str() + " " + FormatDateTime(s.T);
  return s.DeCont.empty() ? out : out + " cont=" + s.DeCont.str();
}

// An answer of more than a few MiB is no lookup answer: it is given up
// before it fills memory.
TEST_F(LookupTest, AnAnswerPastTheLimitFails) {
  Lookup l = client();
  // The padding alone is kMaxBytes long, so the text around it takes the answer over the limit. It
  // is valid JSON with an empty spot list, which leaves its size as the only reason to fail.
  spots_ = R"({"spots": [], "pad": ")" + std::string(kMaxBytes, 'x') + R"("})";
  Result<Answer> a = l.Query(3600, "K1ABC", "", "", 1);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().Message.ends_with(": the answer is larger than 4 MiB"))
      << a.error().Message;
}

TEST_F(LookupTest, AnAnswerOfTooManyValuesFails) {
  Lookup l = client();
  std::string zeros;
  // kMaxValues zeros and the closing one below make one value more than the limit, before the
  // lists themselves are counted.
  for (size_t i = 0; i < kMaxValues; ++i) zeros += "0,";
  spots_ = R"({"spots": [], "pad": [)" + zeros + "0]}";
  // Keeps the two limits apart: at two bytes a zero the body is about 400 kB, well under 4 MiB, so
  // the error must come from the count.
  ASSERT_LT(spots_.size(), kMaxBytes);
  Result<Answer> a = l.Query(3600, "K1ABC", "", "", 1);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Message, "JSON holds more than 200000 values");
}

TEST_F(LookupTest, ReadsRowsByPosition) {
  struct Case {
    std::string row;
    std::string want;  // empty: skipped
  };
  // Numbers may come as texts, and a fraction of a second is dropped. A bad dB or WPM, or a WPM of
  // 0, only blanks that field, and a band code not listed leaves the band empty. The band follows
  // the code, not the frequency: 14025.1 with code 1 is 160m. Unknown kinds and modes keep their
  // number as text. A row without a usable frequency or time is skipped, and values past the
  // eleventh are ignored. An object is read like a list, by the order of its values.
  const Case cases[] = {
      {R"(["k1abc", "14025.1", "w1aw/p", 12, 25, "NA", "W", 6, 1, 1, 1765699200])",
       "K1ABC 14025.1 W1AW/P db=12 wpm=25 band=20m kind=CQ mode=CW 2025-12-14 08:00:00"},
      {R"(["K1ABC", 14025.1, "W1AW", null, 0, "", "", 1, 3, 34, "1765699200.9"])",
       "K1ABC 14025.1 W1AW db=- wpm=- band=160m kind=BEACON mode=FT8 2025-12-14 08:00:00"},
      {R"(["K1ABC", "14025", "W1AW", "-3", "x", 0, 0, 9, 4, 11, 1765699201])",
       "K1ABC 14025.0 W1AW db=-3 wpm=- band=40m kind=BEACON mode=RTTY 2025-12-14 08:00:01"},
      {R"(["K1ABC", "7000", "W1AW", 1, 18, 0, 0, 99, 5, 45, 1765699200])",
       "K1ABC 7000.0 W1AW db=1 wpm=18 band= kind=NCDXF B mode=FT4 2025-12-14 08:00:00"},
      {R"(["K1ABC", "7000", "W1AW", 1, 18, 0, 0, 6, 7, 2, 1765699200])",
       "K1ABC 7000.0 W1AW db=1 wpm=18 band=20m kind=7 mode=2 2025-12-14 08:00:00"},
      {R"(["K1ABC", "7000", "W1AW", 1, 18, 0, 0, 6, "DX", "CW", 1765699200, "more"])",
       "K1ABC 7000.0 W1AW db=1 wpm=18 band=20m kind=DX mode=CW 2025-12-14 08:00:00"},
      {R"(["K1ABC", "7000", "W1AW", 1, 18, 0, 0, 6, 2, 1])", ""},
      {R"(["K1ABC", "7,000", "W1AW", 1, 18, 0, 0, 6, 2, 1, 1765699200])", ""},
      {R"(["K1ABC", "7000", "W1AW", 1, 18, 0, 0, 6, 2, 1, "noon"])", ""},
      {R"(["K1ABC", "7000", "W1AW", 1, 18, 0, 0, 6, 2, 1, 1e300])", ""},
      {R"("K1ABC 7000 W1AW")", ""},
      {R"({"a": "K1ABC", "b": "3500", "c": "W1AW", "d": 5, "e": 30, "f": 0, "g": 0,)"
       R"( "h": 6, "i": 2, "j": 1, "k": 1765699200})",
       "K1ABC 3500.0 W1AW db=5 wpm=30 band=20m kind=DX mode=CW 2025-12-14 08:00:00"},
  };
  Lookup l = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    spots_ = R"({"spots": [)" + c.row + "]}";
    Result<Answer> a = l.Query(3600, "K1ABC", "", "", 1);
    ASSERT_TRUE(a) << a.error().Message;
    // A row that cannot be read costs only itself: the query still succeeds, with no spots.
    if (c.want.empty()) {
      EXPECT_TRUE(a->Spots.empty());
    } else {
      ASSERT_EQ(a->Spots.size(), 1u);
      EXPECT_EQ(describe(*a->Spots[0]), c.want);
    }
  }
}

TEST_F(LookupTest, SpotsAsAnObjectKeepKeyOrder) {
  // The keys run z then a, and the second row is 100 seconds older, so sorting by key or by rising
  // time would put B1B first.
  spots_ = R"({"spots": {"z": ["A1A", "7000", "W1AW", 1, 18, 0, 0, 6, 2, 1, 1765699200],)"
           R"( "a": ["B1B", "7001", "W1AW", 1, 18, 0, 0, 6, 2, 1, 1765699100]}})";
  Lookup l = client();
  Result<Answer> a = l.Query(3600, "", "W1AW", "", 1);
  ASSERT_TRUE(a) << a.error().Message;
  ASSERT_EQ(a->Spots.size(), 2u);
  EXPECT_EQ(a->Spots[0]->Spotter, "A1A");
  EXPECT_EQ(a->Spots[1]->Spotter, "B1B");
}

TEST_F(LookupTest, Errors) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string want;
  };
  // In the first case the fixture refuses with tok1 and the repeat gets this body, a second
  // refusal; the client gives up and does not try tok2. In the second, 2.50 comes back as 2.5: the
  // message is written from the parsed values, not copied from the body.
  const Case cases[] = {
      {"refused twice", 200, R"({"error": "still outdated", "ver_h": "tok2"})",
       R"(Kestrel lookup failed: {"error": "still outdated", "ver_h": "tok2"})"},
      {"JSON under an error status is the answer", 500, R"({"error": "bad query", "n": [1, 2.50]})",
       R"(Kestrel lookup failed: {"error": "bad query", "n": [1, 2.5]})"},
      {"an error status without JSON", 502, "<html>Bad gateway</html>", "HTTP Error 502"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case, so that no token learned in one reaches the next.
    Lookup l = client();
    spots_ = c.body;
    spots_status_ = c.status;
    Result<Answer> a = l.Query(3600, "K1ABC", "", "", 1);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().Message, c.want);
  }
}

TEST_F(LookupTest, AnswerThatIsNotJSONFails) {
  Lookup l = client();
  spots_ = "<html>maintenance</html>";
  Result<Answer> a = l.Query(3600, "K1ABC", "", "", 1);
  ASSERT_FALSE(a);
  // The status is 200 here, so the failure comes from reading the body. Only the kind is fixed;
  // the message just has to say something.
  EXPECT_EQ(a.error().kind, Error::Kind::kOther);
  EXPECT_FALSE(a.error().Message.empty());
}

TEST(LookupNewTest, FailsWithTheRequestsError) {
  std::function<std::string()> saved = Server;
  std::string url;
  {
    // Its port was in use a moment ago, and once the block ends nothing listens there, so a
    // request to the kept URL is refused.
    HttpServer gone;
    url = gone.URL();
  }
  // Holds url by reference, so the assignment further down points the next New() at the other
  // server.
  Server = [&] { return url; };
  Result<Lookup> refused = New();
  HttpServer broken;
  broken.Serve(std::string(kPath), Reply("not here", 404));
  url = broken.URL();
  Result<Lookup> missing = New();
  broken.Serve(std::string(kPath), Reply(R"({"other": 1})"));
  Result<Lookup> empty = New();
  // Put back before the first ASSERT, which would leave the test at once with Server still holding
  // a reference to the local url.
  Server = saved;

  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().Message.empty());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message, "HTTP Error 404");
  ASSERT_TRUE(empty) << empty.error().Message;
  // A band list without its key is no error: the client is made, with no bands.
  EXPECT_TRUE(empty->BandCodes().empty());
}

}  // namespace
}  // namespace kdv::lookup
