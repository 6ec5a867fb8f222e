// One status line redrawn in place on a terminal, for the commands that show
// how a long run is going without scrolling the screen away.
#pragma once

#include <string>

namespace kdv::app {

// Whether `fd` is a terminal that takes the escape codes a live line needs:
// any terminal but one whose TERM is "dumb".
bool LiveTerminal(int fd);

// A line on the terminal `fd`, redrawn in place. While one is shown, an
// interrupt or termination signal ends it with a newline before the program
// stops, so the shell's prompt starts on a line of its own.
class LiveLine {
 public:
  explicit LiveLine(int fd);
  ~LiveLine();
  LiveLine(const LiveLine&) = delete;
  LiveLine& operator=(const LiveLine&) = delete;

  // Shows `text` in place of the line shown, cut to the terminal's width.
  void Show(const std::string& text);
  // Removes the line, so what follows starts on a clean one.
  void Clear();
  // Leaves the line on the screen and moves below it.
  void End();

 private:
  int fd_;
};

}  // namespace kdv::app
