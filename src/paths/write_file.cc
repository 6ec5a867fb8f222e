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

// Writes `bytes` to a new side file beside `path`, named path.XXXXXX.tmp with
// a part of its own, so that writers of one target never share a side file;
// its name goes to `side`.
Result<void> writeSide(const std::string& path, std::string_view bytes, std::string& side) {
  side = path + ".XXXXXX.tmp";
  int fd = ::mkostemps(side.data(), 4, O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    side.clear();
    return failErrno("open", path + ".tmp", err);
  }
  // A side file is made for its owner alone; the target is for everyone to read.
  if (::fchmod(fd, 0644) != 0) {
    int err = errno;
    ::close(fd);
    return failErrno("chmod", side, err);
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      int err = errno;
      ::close(fd);
      return failErrno("write", side, err);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Flushed before the rename, so that a crash cannot leave an empty file in
  // place of the old one.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return failErrno("sync", side, err);
  }
  if (::close(fd) != 0) {
    return failErrno("close", side, errno);
  }
  return {};
}

// Writes the side file and puts it in place: renamed over `path`, or, when
// `replace` is false, linked to it, which fails with EEXIST when the name is
// taken. False when it was taken; the side file is gone either way.
Result<bool> writeWhole(const std::string& path, std::string_view bytes, bool replace) {
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) {
    Result<void> made = makeFolders(path.substr(0, slash));
    if (!made) {
      return std::unexpected(std::move(made.error()));
    }
  }
  std::string side;
  Result<void> written = writeSide(path, bytes, side);
  if (!written) {
    if (!side.empty()) {
      ::unlink(side.c_str());
    }
    return std::unexpected(std::move(written.error()));
  }
  const int placed =
      replace ? ::rename(side.c_str(), path.c_str()) : ::link(side.c_str(), path.c_str());
  const int err = errno;
  if (placed != 0 || !replace) {
    ::unlink(side.c_str());
  }
  if (placed != 0) {
    if (!replace && err == EEXIST) {
      return false;
    }
    return std::unexpected(failErrno(replace ? "rename" : "link", side, err).error());
  }
  return true;
}

}  // namespace

Result<void> WriteFile(const std::string& path, std::string_view bytes) {
  Result<bool> written = writeWhole(path, bytes, true);
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  return {};
}

Result<bool> WriteNewFile(const std::string& path, std::string_view bytes) {
  return writeWhole(path, bytes, false);
}

}  // namespace kdv::paths
