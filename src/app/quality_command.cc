#include "app/quality_command.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/listen_command.h"
#include "app/messages.h"
#include "app/pager.h"
#include "app/terminal.h"
#include "common/quote.h"
#include "paths/paths.h"
#include "quality/quality.h"

namespace kdv::app {
namespace {

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// On a terminal the status lines are one line redrawn in place, with the share
// done and, once it can be told, the time left, so a long run shows where it
// is without scrolling the screen away.
class liveStatus {
 public:
  liveStatus() : line_(STDERR_FILENO) {}

  // A note (what the run found missing, what it falls back to) stays on the
  // screen above the live line; any other line takes the live line's place.
  void Say(const std::string& line) {
    if (line.starts_with(quality::kNote)) {
      line_.Clear();
      write(stderr, line + "\n");
      if (!text_.empty() || done_ >= 0) draw();
      return;
    }
    text_ = line;
    draw();
  }
  void Progress(double done) {
    done_ = done;
    draw();
  }
  void Clear() { line_.Clear(); }

 private:
  void draw() {
    std::string text = text_;
    if (done_ >= 0) {
      text += (text.empty() ? "" : " ") +
              std::to_string(static_cast<int>(std::floor(done_ * 100))) + "%";
      // A status line that tells the time left itself (the spot lookup,
      // whose pace is fixed) knows it better than the pace so far: one
      // estimate on the line, not two.
      std::optional<int64_t> left = secondsLeft();
      if (left && !text_.ends_with(" left)")) text += ", about " + duration(*left) + " left";
    }
    line_.Show(text);
  }

  // The time left at the pace since the first share was reported (what came
  // before it, the setting up, says nothing of the pace); none until a few
  // seconds have shown a pace. It never goes up: a slower stretch holds it
  // where it was rather than send it climbing.
  std::optional<int64_t> secondsLeft() {
    const auto now = std::chrono::steady_clock::now();
    if (!first_) {
      first_ = {now, done_};
      return std::nullopt;
    }
    const double elapsed = std::chrono::duration<double>(now - first_->at).count();
    const double gained = done_ - first_->done;
    if (done_ >= 1 || gained <= 0 || elapsed < 3) return std::nullopt;
    auto left = static_cast<int64_t>(std::ceil(elapsed / gained * (1 - done_)));
    if (shown_) {
      const auto since = std::chrono::duration_cast<std::chrono::seconds>(now - shown_->at).count();
      left = std::min(left, std::max<int64_t>(0, shown_->left - since));
    }
    shown_ = {now, left};
    if (left <= 0) return std::nullopt;
    return left;
  }

  struct share {
    std::chrono::steady_clock::time_point at;
    double done;
  };
  struct estimate {
    std::chrono::steady_clock::time_point at;
    int64_t left;
  };

  LiveLine line_;
  std::string text_;
  double done_ = -1;
  std::optional<share> first_;
  std::optional<estimate> shown_;
};

}  // namespace

int qualityCommand(const quality::Options& options, bool page) {
  // A closed pipe ends the report's output, not the program: it still says
  // where the report's files are.
  ::signal(SIGPIPE, SIG_IGN);
  std::optional<liveStatus> live;
  // Whether the network failed on the way: the error then says what to do.
  bool network = false;
  // Status lines, notes and errors carry outside text (calls, file names,
  // answers): each is written as one line, its controls shown escaped.
  quality::Say say = [&](const std::string& line) {
    write(stderr, Shown(PlainNetworkText(line, network)) + "\n");
  };
  quality::Progress progress;
  if (LiveTerminal(STDERR_FILENO)) {
    live.emplace();
    say = [&](const std::string& line) { live->Say(Shown(PlainNetworkText(line, network))); };
    progress = [&](double done) { live->Progress(done); };
  }
  // A report whose files cannot be written is not lost with them: it still
  // goes to standard output, and then the error.
  std::optional<std::string> unsaved;
  std::string unsaved_in;
  const auto writer = quality::WriteReport;
  quality::WriteReport = [&](const report::Report& report, const std::string& stem) {
    report::Files files = writer(report, stem);
    if (files.Err) {
      unsaved = report.Markdown() + "\n";
      unsaved_in = std::filesystem::path(stem).parent_path().string();
    }
    return files;
  };
  Result<quality::Outcome> done = quality::RunQuality(say, progress, options);
  quality::WriteReport = writer;
  if (live) live->Clear();
  if (!done && unsaved) {
    const int err = WriteOut(*unsaved, page);
    if (err != 0 && err != EPIPE) {
      write(stderr, "error: writing the report to standard output: " +
                        std::string(std::strerror(err)) + "\n");
    }
    write(stderr, "error: the report could not be saved in " + Shown(unsaved_in) + ": " +
                      Shown(FileCause(done.error().Message)) +
                      ". Make that folder writable (or free space on its disk), or set "
                      "KESTREL_DUDE_VAZADEVORI_RESULTS to another folder.\n");
    return 1;
  }
  if (!done) {
    if (done.error().kind == Error::Kind::kUser) {
      write(stderr, Shown(PlainFileText(done.error().Message)) + "\n");
      return 2;
    }
    std::string message = PlainFileText(PlainNetworkText(done.error().Message, network));
    if (network) message += ". " + NetworkAdvice(paths::Tilde(paths::Config()));
    write(stderr, "error: " + Shown(message) + "\n");
    return 1;
  }
  const int err = WriteOut(done->Report.Markdown() + "\n", page);
  // A reader that stopped reading (a pager quit, `head`) wanted no more: no
  // error. Any other failure lost part of the report.
  if (err != 0 && err != EPIPE) {
    write(stderr, "error: writing the report to standard output: " +
                      std::string(std::strerror(err)) + "\n");
    write(stderr, "Written: " + Shown(done->Path) + "\n");
    return 1;
  }
  write(stderr, "Written: " + Shown(done->Path) + "\n");
  return 0;
}

}  // namespace kdv::app
