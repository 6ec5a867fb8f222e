#include "calls/calls.h"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kdv::calls {
namespace {

TEST(BaseTest, Examples) {
  struct Case {
    std::string call;
    std::string want;
  };
  const Case cases[] = {
      {"K1ABC", "K1ABC"},
      {"DL/K1ABC/P", "K1ABC"},
      {"K1ABC/5", "K1ABC"},
      {"K1ABC/QRP", "K1ABC"},
      {"K1ABC-2", "K1ABC"},
      {"9A/K1ABC", "K1ABC"},
      {"TEST/QRP", "TEST"},
      {"", ""},
      {"/", "/"},
      {"//", "//"},
      {"  k1abc  ", "K1ABC"},
      {"\tk1abc-1\n", "K1ABC"},
      {"K1ABC-10", "K1ABC"},
      {"K1ABC-100", "K1ABC-100"},
      {"K1ABC-", "K1ABC-"},
      {"-1", ""},
      {"VE3/K1ABC/M", "K1ABC"},
      // Two call-shaped pieces of equal length: the first.
      {"K1ABC/W2XYZ", "K1ABC"},
      {"W2XYZ/K1ABC", "W2XYZ"},
      // The longer call-shaped piece wins over an earlier shorter one.
      {"K1A/VP2EAB", "VP2EAB"},
      // No call-shaped piece: the longest, the first of equal lengths.
      {"AB/CDE/FGH", "CDE"},
      {"5/QRP", "QRP"},
      {"K1AB1", "K1AB1"},
      // The node suffix comes off before the split.
      {"DL/K1ABC-3", "K1ABC"},
      // Full upper-casing, and Unicode blanks trimmed.
      {"stra\xc3\x9f"
       "e",
       "STRASSE"},
      {"\xef\xac\x81"
       "1abc",
       "FI1ABC"},
      {"\xc2\xa0k1abc\xe3\x80\x80", "K1ABC"},
      {"k\xc4\xb1"
       "1abc",
       "KI1ABC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(Base(c.call), c.want);
    // The second answer comes from the cache and is the same.
    EXPECT_EQ(Base(c.call), c.want);
  }
}

TEST(BaseTest, ViewsStayValidAfterMoreEntries) {
  const std::string_view first = Base("dl/g0aaa/p");
  const std::string_view same = Base("G0AAA");
  std::vector<std::string> more;
  for (int i = 0; i < 20000; ++i) more.push_back("K" + std::to_string(i) + "ZZ/P");
  for (const std::string& call : more) Base(call);
  EXPECT_EQ(first, "G0AAA");
  EXPECT_EQ(same, "G0AAA");
  EXPECT_EQ(first.data(), Base("dl/g0aaa/p").data());
}

TEST(ParseSpotterTest, Forms) {
  struct Case {
    std::string id;
    std::optional<SpotterID> want;
  };
  const Case cases[] = {
      {"K1ABC-1", SpotterID{"K1ABC", "node", "1", ""}},
      {"K1ABC-12", SpotterID{"K1ABC", "node", "12", ""}},
      {"k1abc/5", SpotterID{"K1ABC", "area", "", "5"}},
      {"K1ABC", SpotterID{"K1ABC", "bare", "", ""}},
      {"vp2eab", SpotterID{"VP2EAB", "bare", "", ""}},
      {"K1ABC-123", std::nullopt},
      {"K1ABC/P", std::nullopt},
      {"K1ABC/55", std::nullopt},
      {"K1ABC-", std::nullopt},
      {"K1ABC-1-2", std::nullopt},
      {"DL/K1ABC", std::nullopt},
      {"QRP", std::nullopt},
      {"K1AB1-1", std::nullopt},
      {"", std::nullopt},
      {" K1ABC", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::optional<SpotterID> got = ParseSpotter(c.id);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->Call, c.want->Call);
    EXPECT_EQ(got->Form, c.want->Form);
    EXPECT_EQ(got->Node, c.want->Node);
    EXPECT_EQ(got->Area, c.want->Area);
  }
}

TEST(ParseSpotterTest, CallShape) {
  struct Case {
    std::string id;
    bool shaped;
  };
  const Case cases[] = {
      {"K1ABC", true},       {"9A1A", true},     {"VP2EAB", true}, {"K1A", true},
      {"ABC1DEFGH", true},  // three in front, the digit, four more, the letter
      {"ABC1DEFGHI", false}, {"ABCD1EF", false}, {"5", false},     {"QRP", false},
      {"K1AB1", false},      {"MM", false},      {"1A", false},    {"11A", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ParseSpotter(c.id).has_value(), c.shaped);
  }
}

TEST(EditDistanceTest, Counts) {
  struct Case {
    std::string a;
    std::string b;
    int want;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "K1ABC", 5},
      {"K1ABC", "", 5},
      {"K1ABC", "K1ABC", 0},
      {"K1ABC", "K1ABD", 1},
      {"K1ABC", "K1AC", 1},
      {"K1ABC", "K1ACB", 2},
      {"kitten", "sitting", 3},
      // A multi-byte character counts as one.
      {"\xc3\xa9", "e", 1},
      {"K1\xc3\xa9"
       "BC",
       "K1EBC", 1},
      {"\xf0\x9f\x98\x80", "", 1},
      {"\xf0\x9f\x98\x80"
       "A",
       "A\xf0\x9f\x98\x80", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(EditDistance(c.a, c.b), c.want);
    EXPECT_EQ(EditDistance(c.b, c.a), c.want);
  }
}

TEST(NearTest, Kinds) {
  struct Case {
    std::string a;
    std::string b;
    std::string_view want;
  };
  const Case cases[] = {
      {"K1ABC", "K1ABC", ""},
      {"K1V", "K1VUT", "split"},
      {"VUT", "K1VUT", "split"},
      {"K1", "K1VUT", ""},  // two characters are too few for a split
      {"KA3LOC", "KA3L", "merged"},
      {"KA3L", "KA3LOC", "split"},
      // b at the end of a is not merged.
      {"K1VUT", "VUT", ""},
      {"K1VUT", "UT", ""},
      {"K1ABD", "K1ABC", "edit"},
      {"K1ABC", "K1ABD", "edit"},
      {"K1AC", "K1ABC", "edit"},
      {"K1ABC", "K1ACB", ""},
      {"K1XYZ", "K1ABC", ""},
      {"K1\xc3\xa9", "K1E", "edit"},
      // Lengths in characters: two two-byte characters and one letter differ by one.
      {"\xc3\xa9\xc3\xa9", "\xc3\xa9", "edit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(Near(c.a, c.b), c.want);
    EXPECT_EQ(Near(c.a, c.b), c.want);
  }
}

// Many threads asking at once, each starting at a different place in the same
// list of keys, so that some read what others are inserting while the tables
// grow: every answer is right and every view stays readable.
TEST(MemoTest, ConcurrentReadersAndWriters) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 12000;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      std::vector<std::string_view> kept;
      for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < kCalls; ++k) {
          const int i = (k + t * kCalls / kThreads) % kCalls;
          const std::string call = "W" + std::to_string(i) + "X";
          const std::string_view base = Base("dl/" + call + "/p");
          if (base != call) ++wrong;
          if (i % 100 == 0) kept.push_back(base);
          if (Base(call + "-" + std::to_string(i % 3)) != call) ++wrong;
          const std::string other = call + "Q";
          if (Near(call, other) != kSplit) ++wrong;
          if (Near(other, call) != kMerged) ++wrong;
        }
      }
      for (std::string_view base : kept) {
        if (!base.starts_with("W") || !base.ends_with("X")) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kdv::calls
