// The desktop app's backend: the one object whose methods the page calls, with
// JSON arguments and results, and whose events reach the page on the "svc"
// stream. It knows no window toolkit: a shell hosts the page, hands it the
// methods through Call and its events through `emit`, and gives App the
// window operations it needs through the Window interface.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/time.h"
#include "quality/quality.h"

namespace kdv::desktop {

using json = nlohmann::json;

// ---- Requests

// A request that passed check: the page's RunRequest, trimmed and upper-cased
// where it names nodes and places.
struct Job {
  std::string test;
  std::string sid;
  std::string window;
  std::string reference;
  std::string grid;
  bool peers = false;
  bool match = false;
  bool exclude = false;
  std::vector<std::string> logs;
  bool operator==(const Job&) const = default;
};

// The gate of Run (monitor false) and StartMonitor (monitor true): reads the
// page's request object and applies the rules in order; the first that fails
// gives its message. Keys of the wrong JSON type are refused too.
Result<Job> Check(bool monitor, const json& request);

// ---- Reports in the results folder

// The window of a report, in words, from its file name without ".json":
// "1 hour", "7 days", "Oct 19 to Oct 21", "Local run"; empty when the name
// has none of those forms.
std::string windowText(std::string_view name);

// The path of the report `name` (a .json file name lying directly in the
// results folder) with the extension `extension` (".json" or ".md"). Anything
// else, and a link that leads out of the folder, is "no such report".
Result<std::string> resultFile(std::string_view name, std::string_view extension);

// ---- Saved window place

struct Geometry {
  int X = 0;
  int Y = 0;
  int Width = 1000;
  int Height = 760;
  bool Maximised = false;
  bool Placed = false;
  bool operator==(const Geometry&) const = default;
};

// window.json in the app state folder, within its rules; the defaults when it
// is missing, damaged or holds no size.
Geometry loadGeometry();

// ---- What App needs from the window shell

struct Placement {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool Maximised = false;
  bool Minimised = false;
};

// A multi-file open dialog.
struct FileDialog {
  std::string Title;
  std::string Folder;
  std::vector<std::pair<std::string, std::string>> Filters;  // name, pattern
};

class Window {
 public:
  virtual ~Window() = default;
  virtual void Show() = 0;
  virtual void Move(int x, int y) = 0;
  virtual void Center() = 0;
  virtual void Maximise() = 0;
  virtual Placement Where() = 0;
  // Every chosen path; empty when the dialog was cancelled.
  virtual Result<std::vector<std::string>> ChooseFiles(const FileDialog& dialog) = 0;
  virtual Result<void> CopyText(const std::string& text) = 0;
  virtual void Quit() = 0;
};

// ---- Jobs

// A job's cancel signal: firing is final and can be tested without waiting.
class Signal {
 public:
  void Fire();
  bool Fired() const;
  // Waits up to `d` or until fired; true when fired.
  bool WaitFor(std::chrono::nanoseconds d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

// Raised inside a job's callbacks once its signal has fired; only the job's
// guard catches it.
struct cancelled {};

// ---- The backend object

class App {
 public:
  // What App reaches through replaceable functions, real ones by default.
  struct Hooks {
    std::function<Result<quality::Outcome>(const quality::Say&, const quality::Progress&,
                                           quality::Options)>
        RunQuality;
    // The time of a scheduled check's point.
    std::function<Time()> Now;
    // The scheduled check's pause between rounds: the interval or until the
    // signal fires.
    std::function<void(std::chrono::minutes, const Signal&)> Wait;
    // A file of the page the program carries (help.md, licence texts).
    std::function<std::optional<std::string_view>(std::string_view path)> Asset;
    // The paths of the page's files, for the licence texts it serves.
    std::function<std::vector<std::string>()> AssetNames;
  };

  explicit App(std::function<void(const json&)> emit, Hooks hooks = {});
  // Cancels the running jobs and waits for them to end.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The page's call of `method` with the list of its arguments.
  Result<json> Call(std::string_view method, const json& args);

  // The shell's hooks, not bound to the page.
  void startup(Window* ctx);
  void domReady();
  void beforeClose();
  // Cancels every job and waits up to `grace` for their threads to end; true
  // when none is left.
  bool Close(std::chrono::milliseconds grace);

  // The bound methods.
  Result<std::string> Run(const json& request);
  Result<std::string> StartMonitor(const std::string& spotter, const std::string& window,
                                   int minutes);
  void Cancel(const std::string& id);
  // The newest 300 reports of the results folder, newest first.
  json History();
  Result<json> Report(const std::string& name);
  Result<std::string> ReportMarkdown(const std::string& name);
  Result<std::vector<std::string>> ChooseLogs(const std::string& folder);
  Result<void> CopyText(const std::string& text);
  json ListenerStatus();
  Result<json> SetAlwaysRecord(bool on);
  json About();
  std::string Help();
  json LoadSettings();
  Result<void> SaveSettings(const json& settings);
  void ShowWindow();
  void RestoreMaximised();
  void SaveWindow();
  void CenterWindow();
  void Quit();

 private:
  Result<std::string> start(bool monitor, int minutes, const json& request);
  void guard(const std::string& id, std::shared_ptr<Signal> signal, bool monitor,
             std::chrono::minutes interval, const Job& job);
  Result<quality::Outcome> one(const std::string& id, const Signal& signal, const Job& job);
  void monitor(const std::string& id, const Signal& signal, std::chrono::minutes interval,
               const Job& job);
  void saveGeometry();
  Window* window();
  // Runs `body` on a thread of its own that Close waits for.
  void background(std::function<void()> body);

  std::function<void(const json&)> emit_;
  Hooks hooks_;

  std::mutex mu_;  // guards jobs_, threads_ and ctx_
  std::condition_variable ended_;
  std::map<std::string, std::shared_ptr<Signal>> jobs_;
  int threads_ = 0;  // job threads not yet ended
  Window* ctx_ = nullptr;
  Signal closing_;  // fired by Close: ends the waits of background threads
  std::once_flag showOnce_;
  std::once_flag maxOnce_;
};

}  // namespace kdv::desktop
