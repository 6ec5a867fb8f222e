// What every fuzz target shares: a failed expectation stops the run with a
// message, so that libFuzzer keeps the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kdv::fuzz {

inline void Expect(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "expectation failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace kdv::fuzz
