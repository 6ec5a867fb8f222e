// The window with the bridge check page in place of the program's page.
#include <span>

#include "desktop/assets.h"
#include "desktop/shell.h"

namespace kdv::desktop {
std::span<const Asset> CheckPage();
}

int main() { return kdv::desktop::runApp(kdv::desktop::CheckPage()); }
