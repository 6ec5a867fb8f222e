// listen.lock: an flock, so it ends with the process whatever the way out,
// and other processes can still read the two lines of text.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>

#include "listener/listener.h"
#include "listener/lock_file.h"
#include "paths/paths.h"

namespace kdv::listener {
namespace {

std::string lockPath(const std::string& folder) {
  return (std::filesystem::path(folder) / kLockFile).string();
}

// Opens listen.lock with `flags`; -1 with errno set when it cannot be opened
// or is not a regular file (a FIFO there would hold every reader forever).
int openLock(const std::string& path, int flags) {
  // O_NONBLOCK lets the open of a FIFO return at once, so that the check below can reject it.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after the close, which may change errno itself. Lock tells this case from other open
    // failures by EINVAL.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

// Lets go of the lock held so far before taking over the other. Without the self check, assigning
// an object to itself would release its lock.
Held& Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// May be called repeatedly: -1 marks an object that holds nothing, as after a move or an earlier
// Release.
void Held::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

Result<Held> Lock(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Fail("create " + folder + ": " + ec.message());
  std::string path = lockPath(folder);
  // CLOEXEC: a child started by the recorder must not inherit its lock.
  int fd = openLock(path, O_RDWR | O_CREAT);
  if (fd < 0 && errno == EINVAL) return Fail(path + " is not a regular file");
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  // An flock belongs to the open file, not the process, so a second Lock in this process is
  // refused as well.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved because the close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Fail("another recorder is already running on this machine");
    return Fail("lock " + path + ": " + std::strerror(err));
  }
  // Written only once the lock is held, so a refused process never damages the holder's text.
  // Truncating first removes the tail of a longer old text. A failed write is ignored: the lock
  // still counts, and readers find no usable process ID.
  std::string text = std::to_string(::getpid()) + "\n" + paths::Version + "\n";
  if (::ftruncate(fd, 0) == 0) {
    ssize_t ignored = ::pwrite(fd, text.data(), text.size(), 0);
    (void)ignored;
  }
  return Held(fd);
}

bool Running(const std::string& folder) {
  // No O_CREAT, so asking leaves no file behind; a file that can't be opened counts as no
  // recorder.
  int fd = openLock(lockPath(folder), O_RDWR);
  if (fd < 0) return false;
  // Only EWOULDBLOCK proves a holder. A lock this process holds through another descriptor shows
  // as held too.
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!held) ::flock(fd, LOCK_UN);
  ::close(fd);
  return held;
}

// Takes no lock, so it works while a recorder holds it. The text stays in the file after the
// recorder ends, so the ID means something only while Running is true; stopRunning asks that
// first.
LockFile ReadLockFile(const std::string& folder) {
  LockFile out;
  std::string path = lockPath(folder);
  int fd = openLock(path, O_RDONLY);
  if (fd < 0) return out;
  std::string text;
  char buf[256];
  // Stops after about 4 KiB, so an oversized file can't fill memory.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 4096;) {
    text.append(buf, static_cast<size_t>(n));
  }
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    out.Modified = Time(std::chrono::seconds(st.st_mtim.tv_sec) +
                        std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  }
  ::close(fd);

  // "4242\n1.2.0\n" gives Pid 4242 and Version "1.2.0"; without a line feed the whole text is
  // taken as the ID.
  std::string_view rest = trim(text);
  size_t lf = rest.find('\n');
  std::string_view pid = trim(rest.substr(0, lf));
  if (lf != std::string_view::npos) {
    std::string_view second = rest.substr(lf + 1);
    out.Version = std::string(trim(second.substr(0, second.find('\n'))));
  }
  int64_t value = 0;
  auto [end, err] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  // The entire line must be a number that fits: "42x" leaves Pid at 0. A negative number does
  // pass, so callers must check the sign before using it with kill.
  if (err == std::errc() && end == pid.data() + pid.size()) out.Pid = value;
  return out;
}

}  // namespace kdv::listener
