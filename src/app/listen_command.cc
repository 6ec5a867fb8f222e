#include "app/listen_command.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "app/terminal.h"
#include "common/time.h"
#include "listener/listener.h"
#include "listener/process.h"
#include "paths/paths.h"
#include "telnet/telnet.h"

namespace kdv::app {
namespace {

void out(std::FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  // Each line as it happens, also when the output is a file or a pipe.
  std::fflush(stream);
}

}  // namespace

std::string duration(int64_t seconds) {
  int64_t hours = seconds / 3600;
  int64_t minutes = seconds / 60 % 60;
  std::string text;
  if (hours > 0) text += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  return text + std::to_string(seconds % 60) + "s";
}

void printStatus() {
  listener::Status s = listener::Current();
  std::string call = s.Call.empty() ? "not set (listen_call in " + paths::Config() + ")" : s.Call;
  std::string uptime =
      !s.Running ? "not recording" : duration(s.UptimeS) + " (since " + s.Started + " UTC)";
  std::string window =
      s.Oldest.empty() ? "nothing recorded" : s.Oldest + " to " + s.Newest + " UTC";
  std::string gaps;
  for (const listener::Gap& gap : s.Gaps) {
    if (!gaps.empty()) gaps += "; ";
    gaps += gap.From + " to " + gap.To + " UTC";
  }
  std::string spots =
      std::to_string(s.Spots) + " (" + std::to_string(s.SpotsToday) + " today, UTC)";
  const std::string lines[] = {
      "Callsign:     " + call,
      "Installed:    " + std::string(s.Always ? "yes" : "no"),
      "Recording:    " + std::string(s.Running ? "yes" : "no"),
      "Uptime:       " + uptime,
      "Spots:        " + spots,
      "Window:       " + window,
      "Gaps:         " + (gaps.empty() ? "none" : gaps),
      "Last event:   " + (s.Last.empty() ? "none" : s.Last),
      "Recordings:   " + s.Folder,
  };
  for (const std::string& line : lines) out(stdout, line);
}

namespace {

// The foreground recorder's one live line on a terminal: the session's
// state, the spots recorded since it started, the rate over the last minute
// and the last reconnect, redrawn every second from the recording itself.
// The recorder's own lines scroll above it.
class liveRecording {
 public:
  liveRecording() : line_(STDOUT_FILENO), folder_(paths::Telnet()), since_(stamp(Now())) {
    baseline_ = telnet::Summary(folder_, Now()).Spots;
    thread_ = std::thread([this] { loop(); });
  }
  ~liveRecording() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      line_.Clear();
    }
    wake_.notify_all();
    thread_.join();
  }

  // A line of the recorder's: above the live line. The live line shows once
  // recording has begun; the last line, after a stop, ends it, and it stays
  // on the screen.
  void Say(const std::string& text) {
    std::lock_guard lock(mu_);
    if (text.starts_with("Recording ")) recording_ = true;
    if (text.starts_with("\n")) {
      ended_ = true;
      line_.End();
    } else {
      line_.Clear();
    }
    out(stdout, text);
    if (!ended_ && recording_) draw();
  }

 private:
  // Session log stamps, which sort as text: YYYY-MM-DDTHH:MM:SSZ.
  static std::string stamp(Time t) {
    std::string text = FormatDateTime(t);
    text[10] = 'T';
    return text + "Z";
  }

  void loop() {
    std::unique_lock lock(mu_);
    while (!ended_) {
      if (recording_) draw();
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return ended_; });
    }
  }

  void draw() {
    const Time now = Now();
    const int64_t spots = std::max<int64_t>(0, telnet::Summary(folder_, now).Spots - baseline_);
    samples_.push_back({now, spots});
    while (samples_.size() > 1 && now - samples_.front().at > std::chrono::seconds(60))
      samples_.pop_front();
    const double minutes = std::chrono::duration<double>(now - samples_.front().at).count() / 60;
    const std::string rate =
        minutes > 0 ? std::to_string(std::lround(
                          static_cast<double>(spots - samples_.front().spots) / minutes)) +
                          "/min"
                    : "-/min";

    // The state and reconnects from this run's session log events.
    std::string state = "connecting";
    std::string reconnect = "no reconnect";
    int connects = 0;
    for (const std::string& event : listener::Events(folder_, 200)) {
      if (event < since_ || event.size() < 22) continue;
      const std::string what = event.substr(21);
      if (what == "connected") {
        if (++connects > 1) reconnect = "last reconnect " + event.substr(11, 8) + "Z";
        state = "connected";
      } else if (what.starts_with("disconnected")) {
        state = "reconnecting";
      }
    }
    line_.Show(state + " | " + std::to_string(spots) + " spots recorded | " + rate + " | " +
               reconnect);
  }

  struct sample {
    Time at;
    int64_t spots;
  };

  LiveLine line_;
  const std::string folder_;
  const std::string since_;
  int64_t baseline_ = 0;
  std::deque<sample> samples_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool recording_ = false;
  bool ended_ = false;
  std::thread thread_;  // last: it starts once the others exist
};

// The program the background recorder runs: this one, unless it runs from
// elsewhere than the copy installed on PATH (a build folder, say) and that
// copy is the same version; then the installed one, which stays put.
std::string recorderProgram(const std::string& self, const listener::Say& say) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    std::error_code ec;
    const std::filesystem::path candidate =
        std::filesystem::canonical(std::filesystem::path(dir) / "kestrel-duduzezo-dazu", ec);
    if (ec || ::access(candidate.c_str(), X_OK) != 0) continue;
    if (candidate == self) return self;
    Result<listener::Ran> ran = listener::Run({candidate.string(), "--version"});
    if (ran && ran->Code == 0 &&
        ran->Output == "kestrel-dude-vazadevori " + paths::Version + "\n") {
      say("The service runs the installed " + candidate.string() + ", the same version as this " +
          self);
      return candidate.string();
    }
    return self;
  }
  return self;
}

}  // namespace

int listenCommand(bool install, bool uninstall, bool status) {
  if (!install && !uninstall) {
    if (status) {
      printStatus();
      return 0;
    }
    // What the recorder says once it records is its output; a line before
    // that is why it could not start, and that is an error.
    bool recording = false;
    const auto refusal = [&](const std::string& line) {
      if (line.starts_with("Recording ")) recording = true;
      if (!recording) out(stderr, line);
      return !recording;
    };
    if (!LiveTerminal(STDOUT_FILENO)) {
      return listener::Record([&](const std::string& line) {
        if (!refusal(line)) out(stdout, line);
      });
    }
    liveRecording live;
    return listener::Record([&](const std::string& line) {
      if (!refusal(line)) live.Say(line);
    });
  }
  // What the switch changes on the system goes to standard error, line by line.
  const listener::Say say = [](const std::string& line) { out(stderr, line); };
  std::string executable;
  if (install) {
    Result<std::string> binary = listener::Binary();
    if (!binary) {
      out(stderr, binary.error().Message);
      return 1;
    }
    executable = recorderProgram(*binary, say);
  }
  // No call sign to record with is the user's to set, as for `listen`.
  const bool no_call = install && telnet::ConfiguredCall().empty();
  if (Result<void> done = listener::SetAlways(install, executable, say); !done) {
    out(stderr, done.error().Message);
    return no_call ? 2 : 1;
  }
  // Give the fresh recorder a moment to take its lock, so the status shows it.
  if (install) std::this_thread::sleep_for(std::chrono::seconds(1));
  printStatus();
  return 0;
}

}  // namespace kdv::app
