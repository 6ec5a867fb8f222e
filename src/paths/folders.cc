// The folders, the configuration file and the display form of paths.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/edit_distance.h"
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

// Checks a document's form without building it, keeping the parser's
// description of the first error, which names its line and column.
class formCheck : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

  std::string error;
};

// The parser's "... parse error at line 2, column 7: syntax error ..." as
// "2:7: syntax error ...".
std::string whereAndWhy(const std::string& error) {
  unsigned line = 0;
  unsigned column = 0;
  int used = 0;
  const size_t at = error.find("line ");
  if (at != std::string::npos &&
      std::sscanf(error.c_str() + at, "line %u, column %u: %n", &line, &column, &used) == 2 &&
      used > 0) {
    return std::to_string(line) + ":" + std::to_string(column) +
           ": not valid JSON: " + error.substr(at + used);
  }
  return "1:1: not valid JSON: " + error;
}

}  // namespace

std::string Results() { return userDir("KESTREL_DUDE_VAZADEVORI_RESULTS", Kind::kData, "results"); }
std::string Archive() {
  return userDir("KESTREL_DUDE_VAZADEVORI_ARCHIVE", Kind::kCache, "archive");
}
std::string Telnet() { return userDir("KESTREL_DUDE_VAZADEVORI_TELNET", Kind::kCache, "telnet"); }
std::string AppState() { return userDir("KESTREL_DUDE_VAZADEVORI_STATE", Kind::kData, "app"); }

std::string Config() {
  std::filesystem::path config = std::filesystem::path(home()) / ".config";
#ifndef _WIN32
  // As for the data and cache folders: an absolute XDG_CONFIG_HOME moves it.
  if (std::string xdg = env("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') config = xdg;
#endif
  return (config / kProgramFolder / "config.json").string();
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

std::vector<std::string> ConfigWarnings() {
  std::vector<std::string> warnings;
  const std::string path = Config();
  std::optional<std::string> text = readAll(path);
  if (!text) {
    return warnings;
  }
  const std::string shown = Tilde(path);
  formCheck form;
  if (!nlohmann::json::sax_parse(*text, &form)) {
    warnings.push_back(shown + ":" + whereAndWhy(form.error) + "; the file is ignored");
    return warnings;
  }
  // In document order, so the warnings follow the file.
  nlohmann::ordered_json doc =
      nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) {
    // Where the value starts: the first character that is not blank space.
    const size_t at = text->find_first_not_of(" \t\n\r");
    const size_t line_start = text->rfind('\n', at);
    const size_t line = 1 + static_cast<size_t>(std::count(
                                text->begin(), text->begin() + static_cast<ptrdiff_t>(at), '\n'));
    const size_t column = line_start == std::string::npos ? at + 1 : at - line_start;
    warnings.push_back(shown + ":" + std::to_string(line) + ":" + std::to_string(column) +
                       ": not a JSON object but " + (doc.is_array() ? "an " : "a ") +
                       doc.type_name() + "; the file is ignored");
    return warnings;
  }
  const std::span<const std::string_view> known = ConfigKeys();
  for (const auto& [key, value] : doc.items()) {
    if (std::find(known.begin(), known.end(), key) != known.end()) {
      continue;
    }
    const auto nearest =
        std::min_element(known.begin(), known.end(), [&](std::string_view a, std::string_view b) {
          return EditDistance(key, a) < EditDistance(key, b);
        });
    // A key with a control character in it is shown quoted and escaped.
    const bool plain = std::none_of(key.begin(), key.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    const std::string name = plain ? key : nlohmann::json(key).dump();
    warnings.push_back(shown + ": " + name + ": unknown key; did you mean " +
                       std::string(*nearest) + "?");
  }
  return warnings;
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
