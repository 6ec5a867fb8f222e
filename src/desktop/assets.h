// The page's files the program carries, compiled in from a folder at build
// time (frontend/dist for the program).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// The Content-Type of a page's file, by its ending.
inline const char* ContentType(std::string_view path) {
  static constexpr std::pair<std::string_view, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".md", "text/markdown; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".png", "image/png"},
      {".ico", "image/x-icon"}};
  for (const auto& [ending, type] : kTypes) {
    if (path.ends_with(ending)) return type;
  }
  return "application/octet-stream";
}

inline std::vector<std::string> AssetNames(std::span<const Asset> files) {
  std::vector<std::string> names;
  for (const Asset& a : files) names.emplace_back(a.Path);
  return names;
}

}  // namespace kdv::desktop
