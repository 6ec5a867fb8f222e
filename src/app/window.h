// The desktop window, as the command line opens it when started without
// arguments. The window's toolkit (GTK and WebKit, some 150 shared
// libraries) lives in a program of its own, so that a command-line check
// neither loads nor pays for it.
#pragma once

namespace kdv::app {

// Opens the desktop window, or brings back the one already open; returns the
// exit code (1 with the reason on standard error when it cannot start).
int OpenWindow();

}  // namespace kdv::app
