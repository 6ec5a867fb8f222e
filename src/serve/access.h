// Who may use the served page: the access token, the names the server answers
// to, same-origin requests only, and the slowing of wrong tokens.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kdv::serve {

// A fresh token: 256 bits of the system's random source, as 64 hexadecimal
// characters.
Result<std::string> NewToken();

// The token kept in `path` (created 0600 with a fresh token when missing or
// not a token, and made 0600 when it was not).
Result<std::string> KeptToken(const std::string& path);

// Whether the request's Authorization header ("Bearer TOKEN") carries `token`;
// the comparison takes the same time wherever the texts differ.
bool Authorized(std::string_view authorization, std::string_view token);

// Whether a Host header names this server: a name in `names` (any case, port
// left aside) or an IP address written as one. A name served only through a
// foreign DNS name is refused, so a page elsewhere cannot reach the server by
// pointing its own name at this machine.
bool HostAllowed(std::string_view host, std::span<const std::string> names);

// Whether an Origin header is this server's own origin (`scheme`://`host`);
// no Origin header at all is a same-origin request of a page that sends none.
bool OriginAllowed(std::string_view origin, std::string_view scheme, std::string_view host);

// Slows a burst of wrong tokens from one address: after kFreeFailures wrong
// tokens in a row, every request of that address with a token is refused for a
// pause that doubles with each further wrong one, up to kLongestPause; a right
// token ends the count.
class Throttle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kLongestPause{60};

  // Zero when `address` may try now; else how long it must wait.
  std::chrono::seconds Wait(const std::string& address, Clock::time_point now);
  void Failed(const std::string& address, Clock::time_point now);
  void Passed(const std::string& address);

 private:
  struct tries {
    int failures = 0;
    Clock::time_point until;
  };
  std::mutex mu_;
  std::map<std::string, tries> by_;
};

}  // namespace kdv::serve
