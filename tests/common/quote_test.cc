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

}  // namespace
}  // namespace kdv
