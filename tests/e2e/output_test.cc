// What the quality command says beside its report, and what its output does
// where it goes: notes on standard error of what a check found missing or
// fell back to, a terminal (a live status line, none of its escape codes for
// a dumb one, a newline when Ctrl+C ends it) and a standard output that fails
// (a full device: an error and exit 1, the report files written all the
// same; a closed pipe: nothing to say), the pager on a terminal only, and a
// report that cannot be saved.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/time.h"
#include "support/program.h"
#include "support/program_home.h"
#include "support/temp_dir.h"
#include "support/terminal.h"
#include "support/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using kdv::testing::ProgramHome;
using kdv::testing::Pty;
using kdv::testing::ReadAll;
using kdv::testing::ServedData;
using kdv::testing::SpawnOn;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kDay = "2026-03-03";

// K1ABC's one spot, confirmed by N2AA.
std::string day() {
  return "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\r\n"
         "K1ABC,K,NA,14025.0,20m,G4AAA,G,EU,CQ,12,2026-03-03 10:00:00,24,CW\r\n"
         "N2AA,K,NA,14025.1,20m,G4AAA,G,EU,CQ,15,2026-03-03 10:01:00,24,CW\r\n";
}

const char* kFeed = R"([{"call": "K1ABC", "grid": "FN42aa", "sk_ver": "1.71", "ag_ver": "6.6.2"},
 {"call": "N2AA", "grid": "FN41aa", "sk_ver": "2.1", "ag_ver": "7.0.1"}])";

// The exit status; 128 + the signal when a signal ended the program.
int waitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class QualityOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_ = new ServedData;
    ASSERT_TRUE(kdv::testing::WriteZip(served_->Dir() / "20260303.zip", {{"20260303.csv", day()}}));
    served_->Dir().Write("nodes.json", kFeed);
    ASSERT_TRUE(served_->Serve(kDay)) << "the simulated network did not start";
  }
  static void TearDownTestSuite() { delete served_; }

  // The configuration points the program at `web` (the simulated network by default).
  std::map<std::string, std::string> env(std::string web = "") const {
    home_.Configure(web.empty() ? served_->Url() : web);
    std::map<std::string, std::string> e = home_.Env();
    e["TERM"] = "xterm";
    return e;
  }
  fs::path results() const { return home_.Results(); }
  std::vector<std::string> reports() const { return home_.Written(); }

  static ServedData* served_;
  ProgramHome home_;
  const std::vector<std::string> check_ = {KDV_BINARY, "quality", "K1ABC",
                                           "--date",   kDay,      "--no-peers"};
};

ServedData* QualityOutput::served_ = nullptr;

// Runs a check with standard error caught.
kdv::testing::Ran runCheck(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
  std::vector<std::string> all = {"quality"};
  all.insert(all.end(), args.begin(), args.end());
  return kdv::testing::RunProgram(KDV_BINARY, all, env);
}

TEST_F(QualityOutput, NotesOnWhatIsMissing) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> notes;  // in order, each a line of its own
  };
  const std::vector<Case> cases = {
      // Days the archive does not have.
      {{"K1ABC", "--date", "2026-03-02", "--to", "2026-03-04", "--no-peers"},
       0,
       {"note: 1 of 3 days had data: 2026-03-03\n"}},
      // A typing slip in the node's ID, and in the reference's.
      {{"K1ABD", "--date", kDay},
       2,
       {"note: K1ABD (the node) is not on the node feed, which lists the 2 nodes online now; the "
        "closest IDs there: K1ABC, N2AA\n"}},
      {{"K1ABC", "--date", kDay, "--reference", "N2AB"},
       0,
       {"note: N2AB (the reference) is not on the node feed, which lists the 2 nodes online now; "
        "the "
        "closest IDs there: N2AA, K1ABC\n"}},
      // Everything there: nothing to note.
      {{"K1ABC", "--date", kDay, "--reference", "N2AA"}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const kdv::testing::Ran ran = runCheck(c.args, env());
    EXPECT_EQ(ran.code, c.code) << ran.err;
    size_t at = 0;
    for (const std::string& n : c.notes) {
      at = ran.err.find(n, at);
      EXPECT_NE(at, std::string::npos) << n << " in\n" << ran.err;
    }
    if (c.notes.empty()) {
      EXPECT_THAT(ran.err, Not(HasSubstr("note: ")));
    }
  }
  // The closing note comes last before the report's path.
  const kdv::testing::Ran ran = runCheck(cases[0].args, env());
  EXPECT_THAT(ran.err, ::testing::MatchesRegex(
                           "(.|\n)*\nnote: 1 of 3 days had data: 2026-03-03\nWritten: [^\n]*\n"));
}

