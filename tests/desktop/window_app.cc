// The window test's own builds of the window: the bridge check page in place
// of the program's page, or (with --drive) the program's page with the test's
// drive.js loaded after it, which tells the test where the page's controls
// are and what they show while the test types and clicks. Only this test
// program carries drive.js; the program itself has no way to load it.
//
// Like the window program, it is the whole program otherwise: the recorder
// that the page's Start runs is this executable's own `listen`.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/window.h"
#include "desktop/assets.h"
#include "desktop/shell.h"

namespace kdv::desktop {
std::span<const Asset> CheckPage();
}

namespace kdv::app {

// Without arguments the command line opens the window: here the check page's.
int OpenWindow() { return desktop::runApp(desktop::CheckPage()); }

}  // namespace kdv::app

namespace {

using kdv::desktop::Asset;

// The program's page, its index.html loading drive.js after the page's own script.
std::vector<Asset> drivenPage(std::string& index) {
  std::vector<Asset> files(kdv::desktop::Assets().begin(), kdv::desktop::Assets().end());
  index = std::string(kdv::desktop::FindAsset(files, "index.html").value_or(""));
  const size_t end = index.rfind("</body>");
  if (end != std::string::npos)
    index.insert(end, "<script type=\"module\" src=\"drive.js\"></script>\n");
  for (Asset& a : files) {
    if (a.Path == "index.html") a.Bytes = index;
  }
  files.push_back({"drive.js", kdv::desktop::FindAsset(kdv::desktop::CheckPage(), "drive.js")
                                   .value_or("throw new Error('no drive.js')")});
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--drive") {
    std::string index;
    const std::vector<Asset> files = drivenPage(index);
    return kdv::desktop::runApp(files);
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  return kdv::app::run(args);
}
