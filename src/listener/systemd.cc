// Linux: a systemd user service, with lingering so that it records while the
// user is logged out and after a reboot.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "listener/autostart.h"
#include "listener/process.h"
#include "paths/paths.h"

namespace kdv::listener {
namespace {

constexpr const char* kUnit = "kestrel-dude-vazadevori-listener.service";

// Runs a command; a failure to start it or an exit status other than 0 is an
// error that names the command and carries its output.
Result<void> command(const std::vector<std::string>& argv) {
  Result<Ran> ran = Run(argv);
  if (!ran) return std::unexpected(ran.error());
  if (ran->Code == 0) return {};
  std::string output = ran->Output;
  while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back()))) {
    output.pop_back();
  }
  std::string message = CommandLine(argv) + ": exit status " + std::to_string(ran->Code);
  if (!output.empty()) message += ": " + output;
  return Fail(message);
}

Result<void> systemctl(std::initializer_list<std::string> args) {
  std::vector<std::string> argv = {"systemctl", "--user"};
  argv.insert(argv.end(), args);
  return command(argv);
}

std::unexpected<Error> wrap(std::string_view what, const Error& e) {
  return Fail(std::string(what) + ": " + e.Message);
}

bool installed() {
  std::error_code ec;
  return std::filesystem::exists(UnitPath(), ec);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Result<void> removeFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return Fail("remove " + path + ": " + ec.message());
  return {};
}

// Whether lingering is on for this user already (so it is not ours to undo).
bool lingering() {
  Result<Ran> ran = Run({"loginctl", "show-user", std::to_string(::getuid()), "--property=Linger"});
  return ran && ran->Code == 0 && ran->Output.find("Linger=yes") != std::string::npos;
}

Result<Undo> registerUnit(const std::string& executable, const Say& say) {
  constexpr std::string_view kWhat = "could not register the recorder at logon";
  const std::string path = UnitPath();
  const std::string shown = paths::Tilde(path);
  std::error_code ec;
  // The recorder must write where this program's status looks, whatever
  // the service's environment says.
  std::string folder = std::filesystem::absolute(paths::Telnet(), ec).string();
  if (ec) folder = paths::Telnet();

  // What was there before, so that a failure puts it back.
  const std::optional<std::string> earlier = installed() ? readFile(path) : std::nullopt;
  const bool enabled = earlier && systemctl({"is-enabled", "--quiet", kUnit}).has_value();
  Changes changes(say);
  const auto failed = [&](const Error& e) {
    changes.UndoAll();
    return wrap(kWhat, e);
  };

  if (Result<void> w = paths::WriteFile(path, UnitText(executable, folder)); !w)
    return failed(w.error());
  changes.Done(
      (earlier ? "Rewrote " : "Wrote ") + shown + ": the service runs " + executable + " listen",
      [path, earlier] {
        Result<void> back = earlier ? paths::WriteFile(path, *earlier) : removeFile(path);
        // The manager may not have read the file; it forgets it either way.
        (void)systemctl({"daemon-reload"});
        return back;
      },
      earlier ? "put back the earlier " + shown : "removed " + shown);
  if (Result<void> r = systemctl({"daemon-reload"}); !r) return failed(r.error());
  if (!enabled) {
    if (Result<void> r = systemctl({"enable", kUnit}); !r) return failed(r.error());
    changes.Done(
        std::string("Enabled ") + kUnit + ": it starts when you log in",
        [] { return systemctl({"disable", kUnit}); }, std::string("disabled ") + kUnit);
  }
  if (!lingering()) {
    if (Result<void> r = command({"loginctl", "enable-linger"}); !r) return failed(r.error());
    changes.Done(
        "Enabled lingering for this user: it records while you are logged out and after a reboot",
        [] { return command({"loginctl", "disable-linger"}); }, "disabled lingering");
  }
  return changes.Keep();
}

