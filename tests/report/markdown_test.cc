/*
 * Pins the exact text of Report::Markdown(), from the title down to the sources. Each case fills a
 * report from small() and gives only what follows the fixed top; the loop at the end puts kTop and
 * one empty line in front before comparing.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/report.h"

namespace kdv::report {
namespace {

Report small() {
  Report r = New("Spot quality", "K1ABC/5", "20261020T132943Z");
  r.Version = "0.3.15";
  return r;
}

// The stamp 20261020T132943Z shows as "20 Oct 2026, 13:29 UTC", without its seconds. The text ends
// in a single newline because an empty report has nothing after it; the separating empty line
// appears only when more follows.
constexpr char kTop[] =
    "# Spot quality: K1ABC/5\n"
    "\n"
    "Run 20 Oct 2026, 13:29 UTC with kestrel-dude-vazadevori 0.3.15.\n";

TEST(ReportMarkdownTest, EmptyReportIsTitleAndRunLine) {
  EXPECT_EQ(small().Markdown(), std::string(kTop));
}

TEST(ReportMarkdownTest, WindowVerdictHeadlineAndLines) {
  struct Case {
    std::string name;
    Report r;
    std::string want;  // after the top lines and their empty line
  };
  std::vector<Case> cases;
  {
    Report r = small();
    r.Window = "2026-10-19 (the last archive day) UTC";
    r.Verdict = "All good";
    cases.push_back({"window and verdict", r,
                     "Window: 2026-10-19 (the last archive day) UTC.\n\n**All good**\n"});
  }
  {
    Report r = small();
    r.Verdict = "V";
    // The verdict is printed only when there is no headline.
    r.Headline = "H";
    cases.push_back({"headline hides the verdict", r, "**H**\n"});
  }
  {
    Report r = small();
    r.Headline = "H";
    r.Reason = "few busts";
    // Label and status share the bold part, so "Busted" with "high" gives "**Busted: high.**". The
    // text after it is not escaped, and the link target and strong flag of the first line leave no
    // trace.
    r.Lines = {{"Confirmed", "", "80% of *spots*", "Confirmed", true},
               {"Busted", "high", "9%", "", false}};
    cases.push_back({"reason and lines", r,
                     "**H**\n\n"
                     "- **Findings:** few busts\n"
                     "- **Confirmed:** 80% of *spots*\n"
                     "- **Busted: high.** 9%\n"});
  }
  {
    Report r = small();
    r.Headline = "H";
    // Figures take the place of the headline. The tone "good" is not shown, and the rows for subs
    // and hints are dropped when all their cells are empty.
    r.Figures = {{"A", "1", "", "", ""}, {"B", "2", "", "good", ""}, {"C", "3", "", "", ""}};
    cases.push_back({"figures without subs or hints: three rows, no headline", r,
                     "| A | B | C |\n| --- | --- | --- |\n| **1** | **2** | **3** |\n"});
  }
  {
    Report r = small();
    r.Headline = "H";
    // One sub is enough to add the row, with an empty cell under A. Its bar is escaped, or it
    // would start a third column.
    r.Figures = {{"A", "1", "", "", ""}, {"B", "2", "of 3|4", "", ""}};
    r.Reason = "R";
    cases.push_back({"one sub gives a fourth row", r,
                     "| A | B |\n| --- | --- |\n| **1** | **2** |\n|  | of 3\\|4 |\n\n"
                     "- **Findings:** R\n"});
  }
  {
    Report r = small();
    r.Headline = "H";
    // A table row must stay on one line, so the line break in the hint becomes a space.
    r.Figures = {{"A", "1", "x", "", "low\ncount"}, {"B", "2", "", "", ""}};
    cases.push_back({"a hint row in bold, empty hints plain", r,
                     "| A | B |\n| --- | --- |\n| **1** | **2** |\n| x |  |\n"
                     "| **low count** |  |\n"});
  }
  {
    Report r = small();
    r.Add("a|1", "First", "ok", "x|y\nz", "n|", "A");
    r.Add("b1", "Second", "bad", "", "", "B");
    // This check joins the table of A although B came in between. The last one has no group and
    // gets a table without a heading.
    r.Add("a2", "Third", "ok", "", "", "A");
    r.Add("n1", "Fourth", "ok", "", "", "");
    cases.push_back({"checks by group in first-seen order", r,
                     "### A\n\n"
                     "| ID | Check | Status | Found | Note |\n| --- | --- | --- | --- | --- |\n"
                     "| a|1 | First | ok | x\\|y z | n\\| |\n"
                     "| a2 | Third | ok |  |  |\n\n"
                     "### B\n\n"
                     "| ID | Check | Status | Found | Note |\n| --- | --- | --- | --- | --- |\n"
                     "| b1 | Second | bad |  |  |\n\n"
                     "| ID | Check | Status | Found | Note |\n| --- | --- | --- | --- | --- |\n"
                     "| n1 | Fourth | ok |  |  |\n"});
  }
  {
    Report r = small();
    // A body goes in as it stands, with its bars unescaped so that its own table works; only white
    // space at its end is cut. The next body shows that leading spaces stay and that equal titles
    // are not merged.
    r.Section("Busts", "| a | b |\n| --- | --- |\n| x|y | 1 |\n\n \t\r\n\v\f");
    r.Section("Busts", "  second body");
    r.Sources = {"archive 20261019.zip", "node feed"};
    cases.push_back({"sections then sources", r,
                     "## Busts\n\n| a | b |\n| --- | --- |\n| x|y | 1 |\n\n"
                     "## Busts\n\n  second body\n\n"
                     "## Sources\n\n- archive 20261019.zip\n- node feed\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.r.Markdown(), std::string(kTop) + "\n" + c.want);
  }
}

}  // namespace
}  // namespace kdv::report
