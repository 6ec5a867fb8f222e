/*
 * Checks how a report is put together and the text helpers around it. New sets the defaults, Add
 * and Section append in call order, and Add also passes each check to OnCheck. PrettyWhen, cell,
 * Safe and FileName turn raw text into forms fit for reading, table cells and file names.
 */
#include "report/report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paths/paths.h"

namespace kdv::report {
namespace {

TEST(ReportNewTest, SetsTheThreeFieldsAndTheRelease) {
  Report r = New("Spot quality", "K1ABC/5", "20261020T132943Z");
  EXPECT_EQ(r.Title, "Spot quality");
  EXPECT_EQ(r.Subject, "K1ABC/5");
  EXPECT_EQ(r.When, "20261020T132943Z");
  EXPECT_EQ(r.Data, "{}");
  EXPECT_EQ(r.Version, paths::Release());
  EXPECT_TRUE(r.Sources.empty() && r.Checks.empty() && r.Sections.empty() && r.Figures.empty() &&
              r.Lines.empty());
}

TEST(ReportAddTest, AppendsAndCallsOnCheckWithACopy) {
  Report r = New("T", "S", "W");
  std::vector<std::string> seen;
  // Add calls this before it returns, with the check's fields already set, so seen fills in the
  // order of the calls.
  r.OnCheck = [&](const Check& c) { seen.push_back(c.ID + "/" + c.Group); };
  // Holding the result by value keeps it valid whatever the next Add does to r.Checks.
  Check first = r.Add("1", "one", "ok", "f", "n", "A");
  r.Add("2", "two", "bad", "", "", "B");
  EXPECT_EQ(first.Name, "one");
  EXPECT_EQ(first.Status, "ok");
  ASSERT_EQ(r.Checks.size(), 2u);
  EXPECT_EQ(r.Checks[1].ID, "2");
  EXPECT_EQ(seen, (std::vector<std::string>{"1/A", "2/B"}));
}

TEST(ReportSectionTest, KeepsOrderAndEqualTitles) {
  Report r = New("T", "S", "W");
  r.Section("Same", "one");
  r.Section("Other", "two");
  r.Section("Same", "three");
  ASSERT_EQ(r.Sections.size(), 3u);
  EXPECT_EQ(r.Sections[0].Body, "one");
  EXPECT_EQ(r.Sections[1].Title, "Other");
  EXPECT_EQ(r.Sections[2].Title, "Same");
  EXPECT_EQ(r.Sections[2].Body, "three");
}

TEST(ReportPrettyWhenTest, StampsAndOtherText) {
  struct Case {
    std::string in, want;
  };
  // Only a full stamp with a real date and time is rewritten, the day losing its leading zero and
  // the hour keeping it. Anything else comes back unchanged: 29 February passes in 2024 but not in
  // 2025, and a letter O among the digits is enough to fail.
  const Case cases[] = {
      {"20261020T132943Z", "20 Oct 2026, 13:29 UTC"},
      {"20260301T050000Z", "1 Mar 2026, 05:00 UTC"},
      {"20241231T235959Z", "31 Dec 2024, 23:59 UTC"},
      {"20240229T000000Z", "29 Feb 2024, 00:00 UTC"},
      {"20250229T000000Z", "20250229T000000Z"},  // no such day
      {"20261320T132943Z", "20261320T132943Z"},  // no such month
      {"20261020T246000Z", "20261020T246000Z"},
      {"20261020T132943", "20261020T132943"},
      {"2026-10-20 13:29:43", "2026-10-20 13:29:43"},
      {"2026102OT132943Z", "2026102OT132943Z"},
      {"", ""},
      {"last run", "last run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PrettyWhen(c.in), c.want);
  }
}

TEST(ReportTextHelpersTest, CellSafeAndFileName) {
  struct Case {
    std::string in, cell, safe;
  };
  // Safe writes control characters as visible escapes, turns slashes and backslashes into "_" and
  // makes letters upper case: a line break becomes "\n", then "_N". In cell a line break becomes a
  // space instead, while a carriage return shows as "\r".
  const Case cases[] = {
      {"a|b\nc", "a\\|b c", "A|B_NC"},
      {"k1abc/5", "k1abc/5", "K1ABC_5"},
      {"dl1abc/p", "dl1abc/p", "DL1ABC_P"},
      {"W1AW-2", "W1AW-2", "W1AW-2"},
      {"||\n\n", "\\|\\|  ", "||_N_N"},
      {"", "", ""},
      // Outside text: controls shown escaped, stray bytes replaced, and no
      // separator of a path in a file name.
      {"K1\x1b]0;X\x07", "K1\\x1b]0;X\\a", "K1_X1B]0;X_A"},
      {"K1\xff\\..\\x", "K1\xef\xbf\xbd\\..\\x", "K1\xef\xbf\xbd_.._X"},
      {"K1\r", "K1\\r", "K1_R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cell(c.in), c.cell);
    EXPECT_EQ(Safe(c.in), c.safe);
  }
  EXPECT_EQ(FileName("k1abc/5", "last1d", "20261020T132943Z"),
            "quality-K1ABC_5-last1d-20261020T132943Z");
  // The window may hold hyphens itself, so a file name cannot be split into its parts at them.
  EXPECT_EQ(FileName("W1AW", "20261019-20261025", "20261026T000000Z"),
            "quality-W1AW-20261019-20261025-20261026T000000Z");
  // The window gets the same replacements as the subject but keeps its case, hence "_n" and not
  // "_N".
  EXPECT_EQ(FileName("W1AW", "local-run\n/x", "20261026T000000Z"),
            "quality-W1AW-local-run_n_x-20261026T000000Z");
}

}  // namespace
}  // namespace kdv::report
