#include "quality/engine/name_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kdv::quality {
namespace {

// Ids follow the order names are first added, through many growths of the
// table, with near twins (one byte apart) and the empty name kept apart.
TEST(NameIds, DenseIdsInOrderFoundByName) {
  std::vector<std::string> names = {"", "K1ABC", "K1ABD", "K1AB", "1ABC", "K1ABC/P"};
  for (int i = 0; i < 5000; ++i) names.push_back("W" + std::to_string(i));
  NameIds ids;
  for (size_t i = 0; i < names.size(); ++i) {
    bool added;
    EXPECT_EQ(ids.Add(names[i], &added), i) << names[i];
    EXPECT_TRUE(added) << names[i];
  }
  EXPECT_EQ(ids.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    bool added;
    EXPECT_EQ(ids.Add(std::string(names[i]), &added), i) << names[i];
    EXPECT_FALSE(added) << names[i];
    EXPECT_EQ(ids.Find(names[i]), static_cast<int>(i)) << names[i];
    EXPECT_EQ(ids.Name(static_cast<uint32_t>(i)), names[i]);
  }
  EXPECT_EQ(ids.Find("K1ABE"), -1);
  EXPECT_EQ(ids.Find("W5000"), -1);
  EXPECT_EQ(NameIds().Find("K1ABC"), -1);
}

}  // namespace
}  // namespace kdv::quality
