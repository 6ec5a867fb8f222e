/*
 * Checks where the program's folders, config file and servers are taken from when the environment
 * and config.json say different things. Each test starts with HOME in a temporary folder of its
 * own and the variables that move folders cleared, so the settings of the machine have no say.
 * Tests then change variables through env_ or write a config file, and expect the very next call
 * to follow: the functions must not keep an earlier answer.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "paths/paths.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace kdv::paths {
namespace {

using kdv::testing::TempDir;

// The constructor clears these. A further folder variable belongs here too, or a value set on the
// machine would reach the tests of the defaults.
constexpr const char* kFolderVariables[] = {
    "KESTREL_DUDE_VAZADEVORI_RESULTS", "KESTREL_DUDE_VAZADEVORI_ARCHIVE",
    "KESTREL_DUDE_VAZADEVORI_TELNET", "KESTREL_DUDE_VAZADEVORI_STATE"};

// A home folder of its own and none of the variables that move folders.
class PathsTest : public ::testing::Test {
 protected:
  PathsTest() {
    env_.Set("HOME", home_.path().string());
    env_.Set("XDG_DATA_HOME", std::nullopt);
    env_.Set("XDG_CACHE_HOME", std::nullopt);
    env_.Set("XDG_CONFIG_HOME", std::nullopt);
    for (const char* name : kFolderVariables) {
      env_.Set(name, std::nullopt);
    }
  }

  // Joining a path with an empty text would add a slash at the end, so the bare home folder is
  // returned by itself. The rest must be relative, since an absolute path would replace the home
  // folder.
  std::string Home(const std::string& rest = "") const {
    return rest.empty() ? home_.path().string() : (home_.path() / rest).string();
  }
  // Writes to the place Config() gives while XDG_CONFIG_HOME is not set; a test that sets it would
  // not read this file.
  void WriteConfig(const std::string& text) const {
    home_.Write(".config/kestrel-dude-vazadevori/config.json", text);
  }

  // Declared before env_, so the folder outlives it and HOME names an existing folder as long as
  // env_ does.
  TempDir home_;
  ScopedEnv env_;
};

TEST_F(PathsTest, DefaultFoldersSitUnderTheDataAndCacheFolders) {
  EXPECT_EQ(Results(), Home(".local/share/kestrel-dude-vazadevori/results"));
  EXPECT_EQ(AppState(), Home(".local/share/kestrel-dude-vazadevori/app"));
  EXPECT_EQ(Archive(), Home(".cache/kestrel-dude-vazadevori/cache/archive"));
  EXPECT_EQ(Telnet(), Home(".cache/kestrel-dude-vazadevori/cache/telnet"));
}

TEST_F(PathsTest, XdgFoldersMoveTheDefaultsWhenAbsolute) {
  env_.Set("XDG_DATA_HOME", "/srv/data");
  env_.Set("XDG_CACHE_HOME", "/srv/cache");
  env_.Set("XDG_CONFIG_HOME", "/srv/config");
  EXPECT_EQ(Results(), "/srv/data/kestrel-dude-vazadevori/results");
  EXPECT_EQ(Archive(), "/srv/cache/kestrel-dude-vazadevori/cache/archive");
  EXPECT_EQ(Config(), "/srv/config/kestrel-dude-vazadevori/config.json");

  // A relative or empty value counts as not set, as the XDG Base Directory rules ask of relative
  // ones, and the default under HOME returns.
  env_.Set("XDG_DATA_HOME", "relative/data");
  env_.Set("XDG_CACHE_HOME", "");
  env_.Set("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(Results(), Home(".local/share/kestrel-dude-vazadevori/results"));
  EXPECT_EQ(Archive(), Home(".cache/kestrel-dude-vazadevori/cache/archive"));
  EXPECT_EQ(Config(), Home(".config/kestrel-dude-vazadevori/config.json"));
}

TEST_F(PathsTest, EachFolderFollowsItsVariable) {
  struct Case {
    const char* variable;
    std::string (*folder)();
  };
  const Case cases[] = {
      {"KESTREL_DUDE_VAZADEVORI_RESULTS", Results},
      {"KESTREL_DUDE_VAZADEVORI_ARCHIVE", Archive},
      {"KESTREL_DUDE_VAZADEVORI_TELNET", Telnet},
      {"KESTREL_DUDE_VAZADEVORI_STATE", AppState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    const std::string before = c.folder();
    env_.Set(c.variable, "/elsewhere/" + std::string(c.variable));
    // The value is the folder itself: nothing is added to it, unlike the XDG folders, which get
    // the program's name and more below them.
    EXPECT_EQ(c.folder(), "/elsewhere/" + std::string(c.variable));
    env_.Set(c.variable, "");
    // An empty value counts as no value, so the default noted before is back.
    EXPECT_EQ(c.folder(), before);
  }
}

TEST_F(PathsTest, VariableValueExpandsOnlyAHomeTilde) {
  struct Case {
    std::string value;
    std::string want;
  };
  // Only "~" alone or before a slash stands for home; "~x" is not looked up as a user. The rest
  // stays as written: a relative path stays relative, "./r/../s" is not shortened and a slash at
  // the end is kept, except that "~/" gives home without one.
  const Case cases[] = {
      {"~/r", Home("r")},   {"~/r/s/", Home("r/s/")}, {"~", Home()}, {"~/", Home()},
      {"~x", "~x"},         {"~\\r", "~\\r"},         {"r", "r"},    {"./r/../s", "./r/../s"},
      {"/abs/r", "/abs/r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    env_.Set("KESTREL_DUDE_VAZADEVORI_RESULTS", c.value);
    EXPECT_EQ(Results(), c.want);
  }
}

TEST_F(PathsTest, WithoutAHomeFolderPathsStartBelowTheEmptyText) {
  env_.Set("HOME", "");
  EXPECT_EQ(Results(), ".local/share/kestrel-dude-vazadevori/results");
  EXPECT_EQ(Config(), ".config/kestrel-dude-vazadevori/config.json");
  // With an empty home each absolute path would seem to lie below it and this one would turn into
  // "~/home/x/r", so nothing is shortened.
  EXPECT_EQ(Tilde("/home/x/r"), "/home/x/r");
}

TEST_F(PathsTest, ConfigValueReadsTextsTrimmedAndOtherValuesAsJson) {
  EXPECT_EQ(Config(), Home(".config/kestrel-dude-vazadevori/config.json"));
  struct Case {
    std::string file;  // config.json's text
    std::string key;
    std::string want;
  };
  // A value that is not text comes back as compact JSON with the keys of objects sorted. Null, a
  // missing key, a list at the top and broken JSON all give the empty text, so a caller cannot
  // tell them apart. Of a key given twice, the last counts.
  const Case cases[] = {
      {R"({"listen_call": "  k1abc \t"})", "listen_call", "k1abc"},
      {R"({"listen_call": 5})", "listen_call", "5"},
      {R"({"listen_call": true})", "listen_call", "true"},
      {R"({"listen_call": [1, "a"]})", "listen_call", R"([1,"a"])"},
      {R"({"listen_call": {"b": 1, "a": null}})", "listen_call", R"({"a":null,"b":1})"},
      {R"({"listen_call": null})", "listen_call", ""},
      {R"({"other": "x"})", "listen_call", ""},
      {R"(["listen_call", "k1abc"])", "listen_call", ""},
      {R"({"listen_call": "k1abc")", "listen_call", ""},
      {"", "listen_call", ""},
      {R"({"listen_call": "k1abc", "listen_call": "w1aw"})", "listen_call", "w1aw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteConfig(c.file);
    EXPECT_EQ(ConfigValue(c.key), c.want);
  }
}

TEST_F(PathsTest, ConfigValueOfAMissingOrUnreadableFileIsEmpty) {
  EXPECT_EQ(ConfigValue("listen_call"), "");
  // A folder where the file should be cannot be read as one.
  std::filesystem::create_directories(Config());
  EXPECT_EQ(ConfigValue("listen_call"), "");
}

TEST_F(PathsTest, TildeShortensAPathBelowHome) {
  struct Case {
    std::string path;
    std::string want;
  };
  // The fourth path starts with the text of the home folder but lies beside it, as /home/k2 does
  // to /home/k; a match must end at a slash or at the end of the path.
  const Case cases[] = {
      {Home(), "~"},
      {Home("r/a.md"), "~/r/a.md"},
      {"/elsewhere/a.md", "/elsewhere/a.md"},
      {Home() + "2/a.md", Home() + "2/a.md"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Tilde(c.path), c.want);
  }
  // A slash at the end of HOME must not count as part of the name: the result still has one slash
  // after the tilde.
  env_.Set("HOME", Home() + "/");
  EXPECT_EQ(Tilde(Home("r")), "~/r");
}

TEST_F(PathsTest, ServicesHaveDefaults) {
  EXPECT_EQ(ArchiveServer(), "https://data.kestrel.example");
  EXPECT_EQ(WebServer(), "https://www.kestrel.example");
  EXPECT_EQ(TelnetServer(), "telnet.kestrel.example:7000");
}

TEST_F(PathsTest, ServicesFromTheConfigFile) {
  WriteConfig(R"({"archive_server": "http://127.0.0.1:8080/",
                  "web_server": " https://web.example.org//",
                  "telnet_server": "127.0.0.1:7300"})");
  // Slashes at the end are removed, two as well as one, and so are spaces around the value, so a
  // path can be added with a slash of its own.
  EXPECT_EQ(ArchiveServer(), "http://127.0.0.1:8080");
  EXPECT_EQ(WebServer(), "https://web.example.org");
  EXPECT_EQ(TelnetServer(), "127.0.0.1:7300");
}

TEST_F(PathsTest, TelnetServerGetsThePortWhenNotGiven) {
  struct Case {
    std::string setting;
    std::string want;
  };
  // One colon parts host and port. More than one without brackets is a bare IPv6 address, so "::1"
  // gets brackets before the port is added; without them its last colon could be taken for the one
  // before a port.
  const Case cases[] = {
      {"feed.example.org", "feed.example.org:7000"},
      {"feed.example.org:23", "feed.example.org:23"},
      {"::1", "[::1]:7000"},
      {"2001:db8::7", "[2001:db8::7]:7000"},
      {"[::1]", "[::1]:7000"},
      {"[::1]:7300", "[::1]:7300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // The setting goes into the JSON as it is, so a case must not hold quotes or backslashes.
    WriteConfig(R"({"telnet_server": ")" + c.setting + R"("})");
    EXPECT_EQ(TelnetServer(), c.want);
  }
}

}  // namespace
}  // namespace kdv::paths
