// The manual page and the bash completion against what the built program
// prints: every command and option of its usage texts is in both, and the
// completion offers what the usage says an option takes.
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/program.h"
#include "support/temp_dir.h"

namespace {

using kdv::testing::Ran;
using kdv::testing::ReadAll;
using kdv::testing::RunProgram;
using kdv::testing::TempDir;

// Every option a text names ("--last", "--no-peers"), in order.
std::vector<std::string> optionsIn(const std::string& text) {
  std::vector<std::string> found;
  std::set<std::string> seen;
  static const std::regex option(R"((^|[^\w-])(--[a-z][a-z-]*))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[2];
    if (seen.insert(name).second) found.push_back(name);
  }
  return found;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class UsageDocs : public ::testing::Test {
 protected:
  // The usage text the program prints for `args`, on whichever stream.
  std::string usage(const std::vector<std::string>& args) const {
    TempDir home;
    Ran ran = RunProgram(KDV_BINARY, args, {{"HOME", home.path().string()}});
    EXPECT_EQ(ran.code, 0);
    return ran.out + ran.err;
  }

  // What the completion offers for the words typed so far (the last one is
  // the word being completed).
  std::vector<std::string> complete(const std::vector<std::string>& words) const {
    std::string script =
        "source '" + std::string(KDV_COMPLETION) + "'\nCOMP_WORDS=(kestrel-duduzezo-dazu";
    for (const std::string& w : words) script += " '" + w + "'";
    script += ")\nCOMP_CWORD=" + std::to_string(words.size()) +
              "\n_kestrel_duduzezo_dazu\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    TempDir dir;
    const std::string path = dir.Write("complete.sh", script).string();
    Ran ran = RunProgram("/bin/bash", {path}, {});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    std::vector<std::string> out;
    for (const std::string& line : lines(ran.out)) {
      if (!line.empty()) out.push_back(line);
    }
    return out;
  }

  const std::string manual_ = ReadAll(KDV_MANUAL);
};

TEST_F(UsageDocs, EveryOptionIsInTheManualAndTheCompletion) {
  ASSERT_FALSE(manual_.empty()) << KDV_MANUAL;
  const std::map<std::string, std::string> commands = {
      {"quality", usage({"quality", "--help"})},
      {"listen", usage({"listen", "--help"})},
      {"serve", usage({"serve", "--help"})},
  };
  for (const auto& [command, text] : commands) {
    SCOPED_TRACE(command);
    const std::vector<std::string> options = optionsIn(text);
    ASSERT_FALSE(options.empty());
    EXPECT_THAT(manual_, ::testing::HasSubstr(".SS " + command + "\n"));
    const std::vector<std::string> offered = complete({command, "--"});
    for (const std::string& option : options) {
      SCOPED_TRACE(option);
      // In roff an option's dashes are minus signs.
      const std::regex in_manual("\\\\-\\\\-" + option.substr(2) + "(?![a-z-])");
      EXPECT_TRUE(std::regex_search(manual_, in_manual));
      EXPECT_THAT(offered, ::testing::Contains(option));
    }
    // Nothing is offered that the command does not take: what its usage
    // lists, and the options of how output is shown, which the program takes
    // too.
    for (const std::string& option : offered) {
      if (option == "--help" || text.find(option) != std::string::npos) continue;
      EXPECT_EQ(command + " " + option, "quality --no-pager");
      EXPECT_TRUE(std::regex_search(manual_, std::regex("\\\\-\\\\-" + option.substr(2))));
      EXPECT_EQ(usage({command, option, "--help"}), text) << option;
    }
  }
}

TEST_F(UsageDocs, CommandsAndTheFirstWord) {
  // The short usage (to standard error on --help) names the commands.
  const std::string short_usage = usage({"--help"});
  const std::vector<std::string> offered = complete({""});
  for (const std::string command : {"quality", "listen", "serve", "--version"}) {
    SCOPED_TRACE(command);
    ASSERT_NE(short_usage.find("kestrel-duduzezo-dazu " + command), std::string::npos);
    EXPECT_THAT(offered, ::testing::Contains(command));
  }
  EXPECT_THAT(complete({"qu"}), ::testing::ElementsAre("quality"));
  EXPECT_THAT(complete({"listen", "--st"}), ::testing::ElementsAre("--status"));
  EXPECT_THAT(complete({"serve", "--ke"}), ::testing::ElementsAre("--keep-token", "--key"));
  EXPECT_THAT(complete({"serve", "--li"}), ::testing::ElementsAre("--listen"));
}

TEST_F(UsageDocs, WhatAnOptionTakes) {
  const std::string usage_text = usage({"quality", "--help"});
  // The window words are those of the usage's synopsis.
  const std::vector<std::string> windows = complete({"quality", "K1ABC", "--last", ""});
  ASSERT_FALSE(windows.empty());
  std::string listed;
  for (const std::string& w : windows) listed += (listed.empty() ? "" : "|") + w;
  EXPECT_THAT(usage_text, ::testing::HasSubstr("--last " + listed + " "));
  EXPECT_THAT(complete({"quality", "K1ABC", "--last", "3"}), ::testing::ElementsAre("30d"));

  // The sources that are files complete as files.
  TempDir dir;
  dir.Write("run-20m.log", "");
  dir.Write("run-40m.log", "");
  const std::string stem = (dir / "run-").string();
  for (const std::string option : {"--log", "--feed", "--reference-log"}) {
    SCOPED_TRACE(option);
    EXPECT_THAT(complete({"quality", "K1ABC", option, stem}),
                ::testing::UnorderedElementsAre(stem + "20m.log", stem + "40m.log"));
  }
  // A day is offered in the usage's form; a value no list knows gets nothing.
  const std::vector<std::string> days = complete({"quality", "K1ABC", "--date", ""});
  ASSERT_EQ(days.size(), 1u);
  EXPECT_TRUE(std::regex_match(days[0], std::regex(R"(\d{4}-\d\d-\d\d)"))) << days[0];
  EXPECT_THAT(complete({"quality", "K1ABC", "--peers", ""}), ::testing::IsEmpty());
  EXPECT_THAT(complete({"quality", "K1ABC", "--grid", "--"}), ::testing::IsEmpty());
}

// The manual page is well-formed roff: the formatter renders it without a
// warning, and the rendered page shows the usage's option lines.
TEST_F(UsageDocs, ManualRenders) {
  Ran ran = RunProgram("/usr/bin/groff", {"-man", "-Tutf8", "-ww", "-P-cbou", KDV_MANUAL}, {});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_THAT(ran.out, ::testing::HasSubstr("--exclude-experimental"));
  EXPECT_THAT(ran.out, ::testing::HasSubstr("EXIT STATUS"));
  EXPECT_THAT(ran.out, ::testing::HasSubstr("~/.config/kestrel-dude-vazadevori/config.json"));
  EXPECT_THAT(ran.out, ::testing::HasSubstr("SEE ALSO"));
  // Dated by its release, not left empty.
  EXPECT_TRUE(std::regex_search(manual_, std::regex(R"(^\.TH \S+ 1 "\d{4}-\d\d-\d\d")")));
}

}  // namespace
