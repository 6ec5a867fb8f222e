// Runs a reference program on this machine (python3, node) over a file of
// inputs and returns its standard output, so tests can compare our printed
// forms with the real ones line by line.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kdv::testing {

// The output lines of `command` run by the shell with the file holding `input`
// as its first argument; the exit status goes to `status`.
inline std::vector<std::string> RunReference(const std::string& command, const std::string& input,
                                             int& status) {
  TempDir dir;
  const std::string path = dir.Write("input.txt", input).string();
  std::string output;
  FILE* pipe = ::popen((command + " '" + path + "'").c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return {};
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  status = ::pclose(pipe);
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace kdv::testing
