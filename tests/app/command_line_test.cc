// The command line through the built program: exact texts on the right
// streams, and the exit codes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/program.h"
#include "support/temp_dir.h"

namespace {

using kdv::testing::Ran;
using kdv::testing::ReadAll;
using kdv::testing::RunProgram;
using kdv::testing::TempDir;

// Runs the program with `args` and the test's environment changed by `env`.
Ran runProgram(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env) {
  return RunProgram(KDV_BINARY, args, env);
}

// The files below KDV_TESTDATA hold the expected texts whole, and they are compared exactly, so
// even a final newline in them counts.
std::string testdata(const std::string& name) {
  return ReadAll(std::filesystem::path(KDV_TESTDATA) / name);
}

// GoogleTest builds a new object for each TEST_F, so a configuration file or service unit written
// by one test lies in a home folder no other test sees.
class CommandLineTest : public ::testing::Test {
 protected:
  // One run of the program: the arguments after its name, then the exit code and the two output
  // streams, complete. An empty `out` or `err` demands that the stream stay empty; it does not
  // mean that the stream goes unchecked.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };

  // Runs every case; none of them may write into the results folder.
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // The brackets show where arguments begin and end: an empty argument appears as [], and the
      // space in "2024-03-01 " stays visible.
      std::string line;
      for (const std::string& a : c.args) {
        line += "[" + a + "]";
      }
      // The trace lives until the end of this turn of the loop, so a failure below names the
      // command line it belongs to.
      SCOPED_TRACE(line);
      Ran ran = runProgram(c.args, env_);
      // EXPECT rather than ASSERT: a mismatch is recorded and the remaining cases still run.
      EXPECT_EQ(ran.code, c.code);
      EXPECT_EQ(ran.out, c.out);
      EXPECT_EQ(ran.err, c.err);
    }
    // Looked at once, after the last case. The fixture only names this folder and does not create
    // it, so even an empty one here came from a run.
    EXPECT_FALSE(std::filesystem::exists(results_));
  }

  // The line that ends a command's refusal: errorLine("quality", "x") gives "kestrel-duduzezo-dazu
  // quality: error: x" and a newline. The usage before it is left to the caller, as is a "did you
  // mean" line after it.
  static std::string errorLine(const std::string& command, const std::string& message) {
    return "kestrel-duduzezo-dazu " + command + ": error: " + message + "\n";
  }

  // Must stay the first member: members are initialised in the order they are declared, and
  // results_ and env_ are built from this path.
  TempDir home_;
  const std::string results_ = (home_ / "results").string();
  // An empty XDG_CONFIG_HOME makes the program look in .config below HOME, where the tests put
  // their configuration; a value from the developer's own session would lead it elsewhere. The map
  // is const, so a test that needs another setting copies it first.
  const std::map<std::string, std::string> env_ = {
      {"HOME", home_.path().string()},
      {"KESTREL_DUDE_VAZADEVORI_RESULTS", results_},
      {"XDG_CONFIG_HOME", ""},
  };
  const std::string short_usage_ = testdata("short_usage.txt");
  const std::string quality_usage_ = testdata("quality_usage.txt");
  const std::string listen_usage_ = testdata("listen_usage.txt");
  const std::string serve_usage_ = testdata("serve_usage.txt");
};