TEST_F(QualityOutput, NetworkFailuresNameTheAddress) {
  // Nothing listens on port 1.
  const std::string dead = "http://127.0.0.1:1";
  const std::map<std::string, std::string> e = env(dead);

  // Settling the last archive day asks for yesterday's file, then the day before's.
  kdv::testing::Ran ran = runCheck({"K1ABC", "--last", "1d"}, e);
  EXPECT_EQ(ran.code, 1);
  const kdv::Time today = kdv::DayOf(kdv::Now());
  // In plain words, not the HTTP library's; the error says what to do.
  const std::string refused =
      ": nothing answers at 127\\.0\\.0\\.1 port 1 \\(the connection was refused\\)";
  const std::string advice =
      "\\. Check that this machine is online, the server addresses in "
      "~/\\.config/kestrel-dude-vazadevori/config\\.json \\(archive_server, web_server\\) "
      "and any proxy \\(https_proxy\\)\\.\n";
  EXPECT_TRUE(std::regex_match(
      ran.err, std::regex("note: Kestrel archive " + dead + "/kestrel_history/" +
                          kdv::FormatCompactDate(today - std::chrono::hours(24)) + "\\.zip" +
                          refused + "\nnote: Kestrel archive " + dead + "/kestrel_history/" +
                          kdv::FormatCompactDate(today - std::chrono::hours(48)) + "\\.zip" +
                          refused + "\nerror: can't reach the Kestrel archive" + advice)))
      << ran.err;

  // The node feed.
  ran = runCheck({"K1ABC", "--date", kDay}, e);
  EXPECT_EQ(ran.code, 1);
  EXPECT_TRUE(std::regex_match(
      ran.err, std::regex("Reading Kestrel's node feed\nnote: Kestrel node feed " + dead +
                          "/nodes/detail_json.php" + refused + "\nerror" + refused + advice)))
      << ran.err;
}

