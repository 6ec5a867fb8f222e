// The page's files the program carries, compiled in from a folder at build
// time (frontend/dist for the program).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kdv::desktop {

struct Asset {
  std::string_view Path;  // relative to the page's root, "/" separated: "fonts/x.woff2"
  std::string_view Bytes;
};

// Every file, sorted by path; empty when the build found no page.
std::span<const Asset> Assets();
// The window shell's own files (the script it injects into the page).
std::span<const Asset> ShellAssets();

inline std::optional<std::string_view> FindAsset(std::span<const Asset> files,
                                                 std::string_view path) {
  for (const Asset& a : files) {
    if (a.Path == path) return a.Bytes;
  }
  return std::nullopt;
}

inline std::vector<std::string> AssetNames(std::span<const Asset> files) {
  std::vector<std::string> names;
  for (const Asset& a : files) names.emplace_back(a.Path);
  return names;
}

}  // namespace kdv::desktop
