// The `listen` command once its options are read: record in the foreground,
// switch the background recorder, print the listener's status.
#pragma once

#include <cstdint>
#include <string>

namespace kdv::app {

// Records until interrupted (no option), installs or removes the background
// recorder, or prints the status; returns the exit code.
int listenCommand(bool install, bool uninstall, bool status);

// Writes the nine lines of the listener's status to standard output.
void printStatus();

// Whole seconds as hours, minutes and seconds, leading zero units left out:
// 26h3m0s, 1m5s, 9s, 0s.
std::string duration(int64_t seconds);

}  // namespace kdv::app
