// The day downloads and the archive cache of the built program, against a
// data server on 127.0.0.1 that answers badly: a download cut short, an HTML
// page, error statuses, a redirect loop, no server, a zip without a CSV, a
// zip bomb, an answer that inflates without end, a damaged cached file, a
// cache folder that is a file, two runs fetching one day at once, a download
// slowed to a trickle, and a run stopped by a signal while it downloads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using kdv::testing::HttpResponse;
using kdv::testing::HttpServer;
using kdv::testing::Ran;
using kdv::testing::ReadAll;
using kdv::testing::TempDir;
using ::testing::HasSubstr;

constexpr const char* kDay = "2026-03-03";
const std::string kZipPath = "/kestrel_history/20260303.zip";
const std::string kHeader =
    "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\r\n";

std::string spot(const std::string& spotter, const std::string& dx, const std::string& clock) {
  return spotter + ",X,NA,14025.0,20m," + dx + ",X,EU,CQ,12," + kDay + " " + clock + ",24,CW\r\n";
}

const std::string kRows = spot("K1ABC", "G4AAA", "10:00:00") + spot("N2AA", "G4AAA", "10:01:00") +
                          spot("K1ABC", "JA1XYZ", "11:00:00");

const char* kFeed = R"([{"call": "K1ABC", "grid": "FN42aa", "sk_ver": "1.71", "ag_ver": "6.6.2"},
 {"call": "N2AA", "grid": "FN41aa", "sk_ver": "2.1", "ag_ver": "7.0.1"}])";

void putLE(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
}

// A zip of one deflated entry: `head`, `fill` NUL bytes, then `tail`,
// deflated as it is made, so that neither the test nor the file ever holds
// the NUL bytes whole (a bomb: a few hundred KiB that inflate to `fill`).
std::string nulBomb(const std::string& name, const std::string& head, size_t fill,
                    const std::string& tail) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string data;
  uLong crc = crc32(0, nullptr, 0);
  const std::string zeros(1 << 20, '\0');
  char out[1 << 16];
  const auto feed = [&](const std::string& bytes, size_t n, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(n);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, flush);
      data.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(head, head.size(), Z_NO_FLUSH);
  for (size_t left = fill; left > 0; left -= std::min(left, zeros.size())) {
    feed(zeros, std::min(left, zeros.size()), Z_NO_FLUSH);
  }
  feed(tail, tail.size(), Z_FINISH);
  deflateEnd(&z);
  const uint64_t size = head.size() + fill + tail.size();
  std::string zip;
  putLE(zip, 0x04034b50, 4);
  for (uint64_t v : {20, 0, 8, 0, 0}) putLE(zip, v, 2);
  putLE(zip, crc, 4);
  putLE(zip, data.size(), 4);
  putLE(zip, size, 4);
  putLE(zip, name.size(), 2);
  putLE(zip, 0, 2);
  zip += name + data;
  const size_t central = zip.size();
  putLE(zip, 0x02014b50, 4);
  for (uint64_t v : {20, 20, 0, 8, 0, 0}) putLE(zip, v, 2);
  putLE(zip, crc, 4);
  putLE(zip, data.size(), 4);
  putLE(zip, size, 4);
  putLE(zip, name.size(), 2);
  for (int i = 0; i < 4; ++i) putLE(zip, 0, 2);
  putLE(zip, 0, 4);
  putLE(zip, 0, 4);
  zip += name;
  const size_t central_size = zip.size() - central;
  putLE(zip, 0x06054b50, 4);
  for (uint64_t v : {0, 0, 1, 1}) putLE(zip, v, 2);
  putLE(zip, central_size, 4);
  putLE(zip, central, 4);
  putLE(zip, 0, 2);
  return zip;
}

