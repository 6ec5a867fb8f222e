// A file of the user's opened for reading, only when it is a regular file: a
// FIFO would hold the reader forever, and a device may never end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "common/error.h"

namespace kdv {

class InFile {
 public:
  // Opens `path` (symlinks followed) without waiting on it. Fails with
  // "open PATH: REASON", or "PATH is not a regular file".
  [[nodiscard]] static Result<InFile> Open(const std::string& path);

  InFile(InFile&& other) noexcept;
  InFile& operator=(InFile&& other) noexcept;
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  ~InFile();

  // The file's size when it was opened.
  uint64_t Size() const { return size_; }
  // Reads up to `n` bytes into `buf`: how many were read, 0 at the end.
  // Fails with "read PATH: REASON".
  [[nodiscard]] Result<size_t> Read(char* buf, size_t n);

 private:
  InFile(int fd, std::string path, uint64_t size) : fd_(fd), path_(std::move(path)), size_(size) {}

  int fd_ = -1;
  std::string path_;
  uint64_t size_ = 0;
};

}  // namespace kdv
