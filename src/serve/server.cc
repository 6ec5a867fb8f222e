// The HTTP shell: routes, the checks every request passes, and the order in
// which a stop ends jobs, streams and the server.
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/desktop.h"
#include "paths/paths.h"
#include "serve/access.h"
#include "serve/events.h"
#include "serve/serve.h"
#include "serve/uploads.h"

namespace kdv::serve {
namespace {

namespace fs = std::filesystem;
using desktop::json;

// A call's arguments at most; settings and run requests are a few kB.
constexpr size_t kCallBytes = size_t{1} << 20;
// An upload: the logs and the form's own lines.
constexpr size_t kUploadBytes = Uploads::kMaxBytes + (size_t{1} << 20);
// Open pages at most, each holding one thread for its stream.
constexpr size_t kMaxStreams = 16;
// With 16 streams open, 24 of these 40 threads are left for calls, uploads and the page's files.
constexpr size_t kThreads = 2 * kMaxStreams + 8;
// A stream with nothing to say still writes this often, so a page that has
// gone is noticed and proxies keep the line open.
constexpr std::chrono::seconds kPing(15);
// How long a stop waits for the pages to read the jobs' last events.
constexpr std::chrono::seconds kFlush(2);

bool wildcard(std::string_view host) { return host.empty() || host == "0.0.0.0" || host == "::"; }

bool loopback(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// The last byte of the zeroed buffer is never offered to gethostname, so a name that was cut short
// still ends in a zero. Empty when the call fails, which the callers test for.
std::string machineName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Serves as the ETag of a page file: it only has to change when the bytes do. The 16 digits and
// the closing zero fill `text` exactly.
std::string hexOf(std::string_view bytes) {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void refuse(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace

Result<void> ParseListen(std::string_view text, Options& options) {
  const auto bad = [&] {
    return Fail("--listen should be HOST:PORT, such as 127.0.0.1:8765 or 0.0.0.0:8765, not " +
                std::string(text));
  };
  // The last colon parts host and port, since an IPv6 address has colons of its own: "[::1]:8765"
  // gives "[::1]" and "8765".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return bad();
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']') || host.size() < 3) return bad();
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // An IPv6 address without brackets is refused, because "::1:8765" does not show where the
    // address ends.
    return bad();
  }
  int number = -1;
  const auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The number must use up the whole text, so "80x" fails, and so do "-1" and "70000" by range.
  // Port 0 is accepted and means a free port. The options are written only after every test has
  // passed.
  if (port.empty() || err != std::errc() || end != port.data() + port.size() || number < 0 ||
      number > 65535)
    return bad();
  options.Host = std::string(host);
  options.Port = number;
  return {};
}

std::string TokenFile() { return (fs::path(paths::AppState()) / "serve-token").string(); }

// Everything one running server shares between its request threads. Members are built in the order
// they are declared: the hub and the uploads exist before App, whose events go to them from its
// own start. `page` is a view, so the embedded files must outlive the server.
struct Server::impl {
  impl(const Options& o, std::span<const desktop::Asset> files, std::string key,
       std::string instance)
      : options(o),
        page(files),
        token(std::move(key)),
        hub(std::move(instance),
            [this] {
              // Uses `app`, which is not yet built when the hub is. That holds because the hub
              // calls this only from Subscribe, and no stream can subscribe before the routes are
              // served.
              return std::vector<json>{{{"type", "listener"}, {"status", app.ListenerStatus()}}};
            }),
        uploads(fs::temp_directory_path().string()),
        app([this](const json& e) { emitted(e); }, hooks(files)) {
    // The names that HostAllowed compares with the Host header. The machine's own name is among
    // them because a server listening on every interface is reached by it and not by the wildcard
    // in options.Host.
    names = {"localhost", options.Host};
    if (const std::string me = machineName(); !me.empty()) {
      names.push_back(me);
      names.push_back(me + ".local");
    }
    for (const desktop::Asset& a : page) tags.emplace(std::string(a.Path), hexOf(a.Bytes));
  }

  static desktop::App::Hooks hooks(std::span<const desktop::Asset> files) {
    desktop::App::Hooks h;
    h.Asset = [files](std::string_view path) { return desktop::FindAsset(files, path); };
    h.AssetNames = [files] { return desktop::AssetNames(files); };
    return h;
  }

  void emitted(const json& event) {
    // The hub must hear of the end before the uploads do. Once it has dropped the job,
    // WhileRunning refuses to claim a batch for it; the other way round, a batch could be claimed
    // after Ended had already passed.
    hub.Publish(event);
    if (event.value("type", "") == "finished") uploads.Ended(event.value("job", ""));
  }

