#include "app/quality_command.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/listen_command.h"
#include "app/terminal.h"
#include "common/quote.h"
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
  liveStatus() : line_(STDERR_FILENO), started_(std::chrono::steady_clock::now()) {}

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
      if (std::optional<int64_t> left = secondsLeft())
        text += ", about " + duration(*left) + " left";
    }
    line_.Show(text);
  }

  // The time left at the pace so far; none until a few seconds have shown a pace.
  std::optional<int64_t> secondsLeft() const {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    if (done_ <= 0 || done_ >= 1 || elapsed < 3) return std::nullopt;
    return static_cast<int64_t>(std::ceil(elapsed / done_ * (1 - done_)));
  }

  LiveLine line_;
  std::chrono::steady_clock::time_point started_;
  std::string text_;
  double done_ = -1;
};

// Writes the report to standard output; false, with errno set, when it did
// not all get there (a full device, a closed pipe).
bool writeReport(const std::string& markdown) {
  errno = 0;
  const bool written =
      std::fwrite(markdown.data(), 1, markdown.size(), stdout) == markdown.size() &&
      std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
  return written && std::ferror(stdout) == 0;
}

}  // namespace

int qualityCommand(const quality::Options& options) {
  // A closed pipe is an error to report, not a signal that ends the program
  // before it can say that the report files are written.
  ::signal(SIGPIPE, SIG_IGN);
  std::optional<liveStatus> live;
  // Status lines, notes and errors carry outside text (calls, file names,
  // answers): each is written as one line, its controls shown escaped.
  quality::Say say = [](const std::string& line) { write(stderr, Shown(line) + "\n"); };
  quality::Progress progress;
  if (LiveTerminal(STDERR_FILENO)) {
    live.emplace();
    say = [&](const std::string& line) { live->Say(Shown(line)); };
    progress = [&](double done) { live->Progress(done); };
  }
  Result<quality::Outcome> done = quality::RunQuality(say, progress, options);
  if (live) live->Clear();
  if (!done) {
    if (done.error().kind == Error::Kind::kUser) {
      write(stderr, Shown(done.error().Message) + "\n");
      return 2;
    }
    write(stderr, "error: " + Shown(done.error().Message) + "\n");
    return 1;
  }
  if (!writeReport(done->Report.Markdown())) {
    const int err = errno;
    write(stderr, "error: writing the report to standard output: " +
                      std::string(err != 0 ? std::strerror(err) : "write failed") + "\n");
    write(stderr, "Written: " + Shown(done->Path) + "\n");
    return 1;
  }
  write(stderr, "Written: " + Shown(done->Path) + "\n");
  return 0;
}

}  // namespace kdv::app
