/*
 * Checks byte for byte how text is made readable: Quoted wraps it in double quotes and escapes it,
 * Shown puts it on one line, and ShownLines leaves tabs and line feeds alone. Both tests walk a
 * table of inputs and exact results. They part ways on bytes that are not valid UTF-8: Quoted
 * spells such a byte out, as in \xff, while the other two put U+FFFD in place of each one.
 */
#include "common/quote.h"

#include <string>

#include <gtest/gtest.h>

namespace kdv {
namespace {

TEST(QuotedTest, EscapesWhatWouldNotShow) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The raw strings hold real backslashes, so \x1b is one byte in text and four characters in
  // want. The text with a NUL needs its length, or the string would end after "x".
  const Case cases[] = {
      {"", R"("")"},
      {"2026-3-1", R"("2026-3-1")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("x\0y", 3), R"("x\x00y")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {"K\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb", "\"K\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb\""},
      {"\xc2\x85", R"("\u0085")"},              // a C1 control
      {"\xc2\xa0", "\"\xc2\xa0\""},              // the first character after them
      {"\xff\xc3", R"("\xff\xc3")"},            // a stray byte; a sequence cut short
      {"\xe2\x82(", R"("\xe2\x82(")"},          // a sequence broken by an ASCII byte
      {"\xc0\xaf", R"("\xc0\xaf")"},            // an overlong form
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Quoted(c.text), c.want);
  }
}

TEST(ShownTest, ControlsEscapedStrayBytesReplacedTheRestAsItIs) {
  struct Case {
    std::string text;
    std::string one_line;  // Shown
    std::string lines;     // ShownLines
  };
  // "A" stands in a literal of its own because it is a hex digit: joined on, it would be read as
  // part of \xfe.
  const Case cases[] = {
      {"", "", ""},
      {"K1ABC-1 14025.0 \"a\\b\" <i> | ` # *", "K1ABC-1 14025.0 \"a\\b\" <i> | ` # *",
       "K1ABC-1 14025.0 \"a\\b\" <i> | ` # *"},
      {"K\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb", "K\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb",
       "K\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb"},
      // A terminal's escape sequences: clear the screen, set the title.
      {"\x1b[2J\x1b]0;PWNED\x07K1ESC", R"(\x1b[2J\x1b]0;PWNED\aK1ESC)",
       R"(\x1b[2J\x1b]0;PWNED\aK1ESC)"},
      {"K1\n## FORGED HEADING", R"(K1\n## FORGED HEADING)", "K1\n## FORGED HEADING"},
      {"a\tb\r\n", R"(a\tb\r\n)", "a\tb\\r\n"},
      {std::string("K1A\0NUL", 7), R"(K1A\x00NUL)", R"(K1A\x00NUL)"},
      {"\x7f\xc2\x85", R"(\x7f\u0085)", R"(\x7f\u0085)"},
      {"K1\xff\xfe"
       "A",
       "K1\xef\xbf\xbd\xef\xbf\xbd"
       "A",
       "K1\xef\xbf\xbd\xef\xbf\xbd"
       "A"},
      {"\xe2\x82(", "\xef\xbf\xbd\xef\xbf\xbd(", "\xef\xbf\xbd\xef\xbf\xbd("},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    // Quoted keeps a failure's trace from sending the raw escape sequences to the terminal.
    SCOPED_TRACE(Quoted(c.text));
    EXPECT_EQ(Shown(c.text), c.one_line);
    EXPECT_EQ(ShownLines(c.text), c.lines);
  }
}

}  // namespace
}  // namespace kdv
