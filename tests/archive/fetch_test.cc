#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "archive/archive.h"
#include "archive/cache_fixture.h"
#include "paths/paths.h"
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

TEST(GetTest, ReturnsTheBodyOrAnHTTPErrorWithTheBody) {
  HttpServer server;
  struct Case {
    std::string path;
    HttpResponse response;
    std::string want_error;  // empty: success
  };
  const Case cases[] = {
      {"/ok", {200, {{"Content-Type", "text/plain"}}, "hello", {}, {}}, ""},
      {"/empty", {200, {}, "", {}, {}}, ""},
      {"/missing", {404, {}, "no such day", {}, {}}, "HTTP Error 404"},
      {"/busy", {503, {}, "{\"error\":\"slow down\"}", {}, {}}, "HTTP Error 503"},
      {"/bad", {400, {}, "", {}, {}}, "HTTP Error 400"},
  };
  for (const Case& c : cases) server.Serve(c.path, c.response);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<std::string> got = Get(server.URL() + c.path, std::chrono::seconds(10), kDayLimit);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << got.error().Message;
      EXPECT_EQ(*got, c.response.Body);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message, c.want_error);
    EXPECT_EQ(got.error().kind, Error::Kind::kHTTP);
    EXPECT_EQ(got.error().Status, c.response.Status);
    EXPECT_EQ(got.error().Body, c.response.Body);
  }
}

// `text` in gzip's wrapping, as a server sends it with Content-Encoding gzip.
std::string gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An answer larger than the caller's limit, counted after decoding (a small
// gzip answer that inflates to many times its size), is given up with a
// message naming it; one within the limit reads whole.
TEST(GetTest, AnAnswerPastTheLimitIsGivenUp) {
  HttpServer server;
  const std::string zeros(8 << 20, '\0');
  server.Serve("/big", HttpResponse{200, {}, std::string(3 << 20, 'x'), {}, {}});
  server.Serve("/bomb", HttpResponse{200, {{"Content-Encoding", "gzip"}}, gzip(zeros), {}, {}});
  server.Serve(
      "/fits",
      HttpResponse{200, {{"Content-Encoding", "gzip"}}, gzip(std::string(1 << 20, 'y')), {}, {}});
  struct Case {
    std::string path;
    size_t limit;
    std::string want_error;  // empty: success
  };
  const Case cases[] = {
      {"/big", 1 << 20, "/big: the answer is larger than 1 MiB"},
      {"/bomb", 2 << 20, "/bomb: the answer is larger than 2 MiB"},
      {"/fits", 1 << 20, ""},
      {"/big", 3 << 20, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<std::string> got = Get(server.URL() + c.path, std::chrono::seconds(20), c.limit);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << got.error().Message;
      EXPECT_EQ(got->size(), c.limit);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message, server.URL() + c.want_error);
  }
}

TEST(GetTest, FollowsRedirects) {
  HttpServer server;
  server.Serve("/old", HttpResponse{302, {{"Location", "/new?x=1"}}, "", {}, {}});
  server.Serve("/new", HttpResponse{200, {}, "moved here", {}, {}});
  Result<std::string> got = Get(server.URL() + "/old", std::chrono::seconds(10), kDayLimit);
  ASSERT_TRUE(got) << got.error().Message;
  EXPECT_EQ(*got, "moved here");
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].Target, "/new?x=1");
}

TEST(GetTest, SendsTheProgramsUserAgent) {
  HttpServer server;
  server.Serve("/feed", HttpResponse{200, {}, "[]", {}, {}});
  ASSERT_TRUE(Get(server.URL() + "/feed?a=1", std::chrono::seconds(10), kDayLimit));
  std::vector<testing::HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "GET");
  EXPECT_EQ(requests[0].Target, "/feed?a=1");
  EXPECT_EQ(requests[0].Header("User-Agent"), paths::UserAgent());
  EXPECT_TRUE(requests[0].Header("User-Agent").starts_with("kestrel-dude-vazadevori/"));
}

