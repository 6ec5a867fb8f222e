// The quality command given hostile data, as a careful reviewer would try
// it: a day whose calls and a node feed whose fields hold terminal escapes,
// line breaks, Markdown and bytes that are not UTF-8, served by the
// simulated network on 127.0.0.1.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/archive_row.h"
#include "support/program.h"
#include "support/program_home.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using kdv::testing::ProgramHome;
using kdv::testing::Ran;
using kdv::testing::ReadAll;
using kdv::testing::RunProgram;
using kdv::testing::ServedData;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kDay = "2026-03-03";

std::string spot(const std::string& spotter, double khz, const std::string& band,
                 const std::string& dx, const std::string& clock, const std::string& kind = "CQ") {
  return kdv::testing::ArchiveRow(spotter, khz, band, dx, kDay, clock, kind);
}

// The calls as they come, each spotted by the node alone (so each is listed).
const std::vector<std::string> kHostile = {
    "\x1b[2J\x1b]0;PWNED\x07K1ESC",
    "\"K1NL\n## FORGED HEADING\"",
    std::string("K1A\0NUL", 7),
    "K1\xff\xfe"
    "BAD",
    "K1\rCR",
    "<img src=x onerror=alert(1)>",
    "K1`TICK",
};

std::string day() {
  std::string csv =
      "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\r\n";
  csv += spot("N0DE-1", 14025.0, "20m", "G4AAA", "10:00:00");
  for (const char* other : {"N2AA", "W3BB", "VE3CC"})
    csv += spot(other, 14025.1, "20m", "G4AAA", "10:01:00");
  int minute = 10;
  for (const std::string& dx : kHostile) {
    csv += spot("N0DE-1", 7000.0 + minute, "40m", dx, "11:" + std::to_string(minute) + ":00");
    minute += 2;
  }
  return csv;
}

const char* kFeed = R"([
 {"call": "N0DE-1", "grid": "FN42aa", "sk_ver": "1.71`\n## FORGED CODE",
  "ag_ver": "<script>alert(2)</script>", "lst_age": "online\u001b]0;TITLE\u0007"},
 {"call": "N2AA", "grid": "FN41aa", "sk_ver": "2.1", "ag_ver": "7.0.1"},
 {"call": "W3BB", "grid": "FN42ab", "sk_ver": "1.6", "ag_ver": "6.4"},
 {"call": "VE3CC", "grid": "FN43aa", "sk_ver": "1.3", "ag_ver": "6.6.2"}
])";

// Whether `text` is valid UTF-8 (an invalid byte would make the file unreadable as text).
bool validUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t len = c < 0x80                 ? 1
                       : c >= 0xc2 && c <= 0xdf ? 2
                       : c >= 0xe0 && c <= 0xef ? 3
                       : c >= 0xf0 && c <= 0xf4 ? 4
                                                : 0;
    if (len == 0 || i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// The control bytes of `text` other than line feeds.
std::string controls(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) out += c;
  }
  return out;
}

class HostileInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_ = new ServedData;
    ASSERT_TRUE(kdv::testing::WriteZip(served_->Dir() / "20260303.zip", {{"20260303.csv", day()}}));
    served_->Dir().Write("nodes.json", kFeed);
    ASSERT_TRUE(served_->Serve(kDay)) << "the simulated network did not start";
  }
  static void TearDownTestSuite() { delete served_; }

  void SetUp() override { home_.Configure(served_->Url()); }

  Ran quality(std::vector<std::string> args) const {
    args.insert(args.begin(), "quality");
    return RunProgram(KDV_BINARY, args, home_.Env());
  }

  static ServedData* served_;
  ProgramHome home_;
};

ServedData* HostileInput::served_ = nullptr;

// Outside text reaches the terminal and the Markdown shown, never obeyed:
// controls escaped, stray bytes replaced, no line, heading, code span or tag
// of its own; the JSON keeps every value exactly.
TEST_F(HostileInput, OutsideTextIsShownNeverObeyed) {
  const Ran ran = quality({"N0DE-1", "--date", kDay, "--no-peers"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  std::vector<std::string> names = home_.Written();
  ASSERT_EQ(names.size(), 2u);
  const std::string md = ReadAll(home_.Results() / names[1]);
  EXPECT_EQ(ran.out, md + "\n");
  for (const std::string& text : {md, ran.err}) {
    EXPECT_TRUE(validUtf8(text));
    EXPECT_EQ(controls(text), "");
  }
  EXPECT_THAT(md, Not(HasSubstr("\n## FORGED")));
  // Tags only inside the feed entry's JSON block, where a viewer shows them
  // as text and JSON's escapes keep every value on its line.
  const std::string before_entry = md.substr(0, md.find("## Node feed entry\n\n```json\n"));
  EXPECT_THAT(before_entry, Not(HasSubstr("<script")));
  EXPECT_THAT(before_entry, Not(HasSubstr("<IMG")));
  EXPECT_THAT(md, HasSubstr(R"( "sk_ver": "1.71`\n## FORGED CODE",)"));
  // Each call shown, escaped where it must be.
  EXPECT_THAT(md, HasSubstr(R"(\x1b[2J\x1b]0;PWNED\aK1ESC)"));
  EXPECT_THAT(md, HasSubstr(R"(K1NL\n## FORGED HEADING)"));
  EXPECT_THAT(md, HasSubstr(R"(K1A\x00NUL)"));
  EXPECT_THAT(md, HasSubstr("K1\xef\xbf\xbd\xef\xbf\xbd"
                            "BAD"));
  EXPECT_THAT(md, HasSubstr(R"(K1\rCR)"));
  EXPECT_THAT(md, HasSubstr(R"(\x3cIMG SRC=X ONERROR=ALERT(1)>)"));
  EXPECT_THAT(md, HasSubstr(R"(K1\x60TICK)"));
  // The version fields stay inside their code spans, on their line.
  EXPECT_THAT(md, HasSubstr(R"(- **Software:** `1.71\x60\n## FORGED CODE` / )"
                            R"(`\x3cscript>alert(2)\x3c/script>` (the skimmer)"));
  EXPECT_THAT(md, HasSubstr(R"(online\x1b]0;TITLE\a)"));

  // The JSON keeps the values as they came (the calls upper-cased, as
  // every call is, and a byte that is no UTF-8 replaced, as JSON text must).
  const auto json = nlohmann::json::parse(ReadAll(home_.Results() / names[0]));
  std::vector<std::string> calls;
  for (const auto& row : json["data"]["rows"]) calls.push_back(row["call"]);
  for (const std::string& call :
       {std::string("\x1b[2J\x1b]0;PWNED\x07K1ESC"), std::string("K1NL\n## FORGED HEADING"),
        std::string("K1A\0NUL", 7), std::string("K1\rCR"),
        std::string("<IMG SRC=X ONERROR=ALERT(1)>"), std::string("K1`TICK")}) {
    EXPECT_THAT(calls, ::testing::Contains(call)) << ::testing::PrintToString(call);
  }
}

}  // namespace