// An HTTP server on 127.0.0.1 that answers a request for `path` with `body`,
// sent `piece` bytes at a time with a pause of `pause` between pieces, and
// any other with 404.
class TrickleServer {
 public:
  TrickleServer(std::string path, std::string body, size_t piece, std::chrono::milliseconds pause)
      : path_(std::move(path)), body_(std::move(body)), piece_(piece), pause_(pause) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TrickleServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const std::string& body = request.starts_with("GET " + path_ + " ") ? body_ : none_;
      const std::string head =
          std::string(&body == &body_ ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
          "\r\nContent-Type: application/zip\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n";
      bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      for (size_t at = 0; open && at < body.size() && !stop_; at += piece_) {
        const size_t n = std::min(piece_, body.size() - at);
        open = ::send(client, body.data() + at, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
        for (auto waited = std::chrono::milliseconds(0); open && waited < pause_ && !stop_;
             waited += std::chrono::milliseconds(10)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      ::close(client);
    }
  }

  std::string path_;
  std::string body_;
  const std::string none_;
  size_t piece_;
  std::chrono::milliseconds pause_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

class DownloadFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Serve("/nodes/detail_json.php", HttpResponse{200, {}, kFeed, {}, {}});
    home_.Write(".config/kestrel-dude-vazadevori/config.json",
                R"({"archive_server": ")" + server_.URL() + R"(", "web_server": ")" +
                    server_.URL() + R"(", "telnet_server": "127.0.0.1:1"})");
    env_ = {{"HOME", home_.path().string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_CACHE_HOME", (home_ / "cache").string()},
            {"KESTREL_DUDE_VAZADEVORI_RESULTS", (home_ / "results").string()},
            {"KESTREL_DUDE_VAZADEVORI_ARCHIVE", archive().string()},
            {"KESTREL_DUDE_VAZADEVORI_TELNET", (home_ / "telnet").string()},
            {"KESTREL_DUDE_VAZADEVORI_STATE", (home_ / "state").string()}};
  }