  std::string scheme() const { return options.Cert.empty() ? "http" : "https"; }

  // ---- The checks of every request

  httplib::Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res) {
    using Handled = httplib::Server::HandlerResponse;
    const std::string host = req.get_header_value("Host");
    if (!HostAllowed(host, names)) {
      refuse(res, 403, "This server does not answer to the name " + host + ".");
      return Handled::Handled;
    }
    if (!OriginAllowed(req.get_header_value("Origin"), scheme(), host)) {
      refuse(res, 403, "Requests from other sites are refused.");
      return Handled::Handled;
    }
    if (!req.path.starts_with("/api/")) return Handled::Unhandled;

    const std::string authorization = req.get_header_value("Authorization");
    const auto now = Throttle::Clock::now();
    if (!authorization.empty()) {
      // The pause is looked up before the token is compared, so during a pause even the right
      // token gets 429 and does not end it early.
      if (const std::chrono::seconds wait = throttle.Wait(req.remote_addr, now); wait.count() > 0) {
        res.set_header("Retry-After", std::to_string(wait.count()));
        refuse(res, 429,
               "Too many wrong tokens: try again in " + std::to_string(wait.count()) + " s.");
        return Handled::Handled;
      }
    }
    if (!Authorized(authorization, token)) {
      // Only a token that was sent and is wrong counts. A page opened without one gets 401 and
      // brings its address no nearer to a pause.
      if (!authorization.empty()) throttle.Failed(req.remote_addr, now);
      res.set_header("WWW-Authenticate", "Bearer");
      refuse(res, 401,
             "This page needs its access token: open the address that "
             "\"kestrel-duduzezo-dazu serve\" printed.");
      return Handled::Handled;
    }
    throttle.Passed(req.remote_addr);
    return Handled::Unhandled;
  }

  // ---- Routes

