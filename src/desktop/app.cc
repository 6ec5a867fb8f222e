// App: the page's methods, and the jobs that run tests in the background.
#include <sys/random.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "changelog/changelog.h"
#include "desktop/desktop.h"
#include "listener/listener.h"
#include "paths/paths.h"

namespace kdv::desktop {
namespace {

namespace fs = std::filesystem;

// A scheduled check runs the lookup: one query per call spotted, so no closer
// together than this.
constexpr int kShortestInterval = 15;

// 8 lowercase hexadecimal characters from 4 bytes of the system's random source.
std::string jobID() {
  // getrandom may fill only part of the buffer, or return -1 when a signal interrupts it. Only a
  // positive count moves `got` forward, so the loop ends when all 4 bytes have been written.
  unsigned char bytes[4] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  // Eight hexadecimal digits and the terminating zero: bytes 0a 1b 2c 3d become "0a1b2c3d".
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

Result<std::string> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot read " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file sets eof, not bad, so this refuses only a read that broke off
  // partway. An empty file is a valid, empty result.
  if (in.bad()) return Fail("cannot read " + path);
  return bytes;
}

// "HH:MMZ".
std::string clockText(Time t) {
  const Civil c = ToCivil(t);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02dZ", c.Hour, c.Minute);
  return text;
}

std::string home() {
  const char* h = std::getenv("HOME");
  // std::string can't be built from a null pointer, so an unset HOME becomes an empty string.
  return h == nullptr ? std::string() : std::string(h);
}

bool isFolder(const fs::path& p) {
  // The error_code overload makes a missing or unreadable path plain false, where the other
  // overload would throw out of About.
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The page's file of the given folder and ending, for the licence links.
std::string licenceText(const std::vector<std::string>& names, std::string_view folder,
                        std::string_view fallback) {
  // The first match in the order of `names` wins. The fallback keeps Help's links filled in when
  // no name matches.
  for (const std::string& name : names) {
    if (name.starts_with(folder) && name.ends_with(".txt")) return name;
  }
  return std::string(fallback);
}

// ---- Arguments of the page's calls

Result<json> argument(const json& args, size_t at) {
  // `at` counts from 0 but the message counts from 1, so a call with an empty list asking for
  // argument 0 reads "missing argument 1".
  if (!args.is_array() || at >= args.size())
    return Fail("missing argument " + std::to_string(at + 1));
  return args[at];
}

template <typename T>
Result<T> argument(const json& args, size_t at, const char* kind) {
  Result<json> v = argument(args, at);
  if (!v) return std::unexpected(v.error());
  // json's get throws when the value has the wrong type. The exception is turned into an error
  // here so that the page gets a message naming the argument.
  try {
    return v->get<T>();
  } catch (const json::exception&) {
    return Fail("argument " + std::to_string(at + 1) + " should be " + kind);
  }
}

// A result of the page's call: the value, or none for a method without one.
template <typename T>
Result<json> reply(Result<T> r) {
  if (!r) return std::unexpected(r.error());
  // A Result<void> has no value to move out, so the branch is chosen at compile time; the other
  // one would not compile for void.
  if constexpr (std::is_void_v<T>) {
    return json(nullptr);
  } else {
    return json(std::move(*r));
  }
}

Result<json> done() { return json(nullptr); }

}  // namespace

// ---- Signal

void Signal::Fire() {
  {
    // The flag changes under the mutex that WaitFor holds while testing it. Without that, a waiter
    // could test the flag, miss the notification and sleep out its full time.
    std::lock_guard lock(mu_);
    fired_ = true;
  }
  cv_.notify_all();
}

bool Signal::Fired() const {
  std::lock_guard lock(mu_);
  return fired_;
}

bool Signal::WaitFor(std::chrono::nanoseconds d) const {
  std::unique_lock lock(mu_);
  // The predicate is tested before sleeping and after each wake-up, so a signal already fired
  // returns at once and a spurious wake-up doesn't end the wait early.
  return cv_.wait_for(lock, d, [&] { return fired_; });
}

// ---- App

App::App(std::function<void(const json&)> emit, Hooks hooks)
    : emit_(std::move(emit)), hooks_(std::move(hooks)) {
  // Calling an empty std::function throws, so each hook left out gets a default here and the rest
  // of the class calls them without testing.
  if (!hooks_.RunQuality) hooks_.RunQuality = quality::RunQuality;
  if (!hooks_.Now) hooks_.Now = [] { return kdv::Now(); };
  if (!hooks_.Wait) {
    hooks_.Wait = [](std::chrono::minutes interval, const Signal& signal) {
      signal.WaitFor(interval);
    };
  }
  if (!hooks_.Asset)
    hooks_.Asset = [](std::string_view) { return std::optional<std::string_view>(); };
  if (!hooks_.AssetNames) hooks_.AssetNames = [] { return std::vector<std::string>(); };
}

// Background threads use `this`, so the object must outlive them. The largest duration asks Close
// to wait without a limit.
App::~App() { Close(std::chrono::milliseconds::max()); }

bool App::Close(std::chrono::milliseconds grace) {
  std::unique_lock lock(mu_);
  closing_.Fire();
  // mu_ stays held while the signals fire, so neither start nor guard can change jobs_ during the
  // walk. The waits below release it, which lets the ending threads take it and count themselves
  // out.
  for (auto& [id, signal] : jobs_) signal->Fire();
  // The count of threads decides, not jobs_: guard removes its job before it sends the last event,
  // and domReady's thread has no entry in jobs_ at all.
  const auto none = [&] { return threads_ == 0; };
  // The maximum stands for no limit and needs the untimed wait, because wait_for adds the duration
  // to the current time and the sum would overflow.
  if (grace == std::chrono::milliseconds::max()) {
    ended_.wait(lock, none);
    return true;
  }
  return ended_.wait_for(lock, grace, none);
}

Window* App::window() {
  std::lock_guard lock(mu_);
  return ctx_;
}

void App::startup(Window* ctx) {
  std::lock_guard lock(mu_);
  ctx_ = ctx;
}

void App::domReady() {
  // The page shows the window itself once it has laid itself out; this is the
  // fallback for a page that never asks.
  background([this] {
    // True means Close fired the signal within the 3 seconds, and the thread then ends without
    // touching the window. It also means Close need not sit out the rest of the wait.
    if (closing_.WaitFor(std::chrono::seconds(3))) return;
    ShowWindow();
    RestoreMaximised();
  });
}

void App::beforeClose() { saveGeometry(); }

void App::background(std::function<void()> body) {
  {
    // Counted before the thread exists. If the thread counted itself, Close could see 0 and return
    // while a body was still about to run.
    std::lock_guard lock(mu_);
    ++threads_;
  }
  // The thread is detached, so nothing joins it; threads_ and ended_ are the only way to learn
  // that it is over. An exception leaving `body` would terminate the process, which is why guard
  // catches everything a job throws.
  std::thread([this, body = std::move(body)] {
    body();
    std::lock_guard lock(mu_);
    --threads_;
    // Notified with the lock still held: the waiter in Close can't return before the lock is
    // released, so the App and its ended_ still exist during this call.
    ended_.notify_all();
  }).detach();
}

// Turns the page's method name and argument list into a typed call. A missing or wrongly typed
// argument comes back as an error before the method runs, and methods without a result answer with
// JSON null.
Result<json> App::Call(std::string_view method, const json& args) {
  if (method == "Run") {
    Result<json> request = argument(args, 0);
    if (!request) return std::unexpected(request.error());
    return reply(Run(*request));
  }
  if (method == "StartMonitor") {
    // All three arguments are read first and then tested in order, so when several are wrong the
    // page hears about the first.
    Result<std::string> spotter = argument<std::string>(args, 0, "text");
    Result<std::string> window = argument<std::string>(args, 1, "text");
    Result<int> minutes = argument<int>(args, 2, "a whole number");
    if (!spotter) return std::unexpected(spotter.error());
    if (!window) return std::unexpected(window.error());
    if (!minutes) return std::unexpected(minutes.error());
    return reply(StartMonitor(*spotter, *window, *minutes));
  }
  if (method == "Cancel") {
    Result<std::string> id = argument<std::string>(args, 0, "text");
    if (!id) return std::unexpected(id.error());
    Cancel(*id);
    return done();
  }
  if (method == "History") return History();
  if (method == "Report" || method == "ReportMarkdown") {
    Result<std::string> name = argument<std::string>(args, 0, "text");
    if (!name) return std::unexpected(name.error());
    return method == "Report" ? Report(*name) : reply(ReportMarkdown(*name));
  }
  if (method == "ChooseLogs") {
    Result<std::string> folder = argument<std::string>(args, 0, "text");
    // Unlike the other calls, a missing or non-text argument is no error here: it becomes an empty
    // folder, for which ChooseLogs takes the log folder that About reports.
    return reply(ChooseLogs(folder ? *folder : std::string()));
  }
  if (method == "CopyText") {
    Result<std::string> text = argument<std::string>(args, 0, "text");
    if (!text) return std::unexpected(text.error());
    return reply(CopyText(*text));
  }
  if (method == "ListenerStatus") return ListenerStatus();
  if (method == "SetAlwaysRecord") {
    Result<bool> on = argument<bool>(args, 0, "true or false");
    if (!on) return std::unexpected(on.error());
    return SetAlwaysRecord(*on);
  }
  if (method == "About") return About();
  if (method == "Help") return Help();
  if (method == "LoadSettings") return LoadSettings();
  if (method == "SaveSettings") {
    Result<json> settings = argument(args, 0);
    if (!settings) return std::unexpected(settings.error());
    return reply(SaveSettings(*settings));
  }
  using Step = void (App::*)();
  // The calls that take no arguments and return nothing share one table of member pointers; a new
  // one needs only a row here.
  static const std::pair<std::string_view, Step> kWindowCalls[] = {
      {"ShowWindow", &App::ShowWindow},
      {"RestoreMaximised", &App::RestoreMaximised},
      {"SaveWindow", &App::SaveWindow},
      {"CenterWindow", &App::CenterWindow},
      {"Quit", &App::Quit}};
  for (const auto& [name, step] : kWindowCalls) {
    if (method == name) {
      (this->*step)();
      return done();
    }
  }
  return Fail("no such method: " + std::string(method));
}

// ---- Jobs

Result<std::string> App::Run(const json& request) { return start(false, 0, request); }

Result<std::string> App::StartMonitor(const std::string& spotter, const std::string& window,
                                      int minutes) {
  // Built with the same keys as a request from the page, so a monitor passes through the same
  // Check as Run. It names no logs, so each round works on the window.
  const json request{
      {"test", "quality"}, {"spotter", spotter}, {"window", window}, {"peers", true}};
  return start(true, minutes, request);
}

Result<std::string> App::start(bool monitor, int minutes, const json& request) {
  // Checked before an id is drawn or an event sent: a refused request leaves no trace in jobs_,
  // and the page gets the message as the result of its call.
  Result<Job> job = Check(monitor, request);
  if (!job) return std::unexpected(job.error());
  // Shared by jobs_, through which Cancel and Close reach it, and by the job's thread. The
  // thread's own reference keeps it alive after guard erases the entry.
  auto signal = std::make_shared<Signal>();
  std::string id;
  {
    std::lock_guard lock(mu_);
    // Drawing the id and storing the signal happen under one lock, so two jobs starting together
    // can't both take the same id.
    do id = jobID();
    while (jobs_.contains(id));
    jobs_[id] = signal;
  }
  // Sent before the thread starts, so "started" precedes the job's other events.
  emit_({{"type", "started"},
         {"job", id},
         {"test", job->test},
         {"spotter", job->sid},
         {"window", job->window},
         {"monitor", monitor}});
  // Raises short intervals to the minimum: 5 becomes 15, 60 stays 60. A plain run passes 0 and
  // never uses the value.
  const std::chrono::minutes interval(minutes <= kShortestInterval ? kShortestInterval : minutes);
  // Everything is captured by value because start returns, and its locals end, while the thread is
  // still running.
  background([this, id, signal, monitor, interval, job = *job] {
    guard(id, signal, monitor, interval, job);
  });
  return id;
}

void App::guard(const std::string& id, std::shared_ptr<Signal> signal, bool monitor,
                std::chrono::minutes interval, const Job& job) {
  // Failures inside a job can't be returned to the page, whose call has already been answered with
  // the id, so they travel as events.
  const auto error = [&](const std::string& text) {
    emit_({{"type", "error"}, {"job", id}, {"text", text}});
  };
  try {
    if (monitor) {
      // monitor has no normal return: it leaves by throwing `cancelled`, caught below.
      this->monitor(id, *signal, interval, job);
    } else if (Result<quality::Outcome> r = one(id, *signal, job); !r) {
      error(r.error().Message);
    }
  } catch (const cancelled&) {
    // `cancelled` doesn't derive from std::exception, so it needs this handler of its own;
    // otherwise it would be reported as "the job failed".
    error("Cancelled");
  } catch (const std::exception& e) {
    error(e.what());
  } catch (...) {
    error("the job failed");
  }
  {
    // Erased before "finished" is sent, so a page that reacts to that event finds the id already
    // gone. Every outcome, error or not, passes through here.
    std::lock_guard lock(mu_);
    jobs_.erase(id);
  }
  emit_({{"type", "finished"}, {"job", id}});
}

Result<quality::Outcome> App::one(const std::string& id, const Signal& signal, const Job& job) {
  quality::Options options;
  options.Spotter = job.sid;
  // Given log files take the place of a time window, so Last is set only when there are none.
  if (job.logs.empty()) options.Last = job.window;
  options.Grid = job.grid;
  options.Peers = 10;
  options.NoPeers = !job.peers;
  options.Logs = job.logs;
  options.Reference = job.reference;
  options.Match = job.match;
  options.ExcludeExperimental = job.exclude;

  // Cancelling is cooperative: the signal is tested when RunQuality reports a line or a share, and
  // the throw unwinds through it to guard. A signal fired after the last callback no longer stops
  // the "done" event.
  const quality::Say say = [&](const std::string& line) {
    if (signal.Fired()) throw cancelled{};
    emit_({{"type", "progress"}, {"job", id}, {"text", line}});
  };
  const quality::Progress progress = [&](double share) {
    if (signal.Fired()) throw cancelled{};
    emit_({{"type", "fraction"}, {"job", id}, {"value", share}});
  };
  Result<quality::Outcome> outcome = hooks_.RunQuality(say, progress, options);
  if (!outcome) return outcome;

  std::string path = outcome->Path;
  // The JSON report lies beside the Markdown one: "a.md" becomes "a.json". A path with another
  // ending just gets ".json" appended.
  if (path.ends_with(".md")) path.resize(path.size() - 3);
  path += ".json";
  Result<std::string> bytes = readAll(path);
  if (!bytes) return std::unexpected(bytes.error());
  // With exceptions switched off, damaged JSON gives a discarded value, tested on the next line.
  json report = json::parse(*bytes, nullptr, false);
  if (report.is_discarded()) return Fail("the report " + path + " is not JSON");
  const std::string file = fs::path(path).filename().string();
  emit_({{"type", "done"}, {"job", id}, {"file", file}, {"report", std::move(report)}});
  // Cut down to the bare file name, the form Report accepts from the page; monitor puts it into
  // its point.
  outcome->Path = file;
  return outcome;
}

void App::monitor(const std::string& id, const Signal& signal, std::chrono::minutes interval,
                  const Job& job) {
  while (!signal.Fired()) {
    // A failed round is reported as progress and the loop goes on, so one bad check doesn't end
    // the schedule. Cancelling does, since it is thrown and not returned.
    Result<quality::Outcome> r = one(id, signal, job);
    if (!r) {
      emit_({{"type", "progress"},
             {"job", id},
             {"text", "No result this round: " + r.error().Message}});
    } else {
      const quality::Summary& s = r->Node;
      // Share of the spots not heard, in percent: 30 of 120 gives 25.0. A round without spots
      // gives 0.0 instead of dividing by zero.
      const double unique = s.SpotN == 0 ? 0.0
                                         : 100.0 * static_cast<double>(s.SpotsNotHeard) /
                                               static_cast<double>(s.SpotN);
      emit_({{"type", "point"},
             {"job", id},
             {"point",
              {{"t", clockText(hooks_.Now())},
               {"spots", s.SpotN},
               {"calls", s.Calls},
               {"confirmed", s.SpotsHeardPct},
               {"unique", unique},
               {"file", r->Path}}}});
    }
    emit_({{"type", "progress"},
           {"job", id},
           {"text", "Next check in " + std::to_string(interval.count()) + " minutes"}});
    // Returns after the interval or early once the signal fires; the loop condition tells the two
    // apart.
    hooks_.Wait(interval, signal);
  }
  // Reached when the signal fired between rounds. Throwing makes this end look to guard like a
  // cancel in the middle of a check.
  throw cancelled{};
}

void App::Cancel(const std::string& id) {
  std::lock_guard lock(mu_);
  // An id that is unknown or already finished is ignored. Cancel only fires the signal; the entry
  // stays until guard removes it as the job ends.
  auto at = jobs_.find(id);
  if (at != jobs_.end() && !at->second->Fired()) at->second->Fire();
}

// ---- Reports

Result<json> App::Report(const std::string& name) {
  Result<std::string> path = resultFile(name, ".json");
  if (!path) return std::unexpected(path.error());
  Result<std::string> bytes = readAll(*path);
  if (!bytes) return std::unexpected(bytes.error());
  json report = json::parse(*bytes, nullptr, false);
  if (report.is_discarded()) return Fail("the report " + name + " is not JSON");
  return report;
}

Result<std::string> App::ReportMarkdown(const std::string& name) {
  // The page passes the .json name here too; resultFile swaps the ending, so "a.json" reads
  // "a.md".
  Result<std::string> path = resultFile(name, ".md");
  if (!path) return std::unexpected(path.error());
  return readAll(*path);
}

// ---- The rest of the page's facts and switches

json App::About() {
  const auto [release, build] = paths::Parts(paths::Version);
  const fs::path h = home();
  std::string logs = h.string();
  // The more specific folder comes first, and the first that exists wins. When neither does, the
  // home folder itself is offered.
  for (const fs::path& p : {h / "lodestar" / "logs", h / "lodestar"}) {
    if (isFolder(p)) {
      logs = p.string();
      break;
    }
  }
  return {{"version", release},
          {"build", build},
          {"resultsFolder", paths::Tilde(paths::Results())},
          {"logFolder", logs}};
}

std::string App::Help() {
  std::string text(hooks_.Asset("help.md").value_or(""));
  while (text.ends_with('\n') || text.ends_with('\r')) text.pop_back();
  const std::vector<std::string> names = hooks_.AssetNames();
  const std::string components = licenceText(names, "licenses/", "licenses/COMPONENTS.txt");
  const std::string fonts = licenceText(names, "fonts/", "fonts/OFL.txt");
  text += "\n\n";
  text += changelog::Notes(paths::Parts(paths::Version).first);
  text += "\n";
  text += "## Licenses\n\n";
  text +=
      "Kestrel Dude Vazadevori is built with nlohmann/json (MIT), RE2 (BSD 3-Clause), "
      "libcurl (curl license), libzip (BSD 3-Clause), zlib (zlib license) and ISA-L "
      "(BSD 3-Clause), and shows its window with GTK and WebKitGTK (LGPL 2.1 or later); "
      "their license texts are in [" +
      components + "](" + components +
      "). "
      "The fonts IBM Plex Sans, IBM Plex Mono and Sora are under the SIL Open Font "
      "License 1.1: [" +
      fonts + "](" + fonts + ").";
  text += "\n\n";
  text += "Kestrel Dude Vazadevori " + paths::Release() +
          ". Copyright 2026 its authors; it reads Kestrel's public data and never sends a spot.";
  return text;
}

Result<std::vector<std::string>> App::ChooseLogs(const std::string& folder) {
  // window() holds mu_ just long enough to copy the pointer, so jobs can start and end while the
  // dialog is open. Without a window the answer is an empty list, the same as a cancelled dialog.
  Window* w = window();
  if (w == nullptr) return std::vector<std::string>();
  return w->ChooseFiles({"Choose run logs (one per band)",
                         folder.empty() ? About()["logFolder"].get<std::string>() : folder,
                         {{"Run logs (*.log)", "*.log"}, {"All files", "*"}}});
}

Result<void> App::CopyText(const std::string& text) {
  Window* w = window();
  if (w == nullptr) return {};
  return w->CopyText(text);
}

json App::ListenerStatus() { return listener::ToJSON(listener::Current()); }

Result<json> App::SetAlwaysRecord(bool on) {
  Result<std::string> binary = listener::Binary();
  // A missing recorder binary stops only switching on. Switching off goes ahead with an empty
  // path.
  if (!binary && on) return std::unexpected(binary.error());
  Result<void> set = listener::SetAlways(on, binary ? *binary : std::string());
  if (!set) return std::unexpected(set.error());
  // A recorder just started takes its lock before the status is read.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return ListenerStatus();
}

void App::Quit() {
  if (Window* w = window()) w->Quit();
}

}  // namespace kdv::desktop