TEST(GetTest, TransportFailuresCarryTheClientsText) {
  HttpServer server;
  server.Serve("/cut", HttpResponse{200, {}, std::string(100, 'z'), {}, 10});
  server.Serve("/slow", HttpResponse{200, {}, "late", milliseconds(30000), {}});
  std::string closed_url;
  {
    HttpServer gone;
    closed_url = gone.URL() + "/x";
  }
  struct Case {
    std::string url;
    Duration timeout;
    std::string want_prefix;
  };
  const Case cases[] = {
      {server.URL() + "/cut", std::chrono::seconds(10),
       "transfer closed with 90 bytes remaining to read"},
      {server.URL() + "/slow", milliseconds(200), "Operation timed out after "},
      {closed_url, std::chrono::seconds(10), "Failed to connect to 127.0.0.1 port "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<std::string> got = Get(c.url, c.timeout, kDayLimit);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Message.starts_with(c.want_prefix)) << got.error().Message;
    EXPECT_EQ(got.error().kind, Error::Kind::kOther);
  }
}

TEST(URLTest, NamesTheDayFileOnTheDataServer) {
  auto saved = Server;
  Server = [] { return std::string("https://data.example.net/"); };
  EXPECT_EQ(URL(FromCivil(2025, 3, 1, 23, 59, 59)),
            "https://data.example.net/kestrel_history/20250301.zip");
  Server = saved;
}

using ZipPathTest = CacheTest;

TEST_F(ZipPathTest, DownloadsADayOnceAndKeepsIt) {
  const std::string zip = testing::ZipBytes({{"20250301.csv", kCsv}});
  server_.Serve(day_path_, HttpResponse{200, {}, zip, {}, {}});
  for (int round = 0; round < 2; ++round) {
    Result<std::string> path = ZipPath(day_);
    ASSERT_TRUE(path) << path.error().Message;
    EXPECT_EQ(*path, (Folder() / "20250301.zip").string());
    EXPECT_EQ(testing::ReadAll(*path), zip);
  }
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(Files(), std::vector<std::string>{"20250301.zip"});
}

TEST_F(ZipPathTest, AValidCachedDayNeedsNoServer) {
  std::filesystem::create_directories(Folder());
  ASSERT_TRUE(testing::WriteZip(Folder() / "20250301.zip", {{"x.csv", kCsv}}));
  Result<std::string> path = ZipPath(day_);
  ASSERT_TRUE(path) << path.error().Message;
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ZipPathTest, ADamagedCachedFileIsDownloadedAgain) {
  const std::string zip = testing::ZipBytes({{"20250301.csv", kCsv}});
  server_.Serve(day_path_, HttpResponse{200, {}, zip, {}, {}});
  for (const std::string& cached :
       {std::string("<html>old</html>"), std::string(), zip.substr(0, zip.size() / 2)}) {
    SCOPED_TRACE(cached.size());
    dir_.Write("cache/20250301.zip", cached);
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
  const std::string zip =
      testing::ZipBytes({{"20250301.csv", std::string(20000, 'x')}}, ZIP_CM_STORE);
  const std::string html = "<html><body>Not yet</body></html>";
  struct Case {
    std::string name;
    HttpResponse response;
    std::string want;  // the download's error
  };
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
    EXPECT_EQ(Files(), std::vector<std::string>{});
  }
}

TEST_F(ZipPathTest, AnHTTPErrorKeepsStatusAndBody) {
  server_.Serve(day_path_, HttpResponse{404, {}, "<h1>404</h1>", {}, {}});
  Result<std::string> path = ZipPath(day_);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().Status, 404);
  EXPECT_EQ(path.error().Body, "<h1>404</h1>");
  EXPECT_FALSE(std::filesystem::exists(Folder() / "20250301.zip"));
}

}  // namespace
}  // namespace kdv::archive
