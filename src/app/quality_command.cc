#include "app/quality_command.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "quality/quality.h"

namespace kdv::app {
namespace {

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// On a terminal the status lines are one line redrawn in place, with the share
// done, so a long run shows where it is without scrolling the screen away.
class liveStatus {
 public:
  void Say(const std::string& line) {
    line_ = line;
    draw();
  }
  void Progress(double done) {
    percent_ = static_cast<int>(std::floor(done * 100));
    draw();
  }
  // Removes the line, so what follows starts on a clean one.
  void Clear() {
    if (shown_) write(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  void draw() {
    std::string text = line_;
    if (percent_ >= 0) text += (text.empty() ? "" : " ") + std::to_string(percent_) + "%";
    // A line longer than the terminal wraps, and \r no longer returns to its start.
    winsize size{};
    const size_t width =
        ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
    if (text.size() >= width) text.resize(width - 1);
    write(stderr, "\r" + text + "\033[K");
    shown_ = true;
  }

  std::string line_;
  int percent_ = -1;
  bool shown_ = false;
};

}  // namespace

int qualityCommand(const quality::Options& options) {
  liveStatus live;
  const bool terminal = isatty(STDERR_FILENO) == 1;
  quality::Say say = [](const std::string& line) { write(stderr, line + "\n"); };
  quality::Progress progress;
  if (terminal) {
    say = [&](const std::string& line) { live.Say(line); };
    progress = [&](double done) { live.Progress(done); };
  }
  Result<quality::Outcome> done = quality::RunQuality(say, progress, options);
  live.Clear();
  if (!done) {
    if (done.error().kind == Error::Kind::kUser) {
      write(stderr, done.error().Message + "\n");
      return 2;
    }
    write(stderr, "error: " + done.error().Message + "\n");
    return 1;
  }
  write(stdout, done->Report.Markdown() + "\n");
  write(stderr, "Written: " + done->Path + "\n");
  return 0;
}

}  // namespace kdv::app
