// What listen.lock says about the recorder that holds it.
#pragma once

#include <cstdint>
#include <string>

#include "common/time.h"

namespace kdv::listener {

inline constexpr const char* kLockFile = "listen.lock";

struct LockFile {
  int64_t Pid = 0;      // 0 when missing or unreadable
  std::string Version;  // as the recorder was built; empty when missing
  Time Modified;        // when the recorder took the lock
};

// Reads the folder's lock file; a file that cannot be read gives the zero values.
LockFile ReadLockFile(const std::string& folder);

}  // namespace kdv::listener
