// Machine words read from text at any alignment, for the scans and hashes
// that look at eight or four bytes of a row or a text at once.
#pragma once

#include <cstdint>
#include <cstring>

namespace kdv::archive {

inline uint64_t Load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline uint32_t Load32(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace kdv::archive
