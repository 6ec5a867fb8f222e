// The command-line program hands the window over to the window program,
// found beside it (a build folder) or at its installed place, both taken
// from where this program itself is.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/window.h"

namespace kdv::app {

int OpenWindow() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "error: cannot find this program's folder: %s\n", ec.message().c_str());
    return 1;
  }
  const fs::path beside = self.parent_path() / KDV_WINDOW_PROGRAM;
  const fs::path installed = self.parent_path() / KDV_WINDOW_INSTALLED;
  const fs::path& window = fs::exists(beside) ? beside : installed;
  const std::string path = window.string();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "error: cannot start the window program %s: %s\n", path.c_str(),
               std::strerror(errno));
  return 1;
}

}  // namespace kdv::app