  void route(httplib::Server& s) {
    s.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return check(req, res); });
    s.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                           {"Referrer-Policy", "no-referrer"},
                           {"X-Frame-Options", "DENY"},
                           {"Cross-Origin-Resource-Policy", "same-origin"},
                           {"Cross-Origin-Opener-Policy", "same-origin"}});
    s.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          // The exception's own text is not sent to the page.
          refuse(res, 500, "The call failed inside the program.");
        });
    s.Post(R"(/api/call/([A-Za-z]+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      // The server's general payload limit has to leave room for uploads, so calls get this much
      // smaller limit of their own.
      if (req.body.size() > kCallBytes) return refuse(res, 413, "The request is too large.");
      // An empty body stands for no arguments. With exceptions turned off, broken JSON parses to a
      // discarded value, which is no array and so ends in the 400 below.
      const json args = req.body.empty() ? json::array() : json::parse(req.body, nullptr, false);
      if (!args.is_array()) return refuse(res, 400, "The arguments should be a JSON list.");
      const std::string method = req.matches[1].str();
      if (method == "Report") return report(args, res);
      Result<json> r = call(method, args);
      if (!r) return refuse(res, 422, r.error().Message);
      res.set_content(dump(*r), "application/json; charset=utf-8");
    });
    s.Post("/api/upload", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      std::vector<Upload> files;
      // One form may carry several files under the same field name "log"; each becomes an Upload,
      // and other fields are passed over.
      for (const auto& [field, item] : req.files) {
        if (field == "log") files.push_back({item.filename, item.content});
      }
      Result<std::vector<std::string>> paths = uploads.Store(files);
      if (!paths) return refuse(res, 422, paths.error().Message);
      res.set_content(dump(*paths), "application/json; charset=utf-8");
    });
    s.Get("/api/events",
          [this](const httplib::Request& req, httplib::Response& res) { stream(req, res); });
    // The library tries the routes of a method in the order they were added. This one must follow
    // /api/events, which it would otherwise swallow, and precede the page's catch-all.
    s.Get(R"(/api/.*)", [](const httplib::Request&, httplib::Response& res) {
      refuse(res, 404, "No such call.");
    });
    s.Get(R"(/.*)",
          [this](const httplib::Request& req, httplib::Response& res) { file(req, res); });
  }

  // A file of the page; "/" is index.html.
  void file(const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path.substr(1);
    if (path.empty()) path = "index.html";
    std::optional<std::string_view> bytes = desktop::FindAsset(page, path);
    if (!bytes) return refuse(res, 404, "Not found.");
    const std::string tag = "\"" + tags[path] + "\"";
    res.set_header("ETag", tag);
    // "no-cache" lets the browser store the file but makes it ask each time. While the tag still
    // matches it gets a 304 without a body; after a new build the changed file is sent.
    res.set_header("Cache-Control", "no-cache");
    if (req.get_header_value("If-None-Match") == tag) {
      res.status = 304;
      return;
    }
    res.set_content(bytes->data(), bytes->size(), desktop::ContentType(path));
  }

  void stream(const httplib::Request& req, httplib::Response& res) {
    if (hub.Streams() >= kMaxStreams) return refuse(res, 503, "Too many pages are open.");
    std::shared_ptr<Subscriber> sub = hub.Subscribe(req.get_header_value("Last-Event-ID"));
    res.set_header("Cache-Control", "no-store");
    // The library calls the provider again and again until it is done or returns false, and each
    // call blocks in Next for up to kPing. Both functions hold `sub`, so the subscriber lives as
    // long as the response; the second takes it off the hub however the stream ends, which frees
    // its place in Streams.
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub](size_t, httplib::DataSink& sink) {
          // A line that starts with a colon is a comment in an event stream: it puts bytes on the
          // line without giving the page an event.
          static const std::string kPingFrame = ": ping\n\n";
          std::optional<std::string> frames = hub.Next(*sub, kPing);
          if (!frames) {
            sink.done();
            return true;
          }
          const std::string& out = frames->empty() ? kPingFrame : *frames;
          // A failed write returns false, which ends the response; this is how a page that has
          // gone is noticed.
          return sink.write(out.data(), out.size());
        },
        [this, sub](bool) { hub.Unsubscribe(sub); });
  }

  // A report as the file holds it, through App's own guard: a large report
  // is checked as JSON but not parsed into values and written out again.
  void report(const json& args, httplib::Response& res) {
    // Arguments that name no report go to App like any other call, so the page gets App's own
    // answer to them.
    if (args.empty() || !args[0].is_string()) {
      Result<json> r = app.Call("Report", args);
      if (!r) return refuse(res, 422, r.error().Message);
      return res.set_content(dump(*r), "application/json; charset=utf-8");
    }
    const std::string name = args[0].get<std::string>();
    // The name comes from the request, so resultFile must turn it into a path or refuse it before
    // a file is opened.
    Result<std::string> path = desktop::resultFile(name, ".json");
    if (!path) return refuse(res, 422, path.error().Message);
    std::ifstream in(*path, std::ios::binary);
    if (!in) return refuse(res, 422, "cannot read " + *path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return refuse(res, 422, "cannot read " + *path);
    if (!json::accept(bytes)) return refuse(res, 422, "the report " + name + " is not JSON");
    res.set_content(std::move(bytes), "application/json; charset=utf-8");
  }

  // App's method, with what only a served page needs: run logs come from this
  // server's uploads, and a switch of the recorder reaches every page.
  Result<json> call(const std::string& method, const json& args) {
    if (method == "ChooseLogs") return Fail("a served page uploads its run logs");
    if (method == "Run") return run(args);
    Result<json> r = app.Call(method, args);
    // Sent only when the switch succeeded, in the same form as the listener event each new stream
    // starts with, so a page can treat both alike.
    if (r && method == "SetAlwaysRecord") hub.Publish({{"type", "listener"}, {"status", *r}});
    return r;
  }

  Result<json> run(const json& args) {
    std::vector<std::string> logs;
    if (args.size() == 1 && args[0].is_object()) {
      if (auto at = args[0].find("logs"); at != args[0].end() && at->is_array()) {
        // An entry that is no string is kept as its JSON text instead of being dropped, so BatchOf
        // judges the whole list.
        for (const json& l : *at) logs.push_back(l.is_string() ? l.get<std::string>() : dump(l));
      }
    }
    std::optional<std::string> batch;
    if (!logs.empty()) {
      // Asked before App is called: a list for which BatchOf finds no batch starts no job.
      batch = uploads.BatchOf(logs);
      if (!batch)
        return Fail("Not an uploaded run log: " + logs.front() + " (choose the run logs again)");
    }
    Result<json> id = app.Call("Run", args);
    if (id && batch) {
      const std::string job = id->get<std::string>();
      // A short job may have finished before Call returns. Then its "finished" event has gone by
      // and a claim would never be released, so the batch is marked as used instead. While the job
      // does run, the hub's lock holds back that event until the claim is made.
      if (!hub.WhileRunning(job, [&] { uploads.Claim(*batch, job); })) uploads.Used(*batch);
    }
    return id;
  }

  Options options;
  std::span<const desktop::Asset> page;
  std::string token;
  std::vector<std::string> names;
  std::map<std::string, std::string> tags;  // page file -> its ETag
  Throttle throttle;
  Hub hub;
  Uploads uploads;
  desktop::App app;  // after what its events reach, so that it ends first
  std::unique_ptr<httplib::Server> http;
  std::thread listening;
  int port = 0;
};

