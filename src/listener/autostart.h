// The system's way of starting the recorder at logon, one layer per system:
// a systemd user service with lingering on Linux, the current user's Run key
// (through the reg command) on Windows. SetAlways drives whichever the
// running system has.
#pragma once

#include <functional>
#include <string>

#include "common/error.h"
#include "listener/listener.h"

namespace kdv::listener {

// Puts back what a registration changed, saying each step it undoes.
using Undo = std::function<void(const Say& say)>;

// Each function says, through `say` (which may be empty), every change it
// makes to the system and every change it undoes.
struct Autostart {
  // Whether the recorder is registered.
  bool (*Installed)();
  // Registers `executable` ("EXE listen") to run from logon and returns how
  // to take that back. When a step fails, the steps already taken are undone
  // first; the error is the user's message.
  Result<Undo> (*Register)(const std::string& executable, const Say& say);
  // Starts the registered recorder now.
  Result<void> (*Start)(const std::string& executable, const Say& say);
  // Removes the registration (none is no error, and neither is a system with
  // no service manager to ask); the error is the user's message.
  Result<void> (*Unregister)(const Say& say);
};

// The steps a switch has taken, each with the way to undo it: undone in
// reverse when a later step fails.
class Changes {
 public:
  explicit Changes(const Say& say) : say_(say) {}

  // Says `line` and keeps `undo`, which takes the step back ("undone" says
  // what that did).
  void Done(const std::string& line, std::function<Result<void>()> undo, std::string undone);
  // Undoes every step, newest first.
  void UndoAll();
  // Hands the steps over, to be undone later.
  Undo Keep();

 private:
  struct step {
    std::function<Result<void>()> undo;
    std::string undone;
  };
  static void undoSteps(std::vector<step>& steps, const Say& say);

  Say say_;
  std::vector<step> steps_;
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
