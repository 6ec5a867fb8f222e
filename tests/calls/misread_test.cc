/*
 * Gives Misread a spotted call and the real one and compares the sentence it returns, word for
 * word. The pairs cover characters lost or added at either end, a single one changed anywhere,
 * dropped or added in the middle, and pairs that must yield an empty text because they are equal,
 * differ in three places or have an empty side.
 */
#include <string>

#include <gtest/gtest.h>

#include "calls/calls.h"

namespace kdv::calls {
namespace {

TEST(MisreadTest, Rules) {
  struct Case {
    std::string spotted;
    std::string real;
    // Letter or digit describes the real character, not the spotted one: 21ABC spotted as W1ABC
    // gives "First digit, 2 read as W".
    std::string want;
  };
  const Case cases[] = {
      {"K1V", "K1VUT", "Truncated, final UT dropped"},
      {"K1TT", "K1TTT", "Truncated, final T dropped"},
      {"VUT", "K1VUT", "Truncated, leading K1 dropped"},
      {"S53RCWT", "S53R", "Extra final CWT"},
      {"DLK1ABC", "K1ABC", "Extra leading DL"},
      {"G4EDT", "G4EDG", "Last letter, G read as T"},
      {"K1IBC", "K1TBC", "Middle letter, T read as I"},
      {"K2ABC", "K1ABC", "Middle digit, 1 read as 2"},
      {"L1ABC", "K1ABC", "First letter, K read as L"},
      {"K1AB7", "K1ABC", "Last letter, C read as 7"},
      {"W1ABC", "21ABC", "First digit, 2 read as W"},
      {"K1AC", "K1ABC", "Middle letter B dropped"},
      {"K1BC", "K12BC", "Middle digit 2 dropped"},
      {"K1ABXC", "K1ABC", "Extra middle letter X"},
      {"K1A5BC", "K1ABC", "Extra middle digit 5"},
      {"K1XYZ", "K1ABC", ""},
      {"K1ABC", "K1ABC", ""},
      {"", "K1ABC", ""},
      {"K1ABC", "", ""},
      // Characters, not bytes: one two-byte letter changed.
      {"K1\xc3\x89"
       "BC",
       "K1EBC", "Middle letter, E read as \xc3\x89"},
      {"K1E", "K1E\xc3\x89", "Truncated, final \xc3\x89 dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spotted + " / " + c.real);
    EXPECT_EQ(Misread(c.spotted, c.real), c.want);
  }
}

}  // namespace
}  // namespace kdv::calls
