// The network's three services: one table of defaults, each overridable in
// the user configuration file.
#include <array>
#include <string>
#include <string_view>

#include "paths/paths.h"

namespace kdv::paths {
namespace {

struct Service {
  std::string_view key;  // in config.json
  std::string_view fallback;
};

constexpr Service kArchiveServer{"archive_server", "https://data.kestrel.example"};
constexpr Service kWebServer{"web_server", "https://www.kestrel.example"};
constexpr Service kTelnetServer{"telnet_server", "telnet.kestrel.example"};

constexpr std::string_view kTelnetPort = "7000";

// Every key the program reads: the operator's call sign and the services.
constexpr std::array<std::string_view, 4> kKeys = {"listen_call", kArchiveServer.key,
                                                   kWebServer.key, kTelnetServer.key};

std::string setting(const Service& service) {
  std::string value = ConfigValue(service.key);
  return value.empty() ? std::string(service.fallback) : value;
}

// Paths are appended to a base URL, so it carries no trailing slash.
std::string baseURL(const Service& service) {
  std::string url = setting(service);
  while (url.size() > 1 && url.back() == '/') {
    url.pop_back();
  }
  return url;
}

}  // namespace

std::span<const std::string_view> ConfigKeys() { return kKeys; }

std::string ArchiveServer() { return baseURL(kArchiveServer); }
std::string WebServer() { return baseURL(kWebServer); }

std::string TelnetServer() {
  std::string server = setting(kTelnetServer);
  if (server.starts_with('[')) {
    // "[v6]" or "[v6]:port"
    size_t close = server.find(']');
    if (close != std::string::npos && close + 1 == server.size()) {
      return server + ":" + std::string(kTelnetPort);
    }
    return server;
  }
  size_t colon = server.find(':');
  if (colon == std::string::npos) {
    return server + ":" + std::string(kTelnetPort);
  }
  if (server.find(':', colon + 1) != std::string::npos) {
    // A bare IPv6 literal: more than one colon, so no port can be told apart.
    return "[" + server + "]:" + std::string(kTelnetPort);
  }
  return server;
}

}  // namespace kdv::paths
