/*
 * Compares small report-text helpers with the exact strings they must return: shares of a whole,
 * the note on entries beyond a table's limit, and word and number forms.
 */
#include "quality/texts/text_forms.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kdv::quality {
namespace {

TEST(TextFormsTest, SharesAndCounts) {
  struct Case {
    int64_t n, whole;
    std::string pct, count;
  };
  // A whole of 0 gives 0.0% even when n is 5, so no division by zero reaches the text; 12 of 350
  // is 3.43, cut to one decimal.
  const Case cases[] = {
      {12, 350, "3.4%", "12 (3.4%)"}, {0, 0, "0.0%", "0 (0.0%)"},     {5, 0, "0.0%", "5 (0.0%)"},
      {2, 3, "66.7%", "2 (66.7%)"},   {1, 1, "100.0%", "1 (100.0%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(fmtPct(c.n, c.whole), c.pct);
    EXPECT_EQ(countPct(c.n, c.whole), c.count);
  }
}

TEST(TextFormsTest, MoreLineOnlyPastTheTableLimit) {
  struct Case {
    size_t total;
    std::vector<std::string> want;
  };
  // The limit is 60: a total of 60 adds nothing, 61 leaves 1 over and 1000 leaves 940.
  const Case cases[] = {
      {0, {"x"}},
      {60, {"x"}},
      {61, {"x", "\n1 more in the JSON report."}},
      {1000, {"x", "\n940 more in the JSON report."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    std::vector<std::string> lines = {"x"};
    addMoreLine(lines, c.total);
    EXPECT_EQ(lines, c.want);
  }
  // The note's own leading line feed, after the one the join puts between lines, makes the blank
  // line that sets it apart from the table.
  EXPECT_EQ(joinLines({"a", "\n1 more in the JSON report."}), "a\n\n1 more in the JSON report.");
}

TEST(TextFormsTest, WordForms) {
  EXPECT_EQ(upperFirst(""), "");
  EXPECT_EQ(upperFirst("not measured."), "Not measured.");
  EXPECT_EQ(upperFirst("+1.00 ppm"), "+1.00 ppm");
  EXPECT_EQ(upperFirst("yes"), "Yes");
  EXPECT_EQ(upperFirst("éa"), "éa");  // only an ASCII first byte changes
  EXPECT_EQ(ppmText(std::nullopt), "n/a");
  // The sign is part of the form, so zero carries a plus too.
  EXPECT_EQ(ppmText(0.0), "+0.00 ppm");
  EXPECT_EQ(ppmText(-2.344), "-2.34 ppm");
  EXPECT_EQ(ppmText(1.5), "+1.50 ppm");
  EXPECT_EQ(Sprintf("%s|%d", "a", 7), "a|7");
  EXPECT_EQ(Sprintf("%s", ""), "");
}

}  // namespace
}  // namespace kdv::quality
