// Linux: a systemd user service, with lingering so that it records while the
// user is logged out and after a reboot.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

Result<void> registerUnit(const std::string& executable) {
  constexpr std::string_view kWhat = "could not register the recorder at logon";
  std::error_code ec;
  // The recorder must write where this program's status looks, whatever
  // the service's environment says.
  std::string folder = std::filesystem::absolute(paths::Telnet(), ec).string();
  if (ec) folder = paths::Telnet();
  if (Result<void> w = paths::WriteFile(UnitPath(), UnitText(executable, folder)); !w) {
    return wrap(kWhat, w.error());
  }
  const std::vector<std::vector<std::string>> steps = {
      {"systemctl", "--user", "daemon-reload"},
      {"systemctl", "--user", "enable", kUnit},
      {"loginctl", "enable-linger"},
  };
  for (const auto& step : steps) {
    if (Result<void> r = command(step); !r) return wrap(kWhat, r.error());
  }
  return {};
}

Result<void> startUnit(const std::string&) { return systemctl({"restart", kUnit}); }

Result<void> unregisterUnit() {
  if (!installed()) return {};
  constexpr std::string_view kWhat = "could not remove the recorder from logon";
  // "disable --now" also stops the service, which then logs its stop.
  if (Result<void> r = systemctl({"disable", "--now", kUnit}); !r) return wrap(kWhat, r.error());
  std::error_code ec;
  std::filesystem::remove(UnitPath(), ec);
  if (ec) return Fail(std::string(kWhat) + ": remove " + UnitPath() + ": " + ec.message());
  if (Result<void> r = systemctl({"daemon-reload"}); !r) return wrap(kWhat, r.error());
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
  return "[Unit]\n"
         "Description=Kestrel Dude Vazadevori: records Kestrel's telnet feed\n"
         "Wants=network-online.target\n"
         "After=network-online.target\n"
         "\n"
         "[Service]\n"
         "Environment=" +
         UnitQuote("KESTREL_DUDE_VAZADEVORI_TELNET=" + telnet_folder, false) +
         "\n"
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
