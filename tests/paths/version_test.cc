/*
 * Checks how a version text is split into release and build, and that the built version goes the
 * same way into Release() and the user agent.
 */
#include <string>

#include <gtest/gtest.h>

#include "paths/paths.h"

namespace kdv::paths {
namespace {

TEST(PartsTest, SplitsReleaseAndBuild) {
  struct Case {
    std::string version;
    std::string release;
    std::string build;
  };
  // In v0.3.15-4-gabc1234-dirty the v, the commit count 4 and the g are dropped, leaving 0.3.15
  // and abc1234-dirty. A text of no known form is all release.
  const Case cases[] = {
      {"0.3.15", "0.3.15", ""},
      {"v0.3.15", "0.3.15", ""},
      {"0.3.15-dirty", "0.3.15", "dirty"},
      {"v0.3.15-4-gabc1234-dirty", "0.3.15", "abc1234-dirty"},
      {"v0.3.15-4-gabc1234", "0.3.15", "abc1234"},
      {"0.3.15-preview2", "0.3.15-preview2", ""},
      {"0.3.15-preview2-3-g0f1e2d3", "0.3.15-preview2", "0f1e2d3"},
      // An upper-case commit is not a description: all of it is the release.
      {"0.3.15-4-gABC1234", "0.3.15-4-gABC1234", ""},
      {"", "", ""},
      {"line\nbreak", "line\nbreak", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    auto [release, build] = Parts(c.version);
    EXPECT_EQ(release, c.release);
    EXPECT_EQ(build, c.build);
  }
}

TEST(ReleaseTest, CarriesTheBuiltVersion) {
  EXPECT_EQ(Version, KDV_VERSION_TEXT);
  auto [release, build] = Parts(Version);
  // A build of just "dirty" is left out, while abc1234-dirty would follow the release after a plus
  // sign.
  const std::string want = build.empty() || build == "dirty" ? release : release + "+" + build;
  EXPECT_EQ(Release(), want);
  EXPECT_FALSE(Release().starts_with("v"));
  EXPECT_EQ(UserAgent(), "kestrel-dude-vazadevori/" + Release());
}

}  // namespace
}  // namespace kdv::paths