Result<void> startUnit(const std::string&, const Say& say) {
  if (Result<void> r = systemctl({"restart", kUnit}); !r) return r;
  if (say) say(std::string("Started ") + kUnit);
  return {};
}

Result<void> unregisterUnit(const Say& say) {
  if (!installed()) return {};
  constexpr std::string_view kWhat = "could not remove the recorder from logon";
  const std::string path = UnitPath();
  // "disable --now" also stops the service, which then logs its stop.
  Result<void> off = systemctl({"disable", "--now", kUnit});
  // With no user service manager to ask (none runs for this user, or there
  // is no session bus), nothing can be enabled or running under it: its
  // files are all there is to remove, the link that enables it included.
  const bool manager = off || systemctl({"show-environment"}).has_value();
  if (!off && manager) return wrap(kWhat, off.error());
  if (say) {
    say(off ? std::string("Disabled and stopped ") + kUnit
            : "No user service manager answers (" + off.error().Message +
                  "); removing the unit's files");
  }
  if (!manager) {
    const std::string link =
        (std::filesystem::path(path).parent_path() / "default.target.wants" / kUnit).string();
    if (Result<void> r = removeFile(link); !r) return wrap(kWhat, r.error());
  }
  if (Result<void> r = removeFile(path); !r) return wrap(kWhat, r.error());
  if (say) say("Removed " + paths::Tilde(path));
  if (manager) {
    if (Result<void> r = systemctl({"daemon-reload"}); !r) return wrap(kWhat, r.error());
  }
  // What stays: lingering may serve other services of the user's, and the
  // recordings are the user's files.
  if (say) {
    if (lingering()) {
      say("Lingering stays on for this user (other services of yours may need it); "
          "`loginctl disable-linger` turns it off");
    }
    say("The recordings stay in " + paths::Tilde(paths::Telnet()));
  }
  return {};
}

}  // namespace

const Autostart kSystemd = {installed, registerUnit, startUnit, unregisterUnit};

std::string UnitPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : "") / ".config";
  }
  return (base / "systemd" / "user" / kUnit).string();
}

std::string UnitQuote(std::string_view text, bool expands_variables) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";  // a specifier otherwise
    } else if (c == '$' && expands_variables) {
      out += "$$";  // a variable otherwise
    } else if (u < 0x20 || u == 0x7f) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string UnitText(const std::string& executable, const std::string& telnet_folder) {
  std::string path_setting;  // a path alone, not a quoted word: only specifiers expand
  for (char c : executable) path_setting += c == '%' ? std::string("%%") : std::string(1, c);
  return "[Unit]\n"
         "Description=Kestrel Dude Vazadevori: records Kestrel's telnet feed\n"
         "Documentation=man:kestrel-duduzezo-dazu(1)\n"
         // Once the program is removed the unit is skipped, not failed and
         // restarted every minute for ever.
         "ConditionFileIsExecutable=" +
         path_setting +
         "\n"
         "\n"
         "[Service]\n"
         "Environment=" +
         UnitQuote("KESTREL_DUDE_VAZADEVORI_TELNET=" + telnet_folder, false) +
         "\n"
         // A user manager cannot order a unit after the system's
         // network-online.target: wait up to a minute for a default route
         // (IPv4 or IPv6) here, then start whatever came of it; the recorder
         // reconnects by itself after that.
         "ExecStartPre=-/bin/sh -c 'i=0; until grep -qE "
         "\"^[^[:space:]]+[[:space:]]+00000000[[:space:]]\" /proc/net/route || grep -q "
         "\"^00000000000000000000000000000000 00 \" /proc/net/ipv6_route || [ $$i -ge 60 ]; do "
         "sleep 1; i=$$((i+1)); done'\n"
         "ExecStart=" +
         UnitQuote(executable, true) +
         " listen\n"
         // Exit 2 (another recorder holds the lock, no call sign yet): try
         // again later rather than give up.
         "Restart=on-failure\n"
         "RestartSec=60\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

}  // namespace kdv::listener