TEST_F(CommandLineTest, FirstArgument) {
  const std::string version = std::string("kestrel-dude-vazadevori ") + KDV_VERSION_TEXT + "\n";
  // The last line shows the folder from env_, so the expected help differs from test to test and
  // cannot come from the usage file alone.
  const std::string help = short_usage_ + "\nResults folder: " + results_ + "\n";
  // Anything but a command: the error first, what was probably meant, then the usage.
  const auto notCommand = [&](const std::string& shown, const std::string& meant) {
    // `shown` arrives with its quotation marks, `meant` without any. "qualty" with quality gives:
    // "qualty" is not a command; did you mean quality? An empty `meant` drops everything from the
    // semicolon on. The parentheses are needed because ?: binds more loosely than +.
    return "kestrel-duduzezo-dazu: error: " + shown + " is not a command" +
           (meant.empty() ? "" : "; did you mean " + meant + "?") + "\n" + help;
  };
  // The first argument decides alone: after -V or --help the rest is not examined, so even --bogus
  // passes. The cases with an empty second argument to notCommand pin that no suggestion is made
  // for a word such as report, nor for an empty one.
  Check({
      {{"--version"}, 0, version, ""},
      {{"-V"}, 0, version, ""},
      {{"-V", "quality", "--bogus"}, 0, version, ""},
      // Help asked for goes where `--help | less` finds it.
      {{"-h"}, 0, help, ""},
      {{"--help", "quality"}, 0, help, ""},
      {{"help"}, 2, "", notCommand("\"help\"", "--help")},
      {{"qualty", "K1ABC"}, 2, "", notCommand("\"qualty\"", "quality")},
      {{"lisen"}, 2, "", notCommand("\"lisen\"", "listen")},
      {{"--verison"}, 2, "", notCommand("\"--verison\"", "--version")},
      {{"--Version"}, 2, "", notCommand("\"--Version\"", "--version")},
      {{"-x"}, 2, "", notCommand("\"-x\"", "")},
      {{"report"}, 2, "", notCommand("\"report\"", "")},
      {{""}, 2, "", notCommand("\"\"", "")},
  });
}

TEST_F(CommandLineTest, ResultsFolderLineFollowsTheDefault) {
  // Not run through Check, whose env_ names a results folder. With that variable and XDG_DATA_HOME
  // both empty, the folder falls back to .local/share below HOME, and the last line of the usage
  // has to say so.
  std::map<std::string, std::string> env = {{"HOME", home_.path().string()},
                                            {"KESTREL_DUDE_VAZADEVORI_RESULTS", ""},
                                            {"XDG_DATA_HOME", ""}};
  Ran ran = runProgram({"bogus"}, env);
  EXPECT_EQ(ran.code, 2);
  EXPECT_EQ(ran.err, "kestrel-duduzezo-dazu: error: \"bogus\" is not a command\n" + short_usage_ +
                         "\nResults folder: " + home_.path().string() +
                         "/.local/share/kestrel-dude-vazadevori/results\n");
}

TEST_F(CommandLineTest, QualityHelpAndParserErrors) {
  const std::string& u = quality_usage_;
  // Here the usage comes first and the error after it, the reverse of the order for a wrong first
  // argument.
  const auto error = [&](const std::string& message) { return u + errorLine("quality", message); };
  // Arguments are taken from left to right: -h wins over a missing spotter, but not over an error
  // before it. After -- a word is positional, so --x is merely one too many, and several extras
  // are listed in one message. 99999999999 is all digits but exceeds a 32-bit int, hence "invalid
  // int value"; -3 is accepted as the value of --peers and as a number, and only then refused for
  // its range. In --no-peers= the empty text after the sign still counts as an argument.
  Check({
      {{"quality", "--help"}, 0, u, ""},
      {{"quality", "K1ABC", "--last", "1d", "-h"}, 0, u, ""},
      // An error before --help wins.
      {{"quality", "--bogus", "--help"}, 2, "", error("unrecognized arguments: --bogus")},
      {{"quality"}, 2, "", error("the following arguments are required: spotter")},
      {{"quality", "--last", "1d"}, 2, "", error("the following arguments are required: spotter")},
      {{"quality", "K1ABC", "extra"}, 2, "", error("unrecognized arguments: extra")},
      {{"quality", "K1ABC", "a", "-"}, 2, "", error("unrecognized arguments: a -")},
      {{"quality", "K1ABC", "--", "--x"}, 2, "", error("unrecognized arguments: --x")},
      {{"quality", "K1ABC", "--peers", "x"},
       2,
       "",
       error("argument --peers: invalid int value: 'x'")},
      {{"quality", "K1ABC", "--peers=5x"},
       2,
       "",
       error("argument --peers: invalid int value: '5x'")},
      {{"quality", "K1ABC", "--peers", "99999999999"},
       2,
       "",
       error("argument --peers: invalid int value: '99999999999'")},
      {{"quality", "K1ABC", "--match=yes"},
       2,
       "",
       error("argument --match: ignored explicit argument 'yes'")},
      {{"quality", "K1ABC", "--no-peers="},
       2,
       "",
       error("argument --no-peers: ignored explicit argument ''")},
      {{"quality", "K1ABC", "--last"}, 2, "", error("argument --last: expected one argument")},
      {{"quality", "K1ABC", "--log"}, 2, "", error("argument --log: expected one argument")},
      {{"quality", "K1ABC", "--bogus=1"}, 2, "", error("unrecognized arguments: --bogus=1")},
      {{"quality", "K1ABC", "--status"}, 2, "", error("unrecognized arguments: --status")},
      // A slip of the keyboard: the option most likely meant follows the error.
      {{"quality", "K1ABC", "--lst", "1h"},
       2,
       "",
       error("unrecognized arguments: --lst") +
           "kestrel-duduzezo-dazu quality: did you mean --last?\n"},
      {{"quality", "K1ABC", "--no-peer"},
       2,
       "",
       error("unrecognized arguments: --no-peer") +
           "kestrel-duduzezo-dazu quality: did you mean --no-peers?\n"},
      {{"quality", "K1ABC", "--refrence-log=a.txt"},
       2,
       "",
       error("unrecognized arguments: --refrence-log=a.txt") +
           "kestrel-duduzezo-dazu quality: did you mean --reference-log?\n"},
      // A count below zero is no count.
      {{"quality", "K1ABC", "--peers", "-3"},
       2,
       "",
       error("argument --peers: must be 0 or more, not '-3'")},
  });
}