TEST_F(QualityOutput, DumbTerminalGetsPlainLines) {
  for (const std::string term : {"xterm", "dumb"}) {
    SCOPED_TRACE(term);
    std::map<std::string, std::string> e = env();
    e["TERM"] = term;
    Pty pty;
    const int out = ::open((home_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = SpawnOn(check_, e, out, pty.Slave());
    ::close(out);
    pty.CloseSlave();
    const std::string& screen = pty.ReadToEnd();
    ASSERT_EQ(waitFor(pid), 0) << screen;
    if (term == "dumb") {
      EXPECT_THAT(screen, Not(HasSubstr("\033")));
      EXPECT_THAT(screen, ::testing::StartsWith(
                              "Reading Kestrel's node feed\r\n2026-03-03: archive (day 1 of 1)\r\n"
                              "Written: "));
    } else {
      EXPECT_THAT(screen, HasSubstr("\rReading Kestrel's node feed\033[K"));
      EXPECT_THAT(screen, HasSubstr("\r\033[KWritten: "));
    }
  }
}

// On a terminal a note stays in view above the live line, which other status
// lines only replace.
TEST_F(QualityOutput, NotesStayAboveTheLiveLine) {
  Pty pty;
  const int out = ::open((home_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = SpawnOn(
      {KDV_BINARY, "quality", "K1ABC", "--date", "2026-03-02", "--to", "2026-03-04", "--no-peers"},
      env(), out, pty.Slave());
  ::close(out);
  pty.CloseSlave();
  const std::string& screen = pty.ReadToEnd();
  ASSERT_EQ(waitFor(pid), 0) << screen;
  EXPECT_THAT(screen, HasSubstr("\r\033[Knote: 1 of 3 days had data: 2026-03-03\r\n"));
  EXPECT_THAT(screen, HasSubstr("\r\033[KWritten: "));
}

// A web site that takes the connection and never answers: the check waits
// on its first request.
class silentServer {
 public:
  silentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~silentServer() { ::close(fd_); }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(QualityOutput, InterruptEndsTheLiveLine) {
  silentServer silent;
  Pty pty;
  const int out = ::open((home_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = SpawnOn(check_, env(silent.URL()), out, pty.Slave());
  ::close(out);
  pty.CloseSlave();
  ASSERT_TRUE(pty.WaitFor("Reading Kestrel's node feed\033[K")) << pty.Screen();
  ::kill(pid, SIGINT);
  const std::string& screen = pty.ReadToEnd();
  // The interrupt still ends the program as an interrupt does.
  EXPECT_EQ(waitFor(pid), 128 + SIGINT);
  EXPECT_THAT(screen, ::testing::EndsWith("Reading Kestrel's node feed\033[K\r\n"));
  EXPECT_THAT(reports(), ::testing::IsEmpty());
}

TEST_F(QualityOutput, StandardOutputThatFails) {
  struct Case {
    std::string name;
    int code;
    std::string error;  // none when empty
  };
  // A closed pipe is a reader that had enough (`| head -3`): nothing to say
  // about it. A full device lost part of the report.
  for (const Case& c :
       {Case{"full device", 1, "No space left on device"}, Case{"closed pipe", 0, ""}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(results());
    int out = -1;
    if (c.name == "full device") {
      out = ::open("/dev/full", O_WRONLY);
    } else {
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      ::close(ends[0]);
      out = ends[1];
    }
    ASSERT_GE(out, 0);
    const int err = ::open((home_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = SpawnOn(check_, env(), out, err);
    ::close(out);
    ::close(err);
    EXPECT_EQ(waitFor(pid), c.code);
    const std::vector<std::string> names = reports();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_THAT(names[1], ::testing::EndsWith(".md"));
    const std::string written = "Written: " + (results() / names[1]).string() + "\n";
    const std::string said = ReadAll(home_ / "err");
    if (c.error.empty()) {
      EXPECT_THAT(said, Not(HasSubstr("error")));
      EXPECT_THAT(said, ::testing::EndsWith("\n" + written));
    } else {
      EXPECT_THAT(said, ::testing::EndsWith("error: writing the report to standard output: " +
                                            c.error + "\n" + written));
    }
    EXPECT_THAT(ReadAll(results() / names[1]), HasSubstr("# Spot quality: K1ABC\n"));
  }
}

// On a terminal the report goes through the pager; into a file or a pipe, and
// with --no-pager, it never does.
TEST_F(QualityOutput, PagerOnlyOnATerminal) {
  std::map<std::string, std::string> e = env();
  e["PAGER"] = "sed 's/^/paged: /'";
  struct Case {
    std::string name;
    bool terminal;
    std::vector<std::string> extra;
    bool paged;
  };
  for (const Case& c :
       {Case{"terminal", true, {}, true}, Case{"terminal, --no-pager", true, {"--no-pager"}, false},
        Case{"file", false, {}, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = check_;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string shown;
    if (c.terminal) {
      Pty pty;
      const int err = ::open((home_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const pid_t pid = SpawnOn(args, e, pty.Slave(), err);
      ::close(err);
      pty.CloseSlave();
      shown = pty.ReadToEnd();
      ASSERT_EQ(waitFor(pid), 0) << shown;
    } else {
      const kdv::testing::Ran ran = kdv::testing::RunProgram(
          KDV_BINARY, std::vector<std::string>(args.begin() + 1, args.end()), e);
      ASSERT_EQ(ran.code, 0) << ran.err;
      shown = ran.out;
    }
    EXPECT_THAT(shown,
                HasSubstr(c.paged ? "paged: # Spot quality: K1ABC" : "# Spot quality: K1ABC"));
    if (!c.paged) {
      EXPECT_THAT(shown, Not(HasSubstr("paged: ")));
    }
  }
  // PAGER set to nothing, or to cat, turns paging off.
  for (const std::string pager : {"", "cat"}) {
    SCOPED_TRACE("PAGER=" + pager);
    e["PAGER"] = pager;
    Pty pty;
    const int err = ::open((home_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = SpawnOn(check_, e, pty.Slave(), err);
    ::close(err);
    pty.CloseSlave();
    const std::string& shown = pty.ReadToEnd();
    ASSERT_EQ(waitFor(pid), 0) << shown;
    EXPECT_THAT(shown, HasSubstr("# Spot quality: K1ABC"));
  }
}

// A check whose report cannot be saved (a read-only results folder) still
// hands over the report it made, then says why it could not keep it.
TEST_F(QualityOutput, ReportThatCannotBeSavedStillReachesStandardOutput) {
  home_.Dir().Write("feed.json", kFeed);
  fs::create_directories(results());
  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    // Permission bits do not stop root: a read-only mount of the folder, in a
    // mount namespace of the program's own.
    argv = {"/usr/bin/unshare",
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
            results().string()};
  } else {
    fs::permissions(results(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  argv.insert(argv.end(), check_.begin(), check_.end());
  argv.insert(argv.end(), {"--feed", (home_ / "feed.json").string()});
  const int err = ::open((home_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int out = ::open((home_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = SpawnOn(argv, env(), out, err);
  ::close(out);
  ::close(err);
  EXPECT_EQ(waitFor(pid), 1);
  fs::permissions(results(), fs::perms::owner_all);
  EXPECT_THAT(ReadAll(home_ / "out"), ::testing::StartsWith("# Spot quality: K1ABC\n"));
  EXPECT_THAT(reports(), ::testing::IsEmpty());
  const std::string said = ReadAll(home_ / "err");
  const std::string cause = ::geteuid() == 0 ? "read-only file system" : "permission denied";
  EXPECT_THAT(said, ::testing::EndsWith("\nerror: the report could not be saved in " +
                                        results().string() + ": " + cause +
                                        ". Make that folder writable (or free space on its "
                                        "disk), or set KESTREL_DUDE_VAZADEVORI_RESULTS to "
                                        "another folder.\n"));
  EXPECT_THAT(said, Not(HasSubstr("Written: ")));
}

}  // namespace
