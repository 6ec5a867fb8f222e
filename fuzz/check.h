// What every fuzz target shares: the entry point libFuzzer calls, with the
// input as text; a failed expectation, which stops the run with a message so
// that libFuzzer keeps the input that caused it; and a scratch folder of the
// process's own for targets that read files.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A target's body over its input, written after the macro as a function body:
//   KDV_FUZZ_TARGET(input) { ...; }
// A return ends the input early; every input counts as tried.
#define KDV_FUZZ_TARGET(input)                                               \
  static void kdvFuzzOne(std::string_view input);                            \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {  \
    kdvFuzzOne(std::string_view(reinterpret_cast<const char*>(data), size)); \
    return 0;                                                                \
  }                                                                          \
  static void kdvFuzzOne(std::string_view input)

namespace kdv::fuzz {

inline void Expect(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "expectation failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// A folder of this process's own, so that fuzzing jobs side by side never
// meet; made on first use and removed when the run ends. In memory
// (/dev/shm) where the system has it: a target writes and reads files for
// every input, and a disk's file system journals each truncation. The path is
// never destroyed: static objects go before the removal at exit runs.
inline const std::filesystem::path& Scratch() {
  static const auto* folder = [] {
    std::error_code ec;
    const bool shm =
        std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0;
    auto* path = new std::filesystem::path((shm ? "/dev/shm" : "/tmp") + std::string("/kdv-fuzz-") +
                                           std::to_string(::getpid()));
    std::filesystem::create_directories(*path);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Scratch(), ignored);
    });
    return path;
  }();
  return *folder;
}

// `bytes` as the whole content of the file `path`, written straight through
// the descriptor (no stream buffer to allocate for every input).
inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Expect(fd >= 0, "cannot open " + path.string());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    Expect(n > 0, "cannot write " + path.string());
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace kdv::fuzz
