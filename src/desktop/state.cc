// What the app keeps between runs in its state folder: the page's settings,
// which belong to the page, and the window's size and place.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop/desktop.h"
#include "paths/paths.h"

namespace kdv::desktop {
namespace {

namespace fs = std::filesystem;

constexpr int kMinWidth = 900;
constexpr int kMinHeight = 560;
// A minimised window on Windows parks at -32000: no place to come back to.
constexpr int kFarthest = 31999;

std::string statePath(const char* leaf) { return (fs::path(paths::AppState()) / leaf).string(); }

json readJSON(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return json::parse(bytes, nullptr, false);
}

bool onScreen(int v) { return v >= -kFarthest && v <= kFarthest; }

// An integer key; absent gives 0, another type fails the whole file.
bool integer(const json& doc, const char* key, int& into) {
  auto at = doc.find(key);
  if (at == doc.end() || at->is_null()) return true;
  if (!at->is_number_integer()) return false;
  const int64_t v = at->get<int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) return false;
  into = static_cast<int>(v);
  return true;
}

bool flag(const json& doc, const char* key, bool& into) {
  auto at = doc.find(key);
  if (at == doc.end() || at->is_null()) return true;
  if (!at->is_boolean()) return false;
  into = at->get<bool>();
  return true;
}

}  // namespace

Geometry loadGeometry() {
  const json doc = readJSON(statePath("window.json"));
  Geometry g{0, 0, 0, 0, false, false};
  if (!doc.is_object() || !integer(doc, "x", g.X) || !integer(doc, "y", g.Y) ||
      !integer(doc, "width", g.Width) || !integer(doc, "height", g.Height) ||
      !flag(doc, "maximised", g.Maximised) || !flag(doc, "placed", g.Placed) || g.Width <= 0 ||
      g.Height <= 0) {
    return Geometry{};
  }
  g.Width = std::max(g.Width, kMinWidth);
  g.Height = std::max(g.Height, kMinHeight);
  if (!onScreen(g.X) || !onScreen(g.Y)) g.Placed = false;
  return g;
}

void App::saveGeometry() {
  Window* w = window();
  if (w == nullptr) return;
  const Placement now = w->Where();
  if (now.Minimised) return;
  Geometry g = loadGeometry();
  g.Maximised = now.Maximised;
  if (!now.Maximised) {
    if (now.Width <= 0 || now.Height <= 0 || !onScreen(now.X) || !onScreen(now.Y)) return;
    g.X = now.X;
    g.Y = now.Y;
    g.Width = now.Width;
    g.Height = now.Height;
    g.Placed = true;
  }
  nlohmann::ordered_json doc{{"x", g.X}, {"y", g.Y}, {"width", g.Width}, {"height", g.Height}};
  if (g.Maximised) doc["maximised"] = true;
  if (g.Placed) doc["placed"] = true;
  // A failed save costs only the place of the next start.
  (void)paths::WriteFile(statePath("window.json"), doc.dump(1));
}

json App::LoadSettings() {
  json doc = readJSON(statePath("settings.json"));
  return doc.is_object() ? doc : json::object();
}

Result<void> App::SaveSettings(const json& settings) {
  if (!settings.is_object()) return Fail("settings should be an object");
  return paths::WriteFile(statePath("settings.json"),
                          settings.dump(1, ' ', false, json::error_handler_t::replace));
}

void App::ShowWindow() {
  Window* w = window();
  if (w == nullptr) return;
  std::call_once(showOnce_, [&] {
    w->Show();
    const Geometry g = loadGeometry();
    if (g.Placed) {
      w->Move(g.X, g.Y);
    } else {
      w->Center();
    }
  });
}

void App::RestoreMaximised() {
  Window* w = window();
  if (w == nullptr) return;
  std::call_once(maxOnce_, [&] {
    if (!loadGeometry().Maximised) return;
    // Once the window is up at its normal size, so that it comes back to it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    w->Maximise();
  });
}

void App::SaveWindow() { saveGeometry(); }

void App::CenterWindow() {
  if (Window* w = window()) w->Center();
}

}  // namespace kdv::desktop
