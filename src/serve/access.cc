// The access token, the names and origin a request must carry, and the pause
// after wrong tokens.
#include "serve/access.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kdv::serve {
namespace {

namespace fs = std::filesystem;

constexpr size_t kTokenBytes = 32;
// Addresses remembered at most; past it those whose pause has ended go.
constexpr size_t kRemembered = 4096;

// Takes exactly the form NewToken writes: 64 characters, lower case only. Any other text makes
// KeptToken write a fresh token.
bool isToken(std::string_view text) {
  return text.size() == 2 * kTokenBytes && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of a Host header: the name or address without the port, and
// without the root's trailing dot.
std::string hostName(std::string_view host) {
  // An IPv6 address keeps its brackets, which ipv6 looks for, and its colons are not taken for the
  // port's: "[::1]:8765" gives "[::1]". Without a closing bracket the name is empty, which
  // HostAllowed refuses.
  if (host.starts_with('[')) {
    const size_t end = host.find(']');
    return end == std::string_view::npos ? std::string() : lower(host.substr(0, end + 1));
  }
  // The port goes first because the trailing dot stands before it: "Localhost.:8765" gives
  // "localhost".
  host = host.substr(0, host.find(':'));
  if (host.ends_with('.')) host.remove_suffix(1);
  return lower(host);
}

bool ipv4(std::string_view text) {
  int parts = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3) {
      value = value * 10 + (text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    ++parts;
    text.remove_prefix(digits);
    if (text.empty()) return parts == 4;
    if (text.front() != '.' || parts == 4) return false;
    text.remove_prefix(1);
  }
}

// "[...]" of hexadecimal digits, colons and dots: no DNS name has a colon.
bool ipv6(std::string_view text) {
  if (text.size() < 4 || !text.starts_with('[') || !text.ends_with(']')) return false;
  text = text.substr(1, text.size() - 2);
  return text.find(':') != std::string_view::npos &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
         });
}

}  // namespace

Result<std::string> NewToken() {
  unsigned char bytes[kTokenBytes];
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop carries
  // on from what it has; any other error ends it.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno != EINTR) return Fail("no random source for the access token");
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string text;
  for (unsigned char b : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

Result<std::string> KeptToken(const std::string& path) {
  {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (in && isToken(text)) {
      // A kept token is returned only once its file is the owner's alone; if the mode cannot be
      // set, the caller gets an error instead of the token.
      if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0)
        return Fail("cannot keep " + path + " private to its owner");
      return text;
    }
  }
  Result<std::string> token = NewToken();
  if (!token) return token;
  std::error_code ec;
  // The error code is left unread: if the folder could not be made, mkstemp fails next and reports
  // it.
  fs::create_directories(fs::path(path).parent_path(), ec);
  // mkstemp makes the side file 0600 from the start: the token is never
  // readable by others, not even for a moment.
  std::string side = path + ".XXXXXX";
  const int fd = ::mkstemp(side.data());
  if (fd < 0) return Fail("cannot write " + path);
  const std::string line = *token + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // close comes first in the condition, so the descriptor is closed on every path. The rename
  // replaces the old file in one step, and only after a full write, so a reader finds the old
  // content or the whole new line.
  if (::close(fd) != 0 || !written || ::rename(side.c_str(), path.c_str()) != 0) {
    ::unlink(side.c_str());
    return Fail("cannot write " + path);
  }
  return token;
}

bool Authorized(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  if (token.empty() || !authorization.starts_with(kScheme)) return false;
  const std::string_view given = authorization.substr(kScheme.size());
  // A wrong length marks the result from the start, and the loop then runs over the whole of
  // `token` without an early return. This way a text that merely begins with the token still
  // fails.
  unsigned diff = given.size() == token.size() ? 0U : 1U;
  for (size_t at = 0; at < token.size(); ++at) {
    const char g = at < given.size() ? given[at] : '\0';
    diff |= static_cast<unsigned>(static_cast<unsigned char>(g) ^
                                  static_cast<unsigned char>(token[at]));
  }
  return diff == 0;
}

bool HostAllowed(std::string_view host, std::span<const std::string> names) {
  const std::string name = hostName(host);
  // Tested before the names, because a name in the list may itself come out empty and would then
  // match a missing Host.
  if (name.empty()) return false;
  if (ipv4(name) || ipv6(name)) return true;
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return hostName(n) == name; });
}

bool OriginAllowed(std::string_view origin, std::string_view scheme, std::string_view host) {
  if (origin.empty()) return true;
  // `host` is the Host header with its port, so a page on another port of the same machine counts
  // as another origin.
  return lower(origin) == lower(std::string(scheme) + "://" + std::string(host));
}

std::chrono::seconds Throttle::Wait(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto at = by_.find(address);
  if (at == by_.end() || at->second.until <= now) return std::chrono::seconds(0);
  // Rounded up: 200 ms left gives 1 s, since zero would tell the caller that the pause is over.
  return std::chrono::ceil<std::chrono::seconds>(at->second.until - now);
}

void Throttle::Failed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (by_.size() >= kRemembered) {
    std::erase_if(by_, [&](const auto& entry) { return entry.second.until <= now; });
  }
  tries& t = by_[address];
  ++t.failures;
  if (t.failures < kFreeFailures) return;
  // The fifth wrong token in a row pauses for 1 s, the sixth for 2 s and the tenth for 32 s; from
  // the eleventh on, 64 s is cut to kLongestPause. The limit of 6 also keeps the shift within an
  // int.
  const int doublings = std::min(t.failures - kFreeFailures, 6);
  t.until =
      now + std::min<std::chrono::seconds>(std::chrono::seconds(1 << doublings), kLongestPause);
}

void Throttle::Passed(const std::string& address) {
  std::lock_guard lock(mu_);
  by_.erase(address);
}

}  // namespace kdv::serve
