#include "quality/engine/ptr_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kdv::quality {
namespace {

// A value whose V{} is not all zero bits, as a memo's often is.
struct Memo {
  uint32_t band = UINT32_MAX;
  uint32_t group = 7;
};

// Keys keep their values through the table's growths and a Reserve, and a
// new key's value is V{} whatever the table's memory held.
TEST(FlatMap, ValuesSurviveGrowthAndNewOnesStartDefault) {
  struct Case {
    const char* name;
    size_t reserve;  // 0: none
    uint64_t keys;
  };
  for (const Case& c :
       {Case{"grown", 0, 5000}, Case{"reserved", 5000, 5000}, Case{"reserved short", 100, 3000}}) {
    FlatMap<uint64_t, Memo> map;
    if (c.reserve > 0) map.Reserve(c.reserve);
    for (uint64_t k = 1; k <= c.keys; ++k) {
      bool fresh;
      Memo& m = map.Slot(k * 0x10000, fresh);  // keys alike in their low bits
      ASSERT_TRUE(fresh) << c.name << " " << k;
      EXPECT_EQ(m.band, UINT32_MAX) << c.name << " " << k;
      EXPECT_EQ(m.group, 7u) << c.name << " " << k;
      m = {static_cast<uint32_t>(k), static_cast<uint32_t>(k * 3)};
    }
    EXPECT_EQ(map.size(), c.keys) << c.name;
    for (uint64_t k = 1; k <= c.keys; ++k) {
      bool fresh;
      const Memo& m = map.Slot(k * 0x10000, fresh);
      EXPECT_FALSE(fresh) << c.name << " " << k;
      EXPECT_EQ(m.band, k) << c.name;
      EXPECT_EQ(m.group, k * 3) << c.name;
    }
  }
}

TEST(FlatMap, PointerKeys) {
  std::vector<int> texts(300);
  PtrMap<int> map;
  for (int& t : texts) {
    bool fresh;
    map.Prefetch(&t);
    map.Slot(&t, fresh) = static_cast<int>(&t - texts.data());
    EXPECT_TRUE(fresh);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    bool fresh;
    EXPECT_EQ(map.Slot(&texts[i], fresh), static_cast<int>(i));
    EXPECT_FALSE(fresh);
  }
  EXPECT_EQ(map.size(), texts.size());
}

}  // namespace
}  // namespace kdv::quality
