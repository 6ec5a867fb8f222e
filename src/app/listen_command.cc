#include "app/listen_command.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "listener/listener.h"
#include "paths/paths.h"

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

int listenCommand(bool install, bool uninstall, bool status) {
  if (!install && !uninstall) {
    if (status) {
      printStatus();
      return 0;
    }
    return listener::Record([](const std::string& line) { out(stdout, line); });
  }
  std::string executable;
  if (install) {
    Result<std::string> binary = listener::Binary();
    if (!binary) {
      out(stderr, binary.error().Message);
      return 1;
    }
    executable = *binary;
  }
  if (Result<void> done = listener::SetAlways(install, executable); !done) {
    out(stderr, done.error().Message);
    return 1;
  }
  // Give the fresh recorder a moment to take its lock, so the status shows it.
  if (install) std::this_thread::sleep_for(std::chrono::seconds(1));
  printStatus();
  return 0;
}

}  // namespace kdv::app