  fs::path archive() const { return home_ / "archive"; }
  // The names in the archive folder, sorted.
  std::vector<std::string> cached() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(archive(), ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  int fetches() const {
    int n = 0;
    for (const auto& r : server_.Requests()) n += r.Path == kZipPath;
    return n;
  }
  Ran quality() const {
    return kdv::testing::RunProgram(KDV_BINARY, {"quality", "K1ABC", "--date", kDay}, env_);
  }

  TempDir home_;
  HttpServer server_;
  std::map<std::string, std::string> env_;
};

const std::string kRead = std::string(kDay) + ": archive (day 1 of 1)\n";
const std::string kNotPublished = std::string(kDay) + ": not published yet (day 1 of 1)\n";

// The network's word that the day is not there (not found, an answer that
// is no zip) leaves the cache as it was: the day is not published yet.
TEST_F(DownloadFaults, AnswersThatAreNoDayLeaveTheCacheEmpty) {
  struct Case {
    std::string name;
    HttpResponse response;
  };
  const Case cases[] = {
      {"an HTML page",
       {200, {{"Content-Type", "text/html"}}, "<html><body>Not yet</body></html>", {}, {}}},
      {"not found", {404, {}, "no such day", {}, {}}},
      {"gone", {410, {}, "", {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Serve(kZipPath, c.response);
    const Ran ran = quality();
    EXPECT_EQ(ran.code, 2) << ran.err;
    EXPECT_THAT(ran.err, HasSubstr(kNotPublished));
    EXPECT_THAT(ran.err, HasSubstr("No archive for 2026-03-03 yet"));
    EXPECT_EQ(cached(), std::vector<std::string>{});
  }
}

// Any other failure says nothing of the day: it is named with its address
// and cause, never called not published, and a window of such days alone
// ends with the cause (exit 1); the cache is left as it was.
TEST_F(DownloadFaults, ADayThatCouldNotBeFetchedIsNamedWithItsCause) {
  const std::string zip = kdv::testing::ZipBytes({{"20260303.csv", kHeader + kRows}});
  const std::string url = server_.URL() + kZipPath;
  struct Case {
    std::string name;
    HttpResponse response;
    std::string server;  // the archive server when not the test's own
    std::string cause;
  };
  const Case cases[] = {
      {"503", {503, {}, "busy", {}, {}}, "", url + ": HTTP Error 503"},
      {"500", {500, {}, "", {}, {}}, "", url + ": HTTP Error 500"},
      {"403", {403, {}, "", {}, {}}, "", url + ": HTTP Error 403"},
      {"cut short", {200, {}, zip, {}, zip.size() / 2}, "", url + ": transfer closed"},
      {"a redirect loop",
       {302, {{"Location", kZipPath}}, "", {}, {}},
       "",
       url + ": Maximum (10) redirects followed"},
      {"no server",
       {},
       "http://127.0.0.1:1",
       "http://127.0.0.1:1" + kZipPath +
           ": nothing answers at 127.0.0.1 port 1 (the connection was refused)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.server.empty()) {
      home_.Write(".config/kestrel-dude-vazadevori/config.json",
                  R"({"archive_server": ")" + c.server + R"(", "web_server": ")" + server_.URL() +
                      R"(", "telnet_server": "127.0.0.1:1"})");
    }
    server_.Serve(kZipPath, c.response);
    const Ran ran = quality();
    EXPECT_EQ(ran.code, 1) << ran.err;
    EXPECT_THAT(ran.err, HasSubstr(std::string(kDay) + ": archive could not be read ("));
    EXPECT_THAT(ran.err, HasSubstr("note: 2026-03-03: the Kestrel archive " + c.cause)) << ran.err;
    EXPECT_THAT(ran.err, HasSubstr("error: no day of the window could be read: 2026-03-03 ("));
    EXPECT_THAT(ran.err, ::testing::Not(HasSubstr("not published")));
    EXPECT_EQ(cached(), std::vector<std::string>{});
    SetUp();
  }
}

// A window of three days whose middle one fails: the report is written from
// the two others, and says which day could not be read and why, apart from
// days that have no data.
TEST_F(DownloadFaults, AWindowTellsTheDayItCouldNotReadApart) {
  for (const char* d : {"20260302", "20260304"}) {
    std::string rows = kRows;
    for (size_t at = rows.find(kDay); at != std::string::npos; at = rows.find(kDay, at))
      rows.replace(at, 10, std::string(d).substr(0, 4) + "-03-" + std::string(d).substr(6, 2));
    server_.Serve(
        std::string("/kestrel_history/") + d + ".zip",
        HttpResponse{200, {}, kdv::testing::ZipBytes({{"x.csv", kHeader + rows}}), {}, {}});
  }
  server_.Serve(kZipPath, HttpResponse{503, {}, "busy", {}, {}});
  const Ran ran = kdv::testing::RunProgram(
      KDV_BINARY, {"quality", "K1ABC", "--date", "2026-03-02", "--to", "2026-03-04"}, env_);
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_THAT(ran.err,
              HasSubstr("2026-03-03: archive could not be read (HTTP Error 503) (day 2 of 3)"));
  EXPECT_THAT(ran.err, HasSubstr("note: 2026-03-03: the Kestrel archive " + server_.URL() +
                                 kZipPath + ": HTTP Error 503\n"));
  EXPECT_THAT(ran.err, ::testing::EndsWith(
                           "note: 1 of 3 days could not be read: 2026-03-03 (HTTP Error 503)\n"
                           "Written: " +
                           ran.err.substr(ran.err.rfind("Written: ") + 9)));
  EXPECT_THAT(ran.out, HasSubstr("| 2026-03-03 | 00:00 | 24:00 | could not be read: HTTP Error 503 "
                                 "| whole span |"));
  EXPECT_THAT(ran.out, HasSubstr("| 2026-03-02 | 00:00 | 24:00 | archive | none |"));
  EXPECT_THAT(ran.err, ::testing::Not(HasSubstr("not published")));
}

// A download is written to the cache as it comes, not held: an answer that
// inflates past the day limit (a few MiB of gzip) is given up in little
// memory, and no side file is left.
TEST_F(DownloadFaults, AnAnswerPastTheDayLimitIsGivenUpInLittleMemory) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);  // a gzip stream
  std::string body;
  const std::string zeros(1 << 20, '\0');
  char out[1 << 16];
  for (int mib = 0; mib <= 1024; ++mib) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, mib == 1024 ? Z_FINISH : Z_NO_FLUSH);
      body.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  server_.Serve(kZipPath, HttpResponse{200, {{"Content-Encoding", "gzip"}}, body, {}, {}});
  const Ran ran = quality();
  EXPECT_EQ(ran.code, 1) << ran.err;
  EXPECT_THAT(ran.err, HasSubstr(": the answer is larger than 1024 MiB"));
  EXPECT_EQ(cached(), std::vector<std::string>{});
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 200 * 1024);  // KiB
}