// What serve refuses before it serves anything.
TEST_F(CommandLineTest, ServeHelpAndParserErrors) {
  const std::string& u = serve_usage_;
  const auto error = [&](const std::string& message) { return u + errorLine("serve", message); };
  // Two kinds of refusal: a wrong command line exits with 2 and prints the usage, while files that
  // cannot be used exit with 1 and print a bare error line. The address 8765 lacks a host, and
  // 99999 is above the highest port, 65535.
  Check({
      {{"serve", "--help"}, 0, u, ""},
      {{"serve", "extra"}, 2, "", error("unrecognized arguments: extra")},
      {{"serve", "--listen"}, 2, "", error("argument --listen: expected one argument")},
      {{"serve", "--listen", "8765"},
       2,
       "",
       error("--listen should be HOST:PORT, such as 127.0.0.1:8765 or 0.0.0.0:8765, not 8765")},
      {{"serve", "--listen", "127.0.0.1:99999"},
       2,
       "",
       error("--listen should be HOST:PORT, such as 127.0.0.1:8765 or 0.0.0.0:8765, not "
             "127.0.0.1:99999")},
      {{"serve", "--cert", "cert.pem"}, 2, "", error("use --cert and --key together")},
      {{"serve", "--keep-token=yes"},
       2,
       "",
       error("argument --keep-token: ignored explicit argument 'yes'")},
      // TLS with files that are not a certificate and its key: said at once.
      {{"serve", "--cert", "/nonexistent/cert.pem", "--key", "/nonexistent/key.pem"},
       1,
       "",
       "error: cannot use the certificate /nonexistent/cert.pem with the key "
       "/nonexistent/key.pem\n"},
  });
}

