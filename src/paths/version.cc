// The version texts: what the build set, the release and the User-Agent.
#include <string>
#include <string_view>
#include <utility>

#include <re2/re2.h>

#include "paths/paths.h"

namespace kdv::paths {

// KDV_VERSION_TEXT comes from the build (the top-level CMakeLists.txt).
const std::string Version = KDV_VERSION_TEXT;

std::pair<std::string, std::string> Parts(std::string_view version) {
  // An optional "v", the release, then what a checkout's description adds:
  // commits since the release and "g" with the commit, and a dirty mark.
  static const RE2 kForm(R"(^v?(.+?)(?:-(\d+)-g([0-9a-f]+))?(-dirty)?$)");
  re2::StringPiece release, count, commit, dirty;
  if (!RE2::FullMatch(re2::StringPiece(version.data(), version.size()), kForm, &release, &count,
                      &commit, &dirty)) {
    return {std::string(version), std::string()};
  }
  std::string build;
  if (!commit.empty()) {
    build = std::string(commit);
  }
  if (!dirty.empty()) {
    build += build.empty() ? "dirty" : "-dirty";
  }
  return {std::string(release), build};
}

std::string Release() {
  auto [release, build] = Parts(Version);
  if (build.empty() || build == "dirty") {
    return release;
  }
  return release + "+" + build;
}

std::string UserAgent() { return "kestrel-dude-vazadevori/" + Release(); }

}  // namespace kdv::paths