// A run stopped by an interrupt or a termination signal while it writes a day
// into the cache leaves no side file; side files that killed runs left behind
// are swept by the next run, but not one that another run is writing.
TEST_F(DownloadFaults, AStoppedDownloadLeavesNoSideFile) {
  const std::string zip = kdv::testing::ZipBytes({{"20260303.csv", kHeader + kRows}});
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    fs::remove_all(archive());
    TrickleServer trickle(kZipPath, zip, 16, std::chrono::milliseconds(250));
    home_.Write(".config/kestrel-dude-vazadevori/config.json",
                R"({"archive_server": ")" + trickle.URL() + R"(", "web_server": ")" +
                    server_.URL() + R"(", "telnet_server": "127.0.0.1:1"})");
    TempDir streams;
    const pid_t run = kdv::testing::Spawn({KDV_BINARY, "quality", "K1ABC", "--date", kDay}, env_,
                                          (streams / "out").string(), (streams / "err").string());
    // Stopped once the side file holds some of the day.
    bool writing = false;
    for (int i = 0; i < 400 && !writing; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (const std::string& name : cached()) writing = writing || name.ends_with(".tmp");
    }
    ASSERT_TRUE(writing) << ReadAll(streams / "err");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ::kill(run, sig);
    int status = 0;
    ::waitpid(run, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    EXPECT_EQ(cached(), std::vector<std::string>{});
  }

  // Left by a killed run (a minute old, unlocked), and one another run holds.
  SetUp();  // the test's own server again
  fs::remove_all(archive());
  const fs::path stale = home_.Write("archive/20260303.zip.AbC123.tmp", "half a day");
  const fs::path held = home_.Write("archive/20260304.zip.XyZ789.tmp", "being written");
  for (const fs::path& p : {stale, held}) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  }
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  server_.Serve(kZipPath, HttpResponse{200, {}, zip, {}, {}});
  const Ran ran = quality();
  ::close(fd);
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(cached(), (std::vector<std::string>{"20260303.zip", "20260304.zip.XyZ789.tmp"}));
}

