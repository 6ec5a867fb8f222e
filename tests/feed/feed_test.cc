/*
 * Checks how the node feed is downloaded, read back from disk and queried. Tests that download use
 * a fixture which puts a local HTTP server behind Server, so they first register an answer for
 * kPath and then call fetch; the others hand text to Load, Parse or pyfmt::Parse. The sample kFeed
 * is shared by several tests, and its odd entries decide the counts and lookups they expect.
 * Failures travel as Result values, which are checked before the entries are touched.
 */
#include "feed/feed.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "paths/paths.h"
#include "support/http_server.h"
#include "support/replace.h"
#include "support/temp_dir.h"

namespace kdv::feed {
namespace {

using testing::HttpResponse;
using testing::HttpServer;
using testing::ReadAll;
using testing::Replace;
using testing::Reply;
using testing::TempDir;

// Four entries, of which one is a bare string and one has a number as its call. The readers must
// keep both, so a size of 4 shows that nothing was dropped on the way in.
constexpr char kFeed[] = R"([{"call": "K1ABC/5", "grid": "FN42", "sk_opt": "Normal<br> CQ only",)"
                         R"( "band": [["CW", "20m", "14000~14070"], ["CW", "40m", "7000-7040"]]},)"
                         R"( {"call": 12345, "grid": "JO62"}, "stray", {"call": "dl1xyz"}])";

// Points the feed at a local server for the length of a test.
class FeedFetchTest : public ::testing::Test {
 protected:
  HttpServer server_;
  TempDir dir_;