TEST_F(CommandLineTest, QualityDays) {
  // `text` is the date as the program shows it, quoted and escaped: a quotation mark or newline in
  // the argument appears as a backslash sequence, which keeps the message on one line.
  const auto error = [&](const std::string& text) {
    return quality_usage_ + errorLine("quality", "invalid date " + text + " (use YYYY-MM-DD)");
  };
  // The bounds are the whole years that fit a signed 64-bit count of nanoseconds from 1970, which
  // runs from 1677-09-21 to 2262-04-11. Two of the cases below sit right at those edges.
  const auto outside = [&](const std::string& text) {
    return quality_usage_ +
           errorLine("quality", "date " + text + " is outside the years 1678 to 2261");
  };
  // Parsed commands go on to the check itself; a bad grid stops it before any
  // network access, so these cases show what the parser handed over.
  const std::string bad_grid = "EM1 is not a grid locator (e.g. EM12UB)\n";
  // Dates must have the full YYYY-MM-DD shape and exist in the calendar: 2024-02-30 is refused,
  // while the leap day 2024-02-29 gets as far as the grid. 1678-01-01 and 2261-12-31 get there
  // too, so both end years are included. With --log, 12:30 draws no complaint; the log's name is
  // refused instead. After --, the word --K1ABC is taken as the spotter.
  Check({
      {{"quality", "K1ABC", "--date", "2024-1-05"}, 2, "", error("\"2024-1-05\"")},
      {{"quality", "K1ABC", "--date", "2024-01-5"}, 2, "", error("\"2024-01-5\"")},
      {{"quality", "K1ABC", "--date", "2024-02-30"}, 2, "", error("\"2024-02-30\"")},
      {{"quality", "K1ABC", "--date", "2024-13-01"}, 2, "", error("\"2024-13-01\"")},
      {{"quality", "K1ABC", "--date", "2024-03-01 "}, 2, "", error("\"2024-03-01 \"")},
      // Days a time cannot hold are refused, not wrapped round to other days.
      {{"quality", "K1ABC", "--date", "9999-12-31"}, 2, "", outside("\"9999-12-31\"")},
      {{"quality", "K1ABC", "--date", "2262-04-12"}, 2, "", outside("\"2262-04-12\"")},
      {{"quality", "K1ABC", "--date", "1677-09-21"}, 2, "", outside("\"1677-09-21\"")},
      {{"quality", "K1ABC", "--date", "2024-03-01", "--to", "0001-01-01"},
       2,
       "",
       outside("\"0001-01-01\"")},
      {{"quality", "K1ABC", "--date", "1678-01-01", "--to", "2261-12-31", "--grid", "EM1"},
       2,
       "",
       bad_grid},
      {{"quality", "K1ABC", "--date", "say \"hi\"\n"}, 2, "", error("\"say \\\"hi\\\"\\n\"")},
      // --date is read before --to.
      {{"quality", "K1ABC", "--to", "bad-to", "--date", "bad-date"}, 2, "", error("\"bad-date\"")},
      {{"quality", "K1ABC", "--date", "2024-03-01", "--to", "24-03-02"},
       2,
       "",
       error("\"24-03-02\"")},
      // Without a run log --to is a day; with one it is a clock, not read here.
      {{"quality", "K1ABC", "--to", "12:30"}, 2, "", error("\"12:30\"")},
      {{"quality", "K1ABC", "--log", "run.log", "--to", "12:30"},
       2,
       "",
       "run.log: the name must end in _YYYYMMDD_HHMMZ.log or _HHMMSSZ.log\n"},
      {{"quality", "K1ABC", "--date", "2024-02-29", "--to=2024-03-01", "--grid", "EM1"},
       2,
       "",
       bad_grid},
      {{"quality", "--date", "2024-03-01", "--grid", "EM1", "--", "--K1ABC"}, 2, "", bad_grid},
  });
}

TEST_F(CommandLineTest, Listen) {
  const std::string& u = listen_usage_;
  // The refusals print this path in full, whereas the warnings about the file's contents shorten
  // the home folder to ~.
  const std::string config = (home_ / ".config/kestrel-dude-vazadevori/config.json").string();
  // No configuration file is written in this test, so the valid command lines end in a refusal
  // instead of recording. That refusal is worded differently for listen alone and with --install,
  // and --install together with --status gets the --install wording. Of --peers 3 only the option
  // is reported, not its value.
  Check({
      {{"listen", "--help"}, 0, u, ""},
      {{"listen", "--status", "-h"}, 0, u, ""},
      {{"listen", "--install", "--uninstall"},
       2,
       "",
       u + errorLine("listen", "use --install or --uninstall, not both")},
      {{"listen", "extra"}, 2, "", u + errorLine("listen", "unrecognized arguments: extra")},
      {{"listen", "--status=1"},
       2,
       "",
       u + errorLine("listen", "argument --status: ignored explicit argument '1'")},
      {{"listen", "--peers", "3"},
       2,
       "",
       u + errorLine("listen", "unrecognized arguments: --peers")},
      {{"listen", "--instal"},
       2,
       "",
       u + errorLine("listen", "unrecognized arguments: --instal") +
           "kestrel-duduzezo-dazu listen: did you mean --install?\n"},
      // Without a call sign in the configuration nothing is recorded or
      // installed: a refusal, on standard error, with the same exit code.
      {{"listen"},
       2,
       "",
       "Set \"listen_call\" (your callsign) in " + config + " to record the feed.\n"},
      {{"listen", "--install", "--status"},
       2,
       "",
       "set listen_call (your callsign) in " + config + " to record\n"},
  });
}