// A day that is there but damaged is reported with the day and the reason,
// never as not published; a damaged file goes, so the next run fetches the
// day again.
TEST_F(DownloadFaults, ADamagedDayIsReportedAndFetchedAgain) {
  const std::string good = kdv::testing::ZipBytes({{"20260303.csv", kHeader + kRows}});
  std::string damaged = good;
  for (size_t at = 30 + 12 + 10; at < 30 + 12 + 40; ++at)
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
  const std::string path = (archive() / "20260303.zip").string();
  struct Case {
    std::string name;
    std::string cached;  // the cache's file before the run; none when empty
    HttpResponse answer;
    std::string reason;
    std::vector<std::string> left;  // the archive folder after the run
    std::string second;             // the second run's day line
  };
  const Case cases[] = {
      {"a zip without a CSV",
       "",
       {200, {}, kdv::testing::ZipBytes({{"readme.txt", "x"}}), {}, {}},
       "Kestrel archive for 2026-03-03 holds no CSV",
       {},
       ""},
      {"damaged deflate data in the cache",
       damaged,
       {200, {}, good, {}, {}},
       path + ": ",
       {},
       kRead},
      {"a cached zip cut short",
       good.substr(0, good.size() / 2),
       {404, {}, "", {}, {}},
       "Kestrel archive for 2026-03-03 is damaged: " + path +
           " is not a zip file, and fetching it again failed: HTTP Error 404",
       {"20260303.zip"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(archive());
    if (!c.cached.empty()) home_.Write("archive/20260303.zip", c.cached);
    server_.Serve(kZipPath, c.answer);
    const int before = fetches();
    const Ran ran = quality();
    EXPECT_THAT(ran.err, HasSubstr(std::string(kDay) + ": archive damaged (" + c.reason))
        << ran.err;
    EXPECT_THAT(ran.err, ::testing::Not(HasSubstr("not published")));
    EXPECT_EQ(cached(), c.left);
    // The next run asks the server again.
    server_.Serve(kZipPath, HttpResponse{200, {}, good, {}, {}});
    const Ran again = quality();
    EXPECT_THAT(again.err, HasSubstr(kRead)) << again.err;
    EXPECT_GT(fetches(), before);
    EXPECT_EQ(cached(), std::vector<std::string>{"20260303.zip"});
  }
}

TEST_F(DownloadFaults, AnArchiveFolderThatIsAFileIsReported) {
  home_.Write("archive", "a file where the folder should be");
  server_.Serve(
      kZipPath,
      HttpResponse{200, {}, kdv::testing::ZipBytes({{"20260303.csv", kHeader + kRows}}), {}, {}});
  const Ran ran = quality();
  EXPECT_THAT(ran.err, HasSubstr("note: 2026-03-03: the Kestrel archive " + server_.URL() +
                                 kZipPath + ": can't keep it in the archive cache: mkdir " +
                                 archive().string() + ": Not a directory\n"))
      << ran.err;
  EXPECT_THAT(ran.err, ::testing::Not(HasSubstr("damaged")));
  EXPECT_EQ(ReadAll(archive()), "a file where the folder should be");
}

// A day whose CSV holds, after its header, half a GiB of NUL bytes and then
// rows (a few hundred KiB deflated): read in bounded memory, the rows after
// the run of NUL bytes kept.
TEST_F(DownloadFaults, AZipBombReadsInBoundedMemory) {
  server_.Serve(
      kZipPath,
      HttpResponse{
          200, {}, nulBomb("20260303.csv", kHeader, size_t{512} << 20, "\r\n" + kRows), {}, {}});
  const Ran ran = quality();
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_THAT(ran.err, HasSubstr(kRead));
  EXPECT_THAT(ran.out, HasSubstr("JA1XYZ"));
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  // The most any program this test ran has held, in KiB.
  EXPECT_LT(usage.ru_maxrss, 400 * 1024);
}

// Two runs that fetch the same day at once each write a side file of their
// own, and neither reads the other's half-written zip.
TEST_F(DownloadFaults, TwoRunsSharingACacheNeverReadAHalfWrittenZip) {
  std::string csv = kHeader;
  for (int i = 0; i < 40000; ++i)
    csv += spot("K" + std::to_string(i % 500) + "AB", "W" + std::to_string(i) + "X", "12:00:00");
  csv += kRows;
  server_.Serve(kZipPath, HttpResponse{200,
                                       {},
                                       kdv::testing::ZipBytes({{"20260303.csv", csv}}),
                                       std::chrono::milliseconds(300),
                                       {}});
  for (int attempt = 0; attempt < 8; ++attempt) {
    SCOPED_TRACE(attempt);
    fs::remove_all(archive());
    TempDir streams;
    std::vector<pid_t> runs;
    for (int i = 0; i < 2; ++i) {
      runs.push_back(kdv::testing::Spawn({KDV_BINARY, "quality", "K1ABC", "--date", kDay}, env_,
                                         (streams / ("out" + std::to_string(i))).string(),
                                         (streams / ("err" + std::to_string(i))).string()));
    }
    for (int i = 0; i < 2; ++i) {
      int status = 0;
      ::waitpid(runs[static_cast<size_t>(i)], &status, 0);
      const std::string err = ReadAll(streams / ("err" + std::to_string(i)));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
      EXPECT_THAT(err, HasSubstr(kRead));
      EXPECT_THAT(ReadAll(streams / ("out" + std::to_string(i))), HasSubstr("JA1XYZ"));
    }
    EXPECT_EQ(cached(), std::vector<std::string>{"20260303.zip"});
  }
}

// A download slowed to a trickle: within the 120-second limit of the whole
// exchange it is read and kept; past it (the long form, with KDV_LONG_FAULTS
// set) the run gives the day up at the limit and the cache is left empty. Watched all along, the
// archive folder never shows the day's zip before it is whole.
TEST_F(DownloadFaults, ATrickleDownloadEndsInTimeAndLeavesNoHalfFile) {
  const std::string zip = kdv::testing::ZipBytes({{"20260303.csv", kHeader + kRows}});
  struct Case {
    const char* name;
    size_t piece;
    std::chrono::milliseconds pause;
    bool reads;
    bool long_run;
  };
  // The zip is about 400 bytes: 16 a quarter second is some 6 seconds; one
  // byte a second is past the limit.
  const Case cases[] = {
      {"within the limit", 16, std::chrono::milliseconds(250), true, false},
      {"past the limit", 1, std::chrono::milliseconds(1000), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* long_runs = std::getenv("KDV_LONG_FAULTS");
    if (c.long_run && (long_runs == nullptr || *long_runs == '\0')) {
      std::cout << "skipped (set KDV_LONG_FAULTS to run it): " << c.name << "\n";
      continue;
    }
    fs::remove_all(archive());
    TrickleServer trickle(kZipPath, zip, c.piece, c.pause);
    home_.Write(".config/kestrel-dude-vazadevori/config.json",
                R"({"archive_server": ")" + trickle.URL() + R"(", "web_server": ")" +
                    server_.URL() + R"(", "telnet_server": "127.0.0.1:1"})");
    std::atomic<bool> done = false;
    std::set<std::string> seen;
    bool half = false;
    std::thread watch([&] {
      while (!done) {
        for (const std::string& name : cached()) {
          seen.insert(name);
          if (name == "20260303.zip" && ReadAll(archive() / name) != zip) half = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const auto started = std::chrono::steady_clock::now();
    const Ran ran = quality();
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    done = true;
    watch.join();
    EXPECT_FALSE(half) << "the day's zip was seen before it was whole";
    if (c.reads) {
      EXPECT_EQ(ran.code, 0) << ran.err;
      EXPECT_THAT(ran.err, HasSubstr(kRead));
      EXPECT_EQ(cached(), std::vector<std::string>{"20260303.zip"});
    } else {
      // The time limit is a failure of the fetch, named as such.
      EXPECT_THAT(ran.err, HasSubstr("Operation timed out after 120")) << ran.err;
      EXPECT_THAT(ran.err, ::testing::Not(HasSubstr("not published")));
      EXPECT_EQ(cached(), std::vector<std::string>{});
      for (const std::string& name : seen) ADD_FAILURE() << "the cache held " << name;
      EXPECT_LT(took.count(), 120 + 30);
    }
    std::cout << c.name << ": " << took.count() << " s; " << ran.err << "\n";
  }
}

}  // namespace
