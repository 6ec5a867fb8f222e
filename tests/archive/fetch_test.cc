/*
 * Checks how the archive provides a day's zip file: from the cache folder when the copy there is a
 * readable zip, otherwise by download. The fixture points the archive at a temporary folder and a
 * local HTTP server. The ZipPath tests prepare the folder or a served response, call ZipPath, and
 * then look at its result, the files left in the folder or the requests the server saw. Failures
 * are told apart by their error kind as well as by their message.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "archive/archive.h"
#include "archive/cache_fixture.h"
#include "paths/paths.h"
#include "spots/csv.h"
#include "support/http_server.h"
#include "support/zip_writer.h"

namespace kdv::archive {
namespace {

using std::chrono::milliseconds;
using testing::HttpResponse;
using testing::HttpServer;

const std::string kCsv =
    "callsign,de_cont,freq,band,dx,mode,db,date,speed,tx_mode\n"
    "K1AB,NA,14025,20m,N1XX,CQ,10,2025-03-01 01:00:00,22,CW\n";

TEST(URLTest, NamesTheDayFileOnTheDataServer) {
  // Server is shared by the whole test program, and this test does not use the fixture that
  // restores it, so it is put back by hand at the end.
  auto saved = Server;
  // The slash at the end must not be doubled when the path is joined on. The time of day plays no
  // part either: 23:59:59 still names the file 20250301.
  Server = [] { return std::string("https://data.example.net/"); };
  EXPECT_EQ(URL(FromCivil(2025, 3, 1, 23, 59, 59)),
            "https://data.example.net/kestrel_history/20250301.zip");
  Server = saved;
}

using ZipPathTest = CacheTest;

TEST_F(ZipPathTest, DownloadsADayOnceAndKeepsIt) {
  const std::string zip = testing::ZipBytes({{"20250301.csv", kCsv}});
  server_.Serve(day_path_, HttpResponse{200, {}, zip, {}, {}});
  // The second round has to be answered from the folder, which is why the request count below is 1
  // and not 2.
  for (int round = 0; round < 2; ++round) {
    Result<std::string> path = ZipPath(day_);
    ASSERT_TRUE(path) << path.error().Message;
    EXPECT_EQ(*path, (Folder() / "20250301.zip").string());
    EXPECT_EQ(testing::ReadAll(*path), zip);
  }
  EXPECT_EQ(server_.Requests().size(), 1u);
  // The exact list also shows that no partial or temporary file stays beside the day's zip.
  EXPECT_EQ(Files(), std::vector<std::string>{"20250301.zip"});
}

TEST_F(ZipPathTest, AValidCachedDayNeedsNoServer) {
  std::filesystem::create_directories(Folder());
  // The entry is named x.csv, so a cached zip is accepted without its entry carrying the day's
  // name. No response is set up, because a request would already be wrong.
  ASSERT_TRUE(testing::WriteZip(Folder() / "20250301.zip", {{"x.csv", kCsv}}));
  Result<std::string> path = ZipPath(day_);
  ASSERT_TRUE(path) << path.error().Message;
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ZipPathTest, ADamagedCachedFileIsDownloadedAgain) {
  const std::string zip = testing::ZipBytes({{"20250301.csv", kCsv}});
  server_.Serve(day_path_, HttpResponse{200, {}, zip, {}, {}});
  // Three kinds of damage: no zip at all, an empty file, and a zip cut in half. The half still
  // begins like a zip, but a zip's directory stands at its end and is lost, so looking at the
  // first bytes would not be enough.
  for (const std::string& cached :
       {std::string("<html>old</html>"), std::string(), zip.substr(0, zip.size() / 2)}) {
    SCOPED_TRACE(cached.size());
    dir_.Write("cache/20250301.zip", cached);
    // Requests add up over the rounds, so each round is measured against the count before it.
    size_t before = server_.Requests().size();
    Result<std::string> path = ZipPath(day_);
    ASSERT_TRUE(path) << path.error().Message;
    EXPECT_EQ(testing::ReadAll(*path), zip);
    EXPECT_EQ(server_.Requests().size(), before + 1);
    EXPECT_EQ(Files(), std::vector<std::string>{"20250301.zip"});
  }
}

// Whatever goes wrong, the cache keeps what it had: here a damaged file that
// still does not read as a day, reported as damaged (the day was published
// once) with the download's own error.
TEST_F(ZipPathTest, AFailedDownloadLeavesTheCacheAsItWas) {
  // Stored uncompressed, since 20000 equal letters would otherwise shrink to very little and leave
  // hardly anything to cut.
  const std::string zip =
      testing::ZipBytes({{"20250301.csv", std::string(20000, 'x')}}, ZIP_CM_STORE);
  const std::string html = "<html><body>Not yet</body></html>";
  struct Case {
    std::string name;
    HttpResponse response;
    std::string want;  // the download's error
  };
  // In the last row the final field ends the body at half its size. The rest is written as size
  // minus half, not as half again, because of odd sizes: of 20101 bytes 10050 are sent and 10051
  // remain.
  const Case cases[] = {
      {"an HTML page",
       {200, {}, html, {}, {}},
       "Kestrel archive for 2025-03-01 is not available yet (" + std::to_string(html.size()) +
           " bytes)"},
      {"an empty answer",
       {200, {}, "", {}, {}},
       "Kestrel archive for 2025-03-01 is not available yet (0 bytes)"},
      {"not found", {404, {}, "no such file", {}, {}}, "HTTP Error 404"},
      {"a zip cut short",
       {200, {}, zip, {}, zip.size() / 2},
       "transfer closed with " + std::to_string(zip.size() - zip.size() / 2) +
           " bytes remaining to read"},
  };
  // Begins with the letters PK as a zip does, yet is none.
  const std::string damaged = "PK damaged";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("cache/20250301.zip", damaged);
    server_.Serve(day_path_, c.response);
    Result<std::string> path = ZipPath(day_);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().Message,
              "Kestrel archive for 2025-03-01 is damaged: " + (Folder() / "20250301.zip").string() +
                  " is not a zip file, and fetching it again failed: " + c.want);
    // The kind is kDamaged even for the 404 and the HTML page, which count as kAbsent when the
    // cache holds no file for the day.
    EXPECT_EQ(path.error().kind, Error::Kind::kDamaged);
    EXPECT_EQ(Files(), std::vector<std::string>{"20250301.zip"});
    EXPECT_EQ(testing::ReadAll(Folder() / "20250301.zip"), damaged);
  }
}

// Only the network's word that the day is not there makes it absent (not
// published yet); every other failure keeps its own kind, and the cache is
// left with no file.
TEST_F(ZipPathTest, OnlyTheNetworksWordMakesADayAbsent) {
  struct Case {
    std::string name;
    HttpResponse response;
    Error::Kind kind;
  };
  // A complete 200 answer that is no zip counts as absent, just like 404 and 410. A 403, 500 or
  // 503 says nothing about the day and stays kHTTP. The last row sends 4 of its 13 bytes, so the
  // transfer itself fails and the kind is kOther.
  const Case cases[] = {
      {"not found", {404, {}, "", {}, {}}, Error::Kind::kAbsent},
      {"gone", {410, {}, "", {}, {}}, Error::Kind::kAbsent},
      {"an HTML page", {200, {}, "<html>soon</html>", {}, {}}, Error::Kind::kAbsent},
      {"an empty answer", {200, {}, "", {}, {}}, Error::Kind::kAbsent},
      {"unavailable", {503, {}, "busy", {}, {}}, Error::Kind::kHTTP},
      {"forbidden", {403, {}, "", {}, {}}, Error::Kind::kHTTP},
      {"server error", {500, {}, "", {}, {}}, Error::Kind::kHTTP},
      {"cut short", {200, {}, "PK\x03\x04 and more", {}, 4}, Error::Kind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Serve(day_path_, c.response);
    Result<std::string> path = ZipPath(day_);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().kind, c.kind) << path.error().Message;
    // The next row relies on this too: a file left behind would change which error it gets.
    // Files() also returns an empty list if the folder does not exist.
    EXPECT_EQ(Files(), std::vector<std::string>{});
  }
}

TEST_F(ZipPathTest, AnHTTPErrorKeepsStatusAndBody) {
  server_.Serve(day_path_, HttpResponse{404, {}, "<h1>404</h1>", {}, {}});
  Result<std::string> path = ZipPath(day_);
  ASSERT_FALSE(path);
  // The answer's code and body have fields of their own beside the message.
  EXPECT_EQ(path.error().Status, 404);
  EXPECT_EQ(path.error().Body, "<h1>404</h1>");
  EXPECT_FALSE(std::filesystem::exists(Folder() / "20250301.zip"));
}

}  // namespace
}  // namespace kdv::archive
