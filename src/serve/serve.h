// The page and App over HTTP, for a browser on this computer or another: the
// page's files from the embedded folder, each App method as a POST of its JSON
// arguments answered with its JSON result (or, with status 422, the error's
// text), and the "svc" events as Server-Sent Events to every open page.
//
// Only the page's files are served without the access token, and they hold no
// data. Every call and the event stream need "Authorization: Bearer TOKEN";
// every request must name this server in Host and come from its own origin.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "desktop/assets.h"

namespace kdv::serve {

struct Options {
  std::string Host = "127.0.0.1";
  int Port = 0;  // 0: a free port
  // The token kept in the state folder (the same address after a restart)
  // rather than a fresh one for each start.
  bool KeepToken = false;
  // TLS: the certificate and private key files (PEM), both or neither.
  std::string Cert;
  std::string Key;
};

// "HOST:PORT" or "[IPv6]:PORT" into the options' Host and Port.
Result<void> ParseListen(std::string_view text, Options& options);

// Where the kept token lives: serve-token in the app state folder.
std::string TokenFile();

class Server {
 public:
  // Listens and serves on threads of its own until Stop.
  static Result<std::unique_ptr<Server>> Start(const Options& options,
                                               std::span<const desktop::Asset> page);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The address to open, with the token in its fragment (which browsers never
  // send): http://127.0.0.1:PORT/#token=TOKEN.
  std::string Address() const;
  int Port() const;
  const std::string& Token() const;
  // Listening on more than this computer's loopback.
  bool Beyond() const;

  // Cancels the running jobs and waits up to `grace` for them (their last
  // events still reach the pages), then ends the streams and the server and
  // removes the uploads. False when a job did not end in time.
  bool Stop(std::chrono::milliseconds grace);

 private:
  struct impl;
  explicit Server(std::unique_ptr<impl> i);
  std::unique_ptr<impl> impl_;
};

}  // namespace kdv::serve
