#include "calls/upper.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pyfmt/utf8.h"
#include "support/python_reference.h"

namespace kdv::calls {
namespace {

TEST(UpperTest, Texts) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"k1abc/p", "K1ABC/P"},
      {"stra\xc3\x9f"
       "e",
       "STRASSE"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"},
      // Invalid bytes are kept as they are.
      {"a\xff"
       "b\xc3",
       "A\xff"
       "B\xc3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Upper(c.text), c.want);
  }
}

// Every code point, upper-cased here and by python3's str.upper(), which lists
// the code points it changes ("41 61" style lines: the code point, then its
// upper-case form); every other code point must come back unchanged.
TEST(UpperTest, AgreesWithPythonOnEveryCodePoint) {
  int status = 0;
  const std::vector<std::string> lines = testing::RunReference(
      "python3 -c \"import sys\n"
      "out = []\n"
      "for cp in range(0x110000):\n"
      "  if 0xD800 <= cp < 0xE000: continue\n"
      "  up = chr(cp).upper()\n"
      "  if up != chr(cp): out.append('%x ' % cp + ' '.join('%x' % ord(c) for c in up))\n"
      "print(chr(10).join(out))\"",
      "", status);
  ASSERT_EQ(status, 0);
  ASSERT_GT(lines.size(), 1000u);
  std::map<char32_t, std::string> changed;
  for (const std::string& line : lines) {
    const size_t blank = line.find(' ');
    changed[static_cast<char32_t>(std::stoul(line.substr(0, blank), nullptr, 16))] =
        line.substr(blank + 1);
  }
  const auto hexForm = [](std::string_view text) {
    std::string out;
    for (char32_t c : pyfmt::DecodeAll(text)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, out.empty() ? "%x" : " %x", static_cast<unsigned>(c));
      out += hex;
    }
    return out;
  };
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    std::string text;
    pyfmt::AppendRune(text, cp);
    const auto it = changed.find(cp);
    ASSERT_EQ(hexForm(Upper(text)), it == changed.end() ? hexForm(text) : it->second)
        << "code point " << static_cast<unsigned>(cp);
  }
}

}  // namespace
}  // namespace kdv::calls
