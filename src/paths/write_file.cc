// Atomic whole-file writes: side file, then one rename over the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "paths/paths.h"

namespace kdv::paths {
namespace {

Result<void> failErrno(std::string_view op, const std::string& path, int err) {
  return Fail(std::string(op) + " " + path + ": " + std::strerror(err));
}

// Creates `dir` and its missing parents with the bits 0755.
Result<void> makeFolders(const std::string& dir) {
  if (dir.empty()) {
    return {};
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return {};
    }
    return failErrno("mkdir", dir, ENOTDIR);
  }
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    Result<void> parent = makeFolders(dir.substr(0, slash));
    if (!parent) {
      return parent;
    }
  }
  // A concurrent creator of the same folder is no failure.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return failErrno("mkdir", dir, errno);
  }
  return {};
}

Result<void> writeAll(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return failErrno("open", path, errno);
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      int err = errno;
      ::close(fd);
      return failErrno("write", path, err);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Flushed before the rename, so that a crash cannot leave an empty file in
  // place of the old one.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return failErrno("sync", path, err);
  }
  if (::close(fd) != 0) {
    return failErrno("close", path, errno);
  }
  return {};
}

}  // namespace

Result<void> WriteFile(const std::string& path, std::string_view bytes) {
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) {
    Result<void> made = makeFolders(path.substr(0, slash));
    if (!made) {
      return made;
    }
  }
  const std::string side = path + ".tmp";
  Result<void> written = writeAll(side, bytes);
  if (!written) {
    ::unlink(side.c_str());
    return written;
  }
  if (::rename(side.c_str(), path.c_str()) != 0) {
    return failErrno("rename", side, errno);
  }
  return {};
}

}  // namespace kdv::paths
