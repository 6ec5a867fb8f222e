#include "archive/spot.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kdv::archive {
namespace {

// Texts of every length up to well past the in-slot comparison, each with
// near twins that differ in one byte only (first, middle, last): enough of
// them that the table grows while they go in.
std::vector<std::string> nearTwins() {
  std::vector<std::string> texts;
  for (size_t n = 1; n <= 40; ++n) {
    std::string base;
    for (size_t i = 0; i < n; ++i) base += static_cast<char>('A' + (i * 7 + n) % 26);
    texts.push_back(base);
    for (size_t at : {size_t{0}, n / 2, n - 1}) {
      for (char c : {'0', '1', 'z'}) {
        std::string twin = base;
        twin[at] = c;
        texts.push_back(twin);
      }
    }
  }
  for (int i = 0; i < 3000; ++i) texts.push_back("K" + std::to_string(i));
  return texts;
}

TEST(InternerTest, OneCopyPerDistinctText) {
  TextArena arena;
  Interner intern(arena);
  std::vector<std::string> texts = nearTwins();
  std::vector<Text> first;
  for (const std::string& s : texts) first.push_back(intern.Of(s));
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(first[i].view(), texts[i]);
    Text again = intern.Of(std::string(texts[i]));
    EXPECT_TRUE(again.SameStorage(first[i]));
  }
  // A twin that equals an earlier text (the same byte put back) is that text.
  for (size_t i = 0; i < texts.size(); ++i) {
    for (size_t j = i + 1; j < texts.size() && j < i + 10; ++j) {
      EXPECT_EQ(first[i].SameStorage(first[j]), texts[i] == texts[j]) << texts[i] << " / " << texts[j];
    }
  }
  EXPECT_TRUE(intern.Of("").empty());
}

}  // namespace
}  // namespace kdv::archive