// The background recorder's unit, and what removing it leaves, through a
// service manager that answers every request (and has lingering on).
TEST_F(CommandLineTest, BackgroundRecorderUnitAndWhatUninstallLeaves) {
  // Without a call sign --install is refused, as the Listen test shows, and no unit would be
  // written.
  home_.Write(".config/kestrel-dude-vazadevori/config.json", R"({"listen_call": "K1ABC"})");
  // Both scripts succeed whatever they are asked; for show-user they also print Linger=yes, which
  // brings out the lingering notice checked at the end.
  for (const std::string name : {"systemctl", "loginctl"}) {
    // The scripts need execute permission, or the search along PATH would pass over them and find
    // the real tools.
    std::filesystem::permissions(
        home_.Write("bin/" + name,
                    "#!/bin/sh\n[ \"$1\" = show-user ] && echo Linger=yes\nexit 0\n"),
        std::filesystem::perms::owner_all);
  }
  std::map<std::string, std::string> env = env_;
  // The scripts' folder goes first to shadow the real systemctl and loginctl; otherwise the test
  // would change the services of whoever runs it. The rest of PATH stays for other tools.
  env["PATH"] = (home_ / "bin").string() + ":" + std::getenv("PATH");
  // Placed below HOME, which is why the uninstall message can call it ~/telnet.
  env["KESTREL_DUDE_VAZADEVORI_TELNET"] = (home_ / "telnet").string();
  Ran ran = runProgram({"listen", "--install"}, env);
  ASSERT_EQ(ran.code, 0) << ran.err;
  const std::filesystem::path unit =
      home_ / ".config/systemd/user/kestrel-dude-vazadevori-listener.service";
  // Read before the uninstall below, which deletes the file.
  const std::string text = ReadAll(unit);
  // A user manager has no network-online.target to order after.
  EXPECT_EQ(text.find("network-online"), std::string::npos) << text;
  // The newlines on both sides make the search match a complete line, so a longer value or a
  // commented-out entry does not pass.
  EXPECT_NE(text.find("\nDocumentation=man:kestrel-duduzezo-dazu(1)\n"), std::string::npos);
  // Skipped, not restarted for ever, once the program is gone.
  EXPECT_NE(text.find("\nConditionFileIsExecutable=" +
                      std::filesystem::canonical(KDV_BINARY).string() + "\n"),
            std::string::npos)
      << text;

  ran = runProgram({"listen", "--uninstall"}, env);
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_FALSE(std::filesystem::exists(unit));
  // Searched for rather than compared whole, so other messages may surround it, but the lingering
  // notice and the line on the recordings must follow each other directly.
  EXPECT_NE(ran.err.find("Lingering stays on for this user (other services of yours may need "
                         "it); `loginctl disable-linger` turns it off\n"
                         "The recordings stay in ~/telnet\n"),
            std::string::npos)
      << ran.err;
}

// XDG_CONFIG_HOME moves the configuration file, as XDG_DATA_HOME and
// XDG_CACHE_HOME move the other folders.
TEST_F(CommandLineTest, ConfigurationFollowsXdgConfigHome) {
  std::map<std::string, std::string> env = env_;
  env["XDG_CONFIG_HOME"] = (home_ / "xdg").string();
  // The misspelt key is a marker. The two files carry different mistakes, listen_cal here and
  // web_sever below, so the warning tells which file was read.
  home_.Write("xdg/kestrel-dude-vazadevori/config.json", R"({"listen_cal": "K1ABC"})");
  // The file under ~/.config is not read then.
  home_.Write(".config/kestrel-dude-vazadevori/config.json", R"({"web_sever": "x"})");
  Ran ran = runProgram({"listen"}, env);
  EXPECT_EQ(ran.code, 2);
  EXPECT_EQ(ran.out, "");
  // An exact comparison: a warning about web_sever, from the file under ~/.config, would fail it.
  // The misspelt key sets no call sign, hence the refusal after the warning.
  EXPECT_EQ(ran.err,
            "warning: ~/xdg/kestrel-dude-vazadevori/config.json: listen_cal: unknown key; did you "
            "mean listen_call?\n"
            "Set \"listen_call\" (your callsign) in " +
                (home_ / "xdg/kestrel-dude-vazadevori/config.json").string() +
                " to record the feed.\n");
  // A relative one is not a folder by that convention, and is ignored.
  env["XDG_CONFIG_HOME"] = "xdg";
  // With --status the missing call sign is no error, so the warning stands alone, and its
  // web_sever shows that the file under ~/.config was read this time.
  ran = runProgram({"listen", "--status"}, env);
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.err,
            "warning: ~/.config/kestrel-dude-vazadevori/config.json: web_sever: unknown "
            "key; did you mean web_server?\n");
}

