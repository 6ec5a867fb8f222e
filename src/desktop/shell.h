// The desktop window: the page the program carries, hosted in a window of the
// system's toolkit and bound to one App.
#pragma once

#include <span>

#include "desktop/assets.h"

namespace kdv::desktop {

// Opens the window on the page made of `page` (or brings back the one already open and returns 0)
// and runs until it closes: 0 after a normal close, 1 when the window cannot start (no display, no
// page), with the reason on standard error.
int runApp(std::span<const Asset> page);

}  // namespace kdv::desktop
