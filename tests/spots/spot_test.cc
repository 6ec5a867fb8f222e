#include "spots/spot.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kdv::spots {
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
      EXPECT_EQ(first[i].SameStorage(first[j]), texts[i] == texts[j])
          << texts[i] << " / " << texts[j];
    }
  }
  EXPECT_TRUE(intern.Of("").empty());
}

// Labels are one per text in the whole process: two readers on two threads,
// each asking through its own table, get the same labels, and near twins
// stay apart.
TEST(LabelTest, OnePerDistinctTextAcrossReadersAndThreads) {
  const std::vector<std::string> texts = nearTwins();
  std::vector<Label> got[2];
  std::vector<std::thread> readers;
  for (auto& labels : got) {
    readers.emplace_back([&texts, &labels] {
      TextArena arena;
      Interner intern(arena);
      for (const std::string& s : texts) labels.push_back(intern.LabelOf(s));
    });
  }
  for (std::thread& t : readers) t.join();
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(got[0][i].view(), texts[i]);
    EXPECT_EQ(got[0][i], got[1][i]);
    EXPECT_EQ(got[0][i], Label::Of(texts[i]));
    EXPECT_EQ(got[0][i].data()[texts[i].size()], '\0');
    if (i > 0) {
      EXPECT_EQ(got[0][i - 1] == got[0][i], texts[i - 1] == texts[i]);
    }
  }
  EXPECT_TRUE(Label::Of("").empty());
  EXPECT_EQ(Label::Of(""), Label());
  EXPECT_EQ(Label().view(), "");
  EXPECT_LT(Label::Of("10m"), Label::Of("20m"));
}

// Stretches of a store that holds spots in several chunks (a small first one,
// each next one twice as big up to half a megabyte, then huge pages): each is
// the same stretch of the whole list, across the chunk ends (64, 192, 448,
// ..., 16320, 49088) too.
TEST(SpotStoreTest, AppendsAnyStretchOfItsSpotsInOrder) {
  SpotStore store;
  for (int i = 0; i < 60000; ++i) {
    Spot spot;
    spot.Khz = i;
    store.Add(spot);
  }
  const std::vector<const Spot*> all = store.Pointers();
  ASSERT_EQ(all.size(), 60000u);
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i]->Khz, static_cast<double>(i));
  struct Case {
    size_t from, to;
  };
  const Case cases[] = {{0, 0},         {0, 1},         {63, 65},       {190, 450},
                        {1000, 1100},   {1023, 1025},   {1024, 27238},  {16319, 16321},
                        {49087, 49089}, {20000, 60000}, {59999, 60000}, {0, 60000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to);
    std::vector<const Spot*> got = {nullptr};
    store.AppendPointers(c.from, c.to, got);
    std::vector<const Spot*> want = {nullptr};
    want.insert(want.end(), all.begin() + static_cast<ptrdiff_t>(c.from),
                all.begin() + static_cast<ptrdiff_t>(c.to));
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace kdv::spots