Result<std::unique_ptr<Server>> Server::Start(const Options& options,
                                              std::span<const desktop::Asset> page) {
  if (!desktop::FindAsset(page, "index.html"))
    return Fail(
        "this build carries no page (frontend/dist/index.html was missing when it was built)");
  if (options.Cert.empty() != options.Key.empty()) return Fail("TLS needs both --cert and --key");
  Result<std::string> token = options.KeepToken ? KeptToken(TokenFile()) : NewToken();
  if (!token) return std::unexpected(token.error());
  // The first 8 characters mark this start's event IDs. A page that reconnects after a restart
  // names an ID with another mark, and so gets the present state instead of events that only share
  // a number.
  Result<std::string> instance = NewToken();
  if (!instance) return std::unexpected(instance.error());

  auto i = std::make_unique<impl>(options, page, *token, instance->substr(0, 8));
  if (options.Cert.empty()) {
    i->http = std::make_unique<httplib::Server>();
  } else {
    i->http = std::make_unique<httplib::SSLServer>(options.Cert.c_str(), options.Key.c_str());
    if (!i->http->is_valid())
      return Fail("cannot use the certificate " + options.Cert + " with the key " + options.Key);
  }
  httplib::Server& s = *i->http;
  // The library takes ownership of the pool and deletes it.
  s.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  s.set_payload_max_length(kUploadBytes);
  // The library's default also shares the port with any later server of this
  // user (SO_REUSEPORT): a second start on a port in use must fail instead.
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  i->route(s);
  const std::string where = options.Host + ":" + std::to_string(options.Port);
  // The port is bound here, before the thread starts, so a port already in use is reported as
  // Start's own error.
  if (options.Port == 0) {
    i->port = s.bind_to_any_port(options.Host);
  } else {
    i->port = s.bind_to_port(options.Host, options.Port) ? options.Port : -1;
  }
  if (i->port <= 0) return Fail("cannot listen on " + where);
  // The thread refers to the server object on the heap, which stays where it is when `i` moves
  // into the Server below.
  i->listening = std::thread([&s] { s.listen_after_bind(); });
  // A stop before the loop runs would go unnoticed by it.
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<Server>(new Server(std::move(i)));
}

Server::Server(std::unique_ptr<impl> i) : impl_(std::move(i)) {}

// Waits for the jobs with the longest grace there is. After an earlier Stop it does nothing, as
// the thread has been joined.
Server::~Server() { Stop(std::chrono::milliseconds::max()); }

std::string Server::Address() const {
  std::string host = impl_->options.Host;
  // A wildcard is an address to listen on, not one to open, so the machine's name takes its place,
  // or the loopback address when there is no name.
  if (wildcard(host)) host = machineName().empty() ? "127.0.0.1" : machineName();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return impl_->scheme() + "://" + host + ":" + std::to_string(impl_->port) +
         "/#token=" + impl_->token;
}

int Server::Port() const { return impl_->port; }

const std::string& Server::Token() const { return impl_->token; }

// A wildcard counts as beyond, and so does any host name other than "localhost", whatever it
// resolves to.
bool Server::Beyond() const { return !loopback(impl_->options.Host); }

// The order matters. App closes first, while the hub still takes the jobs' last events; then the
// hub closes and the streams send what they hold; only then does the HTTP server stop. Stopping it
// earlier would cut the streams off before those events were sent.
bool Server::Stop(std::chrono::milliseconds grace) {
  impl& i = *impl_;
  if (!i.listening.joinable()) return true;
  const bool ended = i.app.Close(grace);
  i.hub.Close();
  // Each stream leaves the count when its response is released. A page that does not read holds up
  // this wait for kFlush at most.
  for (auto end = std::chrono::steady_clock::now() + kFlush;
       i.hub.Streams() > 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  i.http->stop();
  i.listening.join();
  // Cleared after the join, when no request is left that could store or claim an upload.
  i.uploads.Clear();
  return ended;
}

}  // namespace kdv::serve
