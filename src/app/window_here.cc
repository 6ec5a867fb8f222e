// The window program: the command line with the window built in.
#include "app/window.h"
#include "desktop/shell.h"

namespace kdv::app {

int OpenWindow() { return desktop::runApp(desktop::Assets()); }

}  // namespace kdv::app