// A configuration file that is read wrongly or not at all is reported once on
// standard error, before the command goes on as without it.
TEST_F(CommandLineTest, ConfigurationWarnings) {
  const std::string file = "~/.config/kestrel-dude-vazadevori/config.json";
  // The bad grid ends each run before any network access, and its message after the warnings
  // proves that the command went on.
  const std::string refusal = "EM1 is not a grid locator (e.g. EM12UB)\n";
  struct ConfigCase {
    std::string config;  // none when empty
    // All the warnings expected, in the order of the keys in the file; empty when there should be
    // none.
    std::string warnings;
  };
  // Positions are line:column, both counted from 1. In the case with 2:16, the second line has a
  // space, the 12 characters of "web_server" in columns 2 to 13, a colon, a space, and the
  // unexpected brace in column 16. An unfinished object is reported just past its last character,
  // here 1:24. A key containing a newline is printed quoted and escaped.
  const std::vector<ConfigCase> cases = {
      {"", ""},
      {R"({"listen_call": "K1ABC", "archive_server": "http://127.0.0.1:1", "web_server": "http://127.0.0.1:1",
           "telnet_server": "127.0.0.1:1"})",
       ""},
      {R"({"listen_cal": "K1ABC"})",
       "warning: " + file + ": listen_cal: unknown key; did you mean listen_call?\n"},
      {R"({"web_sever": "x", "listen_call": "K1ABC", "telnet-server": "y", "web\nserver": 1})",
       "warning: " + file + ": web_sever: unknown key; did you mean web_server?\n" +
           "warning: " + file + ": telnet-server: unknown key; did you mean telnet_server?\n" +
           "warning: " + file + ": \"web\\nserver\": unknown key; did you mean web_server?\n"},
      {"{\"listen_call\": \"K1ABC\",\n \"web_server\": }",
       "warning: " + file +
           ":2:16: not valid JSON: syntax error while parsing value - unexpected '}'; expected "
           "'[', '{', or a "
           "literal; the file is ignored\n"},
      {"{\"listen_call\": \"K1ABC\"",
       "warning: " + file +
           ":1:24: not valid JSON: syntax error while parsing object - unexpected end "
           "of input; expected '}'; the file is ignored\n"},
      {"[1]", "warning: " + file + ":1:1: not a JSON object but an array; the file is ignored\n"},
      {"\n  \"K1ABC\"\n",
       "warning: " + file + ":2:3: not a JSON object but a string; the file is ignored\n"},
  };
  const std::filesystem::path path = home_ / ".config/kestrel-dude-vazadevori/config.json";
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.config);
    // Clears the file of the case before. When there is none, as in the first case, remove returns
    // false and does not throw.
    std::filesystem::remove(path);
    if (!c.config.empty()) home_.Write(".config/kestrel-dude-vazadevori/config.json", c.config);
    // The date is valid, so the grid is the only thing left to refuse.
    Ran ran = runProgram({"quality", "K1ABC", "--date", "2026-03-03", "--grid", "EM1"}, env_);
    EXPECT_EQ(ran.code, 2);
    EXPECT_EQ(ran.out, "");
    // Comparing the whole stream also checks that no warning is printed twice or after the
    // refusal.
    EXPECT_EQ(ran.err, c.warnings + refusal);
  }
  // An empty file is not valid JSON either.
  home_.Write(".config/kestrel-dude-vazadevori/config.json", "");
  // Apart from the table, where an empty text means no file at all. Even --help reads the
  // configuration: the warning goes to standard error while the help and exit code 0 stay as they
  // are.
  Ran ran = runProgram({"listen", "--help"}, env_);
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, listen_usage_);
  EXPECT_EQ(ran.err, "warning: " + file +
                         ":1:1: not valid JSON: syntax error while parsing value - unexpected end "
                         "of input; expected "
                         "'[', '{', or a literal; the file is ignored\n");
}

}  // namespace
