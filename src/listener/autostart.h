// The system's way of starting the recorder at logon, one layer per system:
// a systemd user service with lingering on Linux, the current user's Run key
// (through the reg command) on Windows. SetAlways drives whichever the
// running system has.
#pragma once

#include <string>

#include "common/error.h"

namespace kdv::listener {

struct Autostart {
  // Whether the recorder is registered.
  bool (*Installed)();
  // Registers `executable` ("EXE listen") to run from logon; the error is the
  // user's message.
  Result<void> (*Register)(const std::string& executable);
  // Starts the registered recorder now.
  Result<void> (*Start)(const std::string& executable);
  // Removes the registration (none is no error); the error is the user's message.
  Result<void> (*Unregister)();
};

// The systemd user service "kestrel-dude-vazadevori-listener.service".
extern const Autostart kSystemd;
// The Run key value "KestrelDudeVazadevoriListener".
extern const Autostart kRunKey;

// The unit file: $XDG_CONFIG_HOME (or ~/.config) /systemd/user/ and the unit's name.
std::string UnitPath();
// The unit's text for `executable`, recording into `telnet_folder`.
std::string UnitText(const std::string& executable, const std::string& telnet_folder);
// `text` as one double-quoted word of a unit file: systemd reads it back
// unchanged, with no specifier expanded, nor a variable where the setting
// `expands_variables` (ExecStart does, Environment does not).
std::string UnitQuote(std::string_view text, bool expands_variables);

// The layer of the running system.
const Autostart& Platform();

}  // namespace kdv::listener
