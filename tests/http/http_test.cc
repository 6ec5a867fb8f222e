/*
 * Checks Get against local servers: which answers succeed, how a failure is described, and when an
 * answer is given up for its size. Tests register their responses by path, call Get with a timeout
 * and a byte limit, and compare the Result. Errors come in two kinds: kHTTP carries the status and
 * body of an answer that did arrive, while kOther stands for a transfer that failed.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "http/http.h"
#include "paths/paths.h"
#include "support/http_server.h"

namespace kdv::http {
namespace {

using std::chrono::milliseconds;
using testing::HttpResponse;
using testing::HttpServer;

// Far above every answer of these tests.
constexpr size_t kLimit = size_t{1} << 30;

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
    Result<std::string> got = Get(server.URL() + c.path, std::chrono::seconds(10), kLimit);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << got.error().Message;
      EXPECT_EQ(*got, c.response.Body);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message, c.want_error);
    EXPECT_EQ(got.error().kind, Error::Kind::kHTTP);
    EXPECT_EQ(got.error().Status, c.response.Status);
    // The body is kept even for an error status, since servers often explain the refusal there.
    EXPECT_EQ(got.error().Body, c.response.Body);
  }
}

// `text` in gzip's wrapping, as a server sends it with Content-Encoding gzip.
std::string gzip(const std::string& text) {
  z_stream z{};
  // The window bits 31 are 15 for the largest window plus 16, which makes zlib write a gzip header
  // and trailer instead of its own. EXPECT is used because ASSERT returns without a value and
  // can't stand in a function that returns a string.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound plus 64 spare bytes leaves room for the whole result, so a single deflate call with
  // Z_FINISH reaches the end of the stream.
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
  // The bomb holds 8 MiB of zeros that shrink to a few KiB, so counting the bytes on the wire
  // would let it through a limit of 2 MiB. Both successes are exactly as large as their limit,
  // which is therefore inclusive.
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
  // The Location has no host, so it must be resolved against the URL just asked. Its query has to
  // survive into the second request.
  server.Serve("/old", HttpResponse{302, {{"Location", "/new?x=1"}}, "", {}, {}});
  server.Serve("/new", HttpResponse{200, {}, "moved here", {}, {}});
  Result<std::string> got = Get(server.URL() + "/old", std::chrono::seconds(10), kLimit);
  ASSERT_TRUE(got) << got.error().Message;
  EXPECT_EQ(*got, "moved here");
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].Target, "/new?x=1");
}

TEST(GetTest, SendsTheProgramsUserAgent) {
  HttpServer server;
  server.Serve("/feed", HttpResponse{200, {}, "[]", {}, {}});
  ASSERT_TRUE(Get(server.URL() + "/feed?a=1", std::chrono::seconds(10), kLimit));
  std::vector<testing::HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "GET");
  EXPECT_EQ(requests[0].Target, "/feed?a=1");
  EXPECT_EQ(requests[0].Header("User-Agent"), paths::UserAgent());
  EXPECT_TRUE(requests[0].Header("User-Agent").starts_with("kestrel-dude-vazadevori/"));
}

TEST(GetTest, TransportFailuresCarryTheClientsText) {
  HttpServer server;
  // The last field cuts the body after 10 of its 100 bytes, which leaves the 90 that the expected
  // message names.
  server.Serve("/cut", HttpResponse{200, {}, std::string(100, 'z'), {}, 10});
  // The answer waits 30 seconds, far beyond the 200 ms timeout of its case.
  server.Serve("/slow", HttpResponse{200, {}, "late", milliseconds(30000), {}});
  std::string closed_url;
  {
    HttpServer gone;
    // The server ends with this block while its URL lives on, so the port was just in use but
    // nobody listens on it any more.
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
    Result<std::string> got = Get(c.url, c.timeout, kLimit);
    ASSERT_FALSE(got);
    // Just the start is compared, because the rest holds values such as the port that differ from
    // run to run.
    EXPECT_TRUE(got.error().Message.starts_with(c.want_prefix)) << got.error().Message;
    EXPECT_EQ(got.error().kind, Error::Kind::kOther);
  }
}

}  // namespace
}  // namespace kdv::http