 private:
  // The lambda reads server_ through this, so this member stands after server_: members are
  // destroyed in reverse order, and the replacement goes before the server it asks for its URL.
  Replace<std::function<std::string()>> server_url_{Server, [this] { return server_.URL(); }};
};

TEST_F(FeedFetchTest, ParsesAndSavesTheBodyByteForByte) {
  server_.Serve(std::string(kPath), Reply(kFeed));
  // The test makes neither "raw" nor "deeper", so fetch has to create the missing folders itself.
  std::string save = (dir_ / "raw" / "deeper" / "feed-20261214T080730Z.json").string();
  Result<std::vector<pyfmt::Value>> entries = fetch(save);
  ASSERT_TRUE(entries) << entries.error().Message;
  EXPECT_EQ(entries->size(), 4u);
  EXPECT_EQ(ReadAll(save), kFeed);
  std::vector<testing::HttpRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The path is spelled out instead of using kPath, so a changed constant fails here.
  EXPECT_EQ(requests[0].Target, "/nodes/detail_json.php");
  EXPECT_EQ(requests[0].Header("User-Agent"), paths::UserAgent());
}

TEST_F(FeedFetchTest, NoSavePathSavesNothing) {
  server_.Serve(std::string(kPath), Reply("[]"));
  Result<std::vector<pyfmt::Value>> entries = fetch("");
  ASSERT_TRUE(entries) << entries.error().Message;
  EXPECT_TRUE(entries->empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(FeedFetchTest, ErrorsComeBackAndNothingIsSaved) {
  struct Case {
    std::string name;
    HttpResponse response;
    std::string want;
  };
  const Case cases[] = {
      {"HTTP status", Reply("busy", 503), "HTTP Error 503"},
      {"an object, not a list", Reply(R"({"call": "K1ABC"})"), "the node feed is not a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Serve(std::string(kPath), c.response);
    std::string save = (dir_ / "feed.json").string();
    Result<std::vector<pyfmt::Value>> entries = fetch(save);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().Message, c.want);
    // The second case is valid JSON with status 200, so the list check has to come before anything
    // is written.
    EXPECT_FALSE(std::filesystem::exists(save));
  }
  // Bad JSON fails with the reader's error.
  server_.Serve(std::string(kPath), Reply("[1,"));
  EXPECT_FALSE(fetch(""));
}

TEST_F(FeedFetchTest, UnwritableSavePathFailsTheFetch) {
  server_.Serve(std::string(kPath), Reply(kFeed));
  // A plain file named "raw" keeps the folder of that name from being made. The answer itself is
  // good, so the error can come from saving alone.
  dir_.Write("raw", "a file where the folder should be");
  Result<std::vector<pyfmt::Value>> entries = fetch((dir_ / "raw" / "feed.json").string());
  ASSERT_FALSE(entries);
  EXPECT_NE(entries.error().Message.find("raw"), std::string::npos) << entries.error().Message;
}

TEST(FeedLoadTest, ReadsASavedFeedOrFails) {
  TempDir dir;
  Result<std::vector<pyfmt::Value>> entries = Load(dir.Write("feed.json", kFeed).string());
  ASSERT_TRUE(entries) << entries.error().Message;
  EXPECT_EQ(entries->size(), 4u);

  Result<std::vector<pyfmt::Value>> missing = Load((dir / "none.json").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message,
            "open " + (dir / "none.json").string() + ": No such file or directory");

  Result<std::vector<pyfmt::Value>> object = Load(dir.Write("obj.json", "{}").string());
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().Message, "the node feed is not a list");
}

// A feed file past the limit (a device that never ends, a feed of millions
// of entries) is refused before it fills memory; so is such an answer.
TEST(FeedLoadTest, AFeedPastTheLimitIsRefused) {
  TempDir dir;
  // The text is valid JSON of kMaxBytes + 2 bytes, so its size is the one reason to refuse it.
  // /dev/zero has no end, so the limit must hold while reading.
  const std::string big = dir.Write("big.json", "[" + std::string(kMaxBytes, ' ') + "]").string();
  const std::string want = ": the node feed is larger than 32 MiB";
  for (const std::string& path : {big, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    Result<std::vector<pyfmt::Value>> entries = Load(path);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().Message, path + want);
  }
  // Just within the limit it reads.
  Result<std::vector<pyfmt::Value>> fits =
      Load(dir.Write("fits.json", "[" + std::string(kMaxBytes - 2, ' ') + "]").string());
  // Two brackets and kMaxBytes - 2 blanks make exactly kMaxBytes, so the limit itself is still
  // allowed.
  ASSERT_TRUE(fits) << fits.error().Message;
}

// Within the byte limit, a feed of millions of tiny entries would still grow a
// hundredfold in memory: past its count of values it is refused.
TEST(FeedLoadTest, AFeedOfTooManyValuesIsRefused) {
  TempDir dir;
  std::string entries = "[";
  // The loop writes kMaxValues empty objects and the closing text adds one more. At three bytes
  // each, 400000 of them take about 1.2 MB, far below the byte limit, so the count is what refuses
  // them.
  for (size_t i = 0; i < kMaxValues; ++i) entries += "{},";
  const std::string path = dir.Write("many.json", entries + "{}]").string();
  Result<std::vector<pyfmt::Value>> read = Load(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message, "JSON holds more than 400000 values");
}

TEST_F(FeedFetchTest, AnAnswerPastTheLimitFails) {
  server_.Serve(std::string(kPath), Reply("[" + std::string(kMaxBytes, ' ') + "]"));
  Result<std::vector<pyfmt::Value>> entries = fetch("");
  ASSERT_FALSE(entries);
  EXPECT_TRUE(entries.error().Message.ends_with(": the answer is larger than 32 MiB"))
      << entries.error().Message;
}

TEST(FeedFindTest, MatchesCallsInAnyCase) {
  Result<std::vector<pyfmt::Value>> entries = Parse(kFeed);
  ASSERT_TRUE(entries);
  struct Case {
    std::string spotter;
    std::string want_call;  // the found entry's "call"; empty: none found
  };
  // The whole call is compared: "K1ABC" doesn't find "K1ABC/5". The numeric call 12345 is matched
  // by its text, and the bare string "stray" is passed over because it has no call.
  const Case cases[] = {
      {"k1abc/5", "K1ABC/5"}, {"K1ABC/5", "K1ABC/5"}, {"12345", "12345"},
      {"DL1XYZ", "dl1xyz"},   {"K1ABC", ""},          {"stray", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spotter);
    const pyfmt::Value* entry = Find(*entries, c.spotter);
    EXPECT_EQ(entry == nullptr ? "" : entry->Get("call").Text(""), c.want_call);
  }
}

TEST(FeedOptionsTest, SplitsAtLineBreaks) {
  struct Case {
    std::string entry, validation, spot;
  };
  // The first part becomes the validation and the second the spot option, both trimmed; " a <br> b
  // <br> c" loses its "c". A null reads as the text "None", while a missing key reads as empty.
  const Case cases[] = {
      {R"({"sk_opt": "Normal<br> CQ only"})", "Normal", "CQ only"},
      {R"({"sk_opt": "Strict"})", "Strict", ""},
      {R"({"sk_opt": " a <br> b <br> c"})", "a", "b"},
      {R"({"sk_opt": "<br>x"})", "", "x"},
      {R"({"sk_opt": ""})", "", ""},
      {R"({"sk_opt": null})", "None", ""},
      {R"({})", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Result<pyfmt::Value> entry = pyfmt::Parse(c.entry);
    ASSERT_TRUE(entry);
    Setting s = Options(*entry);
    EXPECT_EQ(s.Validation, c.validation);
    EXPECT_EQ(s.SpotOption, c.spot);
  }
}

TEST(FeedBandsTest, ReadsWellFormedItemsInOrder) {
  struct Case {
    std::string entry;
    std::vector<std::string> want;  // "mode band lo hi"
  };
  // An item needs exactly three elements and a range of two numbers around "~". In the second case
  // that leaves two of eight: the RTTY item, whose blanks are trimmed, and the last one. Bands
  // given as an object are read in written order, "b" before "a".
  const Case cases[] = {
      {R"({"band": [["CW", "20m", "14000~14070"]]})", {"CW 20m 14000 14070"}},
      {R"({"band": [["CW", "20m"], ["CW", "40m", "7000-7040"], ["CW", "30m", "x~10140"],)"
       R"( ["CW", "17m", "18068~"], "CW", ["RTTY", "20m", " 14080.5 ~ 14099 "],)"
       R"( ["CW", "20m", "14000~14070", "extra"], ["CW", "20m", "14000~14050"]]})",
       {"RTTY 20m 14080.5 14099", "CW 20m 14000 14050"}},
      {R"({"band": {"b": ["CW", "80m", "3500~3570"], "a": ["CW", "160m", "1800~1840"]}})",
       {"CW 80m 3500 3570", "CW 160m 1800 1840"}},
      {R"({"band": []})", {}},
      {R"({"band": "CW 20m"})", {}},
      {R"({"band": null})", {}},
      {R"({})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Result<pyfmt::Value> entry = pyfmt::Parse(c.entry);
    ASSERT_TRUE(entry);
    std::vector<std::string> got;
    for (const Band& b : Bands(*entry)) {
      got.push_back(b.Mode + " " + b.Band + " " + pyfmt::G(b.Lo) + " " + pyfmt::G(b.Hi));
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(FeedStampTest, TheCurrentTimeAsAStamp) {
  Time (*saved)() = Now;
  // Now is a plain function pointer, so the lambda can't capture anything. The last nanosecond of
  // second 30 shows that the stamp cuts fractions off instead of rounding up to 31.
  Now = [] { return FromCivil(2026, 12, 14, 8, 7, 30, 999999999); };
  std::string stamp = Stamp();
  // Now is shared by the whole program, so it is put back before later tests read the clock.
  Now = saved;
  EXPECT_EQ(stamp, "20261214T080730Z");
}

}  // namespace
}  // namespace kdv::feed
