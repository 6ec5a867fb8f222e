// Atomic whole-file writes: side file, then one rename over the target.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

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

// A side file younger than this is never swept.
constexpr time_t kSweepAge = 60;

// The side files being written now, for the signal handler to remove: a
// fixed table of names, as a handler may not allocate.
constexpr size_t kSlots = 16;
constexpr size_t kNameBytes = 4096;
struct slot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  char name[kNameBytes];
};
std::array<slot, kSlots> live;

// What SIGINT and SIGTERM did before the side files' handler took them.
struct sigaction previousInt{}, previousTerm{};

// Async-signal-safe: removes the side files being written, then does what
// the signal did before (another handler, or the default: ending the program).
void onStop(int sig) {
  for (slot& s : live) {
    if (s.ready.load()) ::unlink(s.name);
  }
  const struct sigaction& before = sig == SIGINT ? previousInt : previousTerm;
  if (before.sa_handler != SIG_DFL && (before.sa_flags & SA_SIGINFO) == 0) {
    before.sa_handler(sig);
    return;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Takes SIGINT and SIGTERM for onStop unless it has them: called as each side
// file starts, so that a handler set since (a terminal's live line) is
// chained, not lost. An ignored signal (an interrupt of a background job)
// stays ignored: it stops nothing, so no file need go.
void takeSignals() {
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction now{};
    ::sigaction(sig, nullptr, &now);
    if (now.sa_handler == onStop || now.sa_handler == SIG_IGN) continue;
    (sig == SIGINT ? previousInt : previousTerm) = now;
    struct sigaction action{};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
}

// Puts `name` in the table; the slot's index, or kSlots when the table is
// full (the file is then only removed on the ordinary ways out).
size_t enlist(const std::string& name) {
  if (name.size() >= kNameBytes) return kSlots;
  for (size_t i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (live[i].used.compare_exchange_strong(expected, true)) {
      std::memcpy(live[i].name, name.c_str(), name.size() + 1);
      live[i].ready.store(true);
      return i;
    }
  }
  return kSlots;
}

void delist(size_t i) {
  if (i >= kSlots) return;  // never listed
  live[i].ready.store(false);
  live[i].used.store(false);
}

}  // namespace

Result<SideFile> SideFile::Open(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) {
    Result<void> made = makeFolders(path.substr(0, slash));
    if (!made) return std::unexpected(std::move(made.error()));
  }
  SideFile f;
  f.path_ = path;
  f.side_ = path + ".XXXXXX.tmp";
  takeSignals();
  f.fd_ = ::mkostemps(f.side_.data(), 4, O_CLOEXEC);
  if (f.fd_ < 0) {
    int err = errno;
    f.side_.clear();
    return std::unexpected(failErrno("open", path + ".tmp", err).error());
  }
  f.slot_ = enlist(f.side_);
  // Held while the file is written: a sweep of stale side files leaves it be.
  ::flock(f.fd_, LOCK_EX | LOCK_NB);
  // A side file is made for its owner alone; the target is for everyone to read.
  if (::fchmod(f.fd_, 0644) != 0)
    return std::unexpected(failErrno("chmod", f.side_, errno).error());
  return f;
}

SideFile::SideFile(SideFile&& other) noexcept
    : path_(std::move(other.path_)),
      side_(std::exchange(other.side_, std::string())),
      fd_(std::exchange(other.fd_, -1)),
      slot_(std::exchange(other.slot_, SIZE_MAX)) {}

SideFile::~SideFile() { drop(); }

void SideFile::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!side_.empty()) ::unlink(side_.c_str());
  side_.clear();
  delist(slot_);
  slot_ = SIZE_MAX;
}

Result<void> SideFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno("write", side_, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<bool> SideFile::Keep(bool replace) {
  // Flushed before the rename, so that a crash cannot leave an empty file in
  // place of the old one.
  if (::fsync(fd_) != 0) return std::unexpected(failErrno("sync", side_, errno).error());
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return std::unexpected(failErrno("close", side_, errno).error());
  const std::string side = side_;
  const int placed =
      replace ? ::rename(side.c_str(), path_.c_str()) : ::link(side.c_str(), path_.c_str());
  const int err = errno;
  if (placed == 0 && replace) side_.clear();  // renamed: nothing left to remove
  drop();
  if (placed != 0) {
    if (!replace && err == EEXIST) return false;
    return std::unexpected(failErrno(replace ? "rename" : "link", side, err).error());
  }
  return true;
}

Result<void> WriteFile(const std::string& path, std::string_view bytes) {
  Result<SideFile> side = SideFile::Open(path);
  if (!side) return std::unexpected(std::move(side.error()));
  if (Result<void> w = side->Write(bytes); !w) return w;
  Result<bool> kept = side->Keep(true);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return {};
}

Result<bool> WriteNewFile(const std::string& path, std::string_view bytes) {
  Result<SideFile> side = SideFile::Open(path);
  if (!side) return std::unexpected(std::move(side.error()));
  if (Result<void> w = side->Write(bytes); !w) return std::unexpected(std::move(w.error()));
  return side->Keep(false);
}

void SweepSideFiles(const std::string& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // NAME.XXXXXX.tmp, as SideFile names them.
    if (name.size() < 12 || !name.ends_with(".tmp") || name[name.size() - 11] != '.') continue;
    const std::string path = it->path().string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    // A writer that is alive holds its lock; one that died left the file
    // unlocked. A file of the last minute may be one whose writer has not
    // taken its lock yet.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < ::time(nullptr) - kSweepAge &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

}  // namespace kdv::paths
