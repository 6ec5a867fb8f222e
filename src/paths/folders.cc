// The folders, the configuration file and the display form of paths.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "paths/paths.h"

namespace kdv::paths {
namespace {

constexpr std::string_view kProgramFolder = "kestrel-dude-vazadevori";

enum class Kind { kData, kCache };

// An environment variable set to the empty text counts as not set.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The user's home folder; empty when unknown, and then it stands as empty in
// every path built from it.
std::string home() {
#ifdef _WIN32
  return env("USERPROFILE");
#else
  return env("HOME");
#endif
}

// "~" and "~/rest" name the home folder; anything else is taken as written.
std::string expand(const std::string& path) {
  if (path != "~" && !path.starts_with("~/")) {
    return path;
  }
  std::string_view rest = std::string_view(path).substr(1);
  while (rest.starts_with('/')) {
    rest.remove_prefix(1);
  }
  if (rest.empty()) {
    return home();
  }
  return (std::filesystem::path(home()) / rest).lexically_normal().string();
}

// The folder below which the program folder sits for a kind of folder.
std::filesystem::path base(Kind kind) {
#ifdef _WIN32
  (void)kind;
  std::string local = env("LOCALAPPDATA");
  if (!local.empty()) {
    return local;
  }
  return std::filesystem::path(home()) / "AppData" / "Local";
#else
  // A relative XDG folder is invalid by that convention and is ignored.
  const char* variable = kind == Kind::kData ? "XDG_DATA_HOME" : "XDG_CACHE_HOME";
  std::string xdg = env(variable);
  if (!xdg.empty() && xdg.front() == '/') {
    return xdg;
  }
  std::filesystem::path fallback = std::filesystem::path(home());
  return kind == Kind::kData ? fallback / ".local" / "share" : fallback / ".cache";
#endif
}

std::string userDir(const char* variable, Kind kind, std::string_view leaf) {
  std::string value = env(variable);
  if (!value.empty()) {
    return expand(value);
  }
  std::filesystem::path dir = base(kind) / kProgramFolder;
  if (kind == Kind::kCache) {
    dir /= "cache";
  }
  return (dir / leaf).string();
}

std::string trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return std::string();
  }
  size_t last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

// The whole file; nullopt when it cannot be read (a folder, no permission).
// stdio rather than a stream: a stream throws on a folder.
std::optional<std::string> readAll(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    text.append(chunk, n);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::string Results() { return userDir("KESTREL_DUDE_VAZADEVORI_RESULTS", Kind::kData, "results"); }
std::string Archive() {
  return userDir("KESTREL_DUDE_VAZADEVORI_ARCHIVE", Kind::kCache, "archive");
}
std::string Telnet() { return userDir("KESTREL_DUDE_VAZADEVORI_TELNET", Kind::kCache, "telnet"); }
std::string AppState() { return userDir("KESTREL_DUDE_VAZADEVORI_STATE", Kind::kData, "app"); }

std::string Config() {
  return (std::filesystem::path(home()) / ".config" / kProgramFolder / "config.json").string();
}

std::string ConfigValue(std::string_view key) {
  std::optional<std::string> text = readAll(Config());
  if (!text) {
    return std::string();
  }
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return std::string();
  }
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) {
    return std::string();
  }
  if (it->is_string()) {
    return trim(it->get_ref<const std::string&>());
  }
  return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Tilde(std::string_view path) {
  std::string h = home();
  while (!h.empty() && h.back() == '/') {
    h.pop_back();
  }
  // Only whole folder names count: /home/al is not the start of /home/alex.
  if (h.empty() || !path.starts_with(h) || (path.size() > h.size() && path[h.size()] != '/')) {
    return std::string(path);
  }
  return "~" + std::string(path.substr(h.size()));
}

}  // namespace kdv::paths
