// One login session on the feed, and the listener loop that reconnects after
// each with a back-off.
#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/quote.h"
#include "telnet/telnet.h"

namespace kdv::telnet {
namespace {

constexpr Duration kLoginLimit = std::chrono::seconds(30);
constexpr size_t kReadSize = 64 * 1024;
// A longer line ends the session: the feed's lines are under 100 bytes, so
// this is a broken or hostile server, and memory stays bounded.
constexpr size_t kMaxLine = 1024 * 1024;
constexpr auto kFirstWait = std::chrono::seconds(10);
constexpr auto kMaxWait = std::chrono::seconds(600);

std::unexpected<Error> notCallsign(std::string_view call) {
  return Fail("listen_call " + Quoted(call) + " is not a callsign");
}

// The feed speaks ISO 8859-1: each byte is the character of the same code.
std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

size_t findCall(const std::string& buffer) {
  std::string lower(buffer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return lower.find("call");
}

// Reads until the login prompt; the bytes after its "call".
Result<std::string> awaitPrompt(Conn& conn, const Stop& stop) {
  Time deadline = Now() + kLoginLimit;
  std::string buffer;
  char piece[4096];
  for (;;) {
    Result<size_t> got = conn.Read(piece, sizeof piece, deadline, stop);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return Fail("closed before the login prompt");
    // Searched from a little before the new bytes, for a prompt cut in two.
    size_t from = buffer.size() < 3 ? 0 : buffer.size() - 3;
    buffer.append(piece, *got);
    size_t at = findCall(buffer.substr(from));
    if (at != std::string::npos) return buffer.substr(from + at + 4);
    if (buffer.size() > kMaxLine) return Fail("no login prompt in the first 1 MiB");
  }
}

// Writes the whole lines of `buffer` and drops them from it.
Result<void> recordLines(std::string& buffer, DayWriter& writer, std::atomic<int64_t>& counter) {
  size_t start = 0;
  for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(buffer.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::optional<Row> row = ParseLine(latin1ToUtf8(line), Now());
    if (!row) continue;
    if (Result<void> w = writer.Write(*row); !w) return w;
    counter.fetch_add(1);
  }
  buffer.erase(0, start);
  if (buffer.size() > kMaxLine) return Fail("feed line longer than 1 MiB");
  return {};
}

std::string reasonOf(const Result<void>& ended) {
  if (ended) return "closed by server";
  if (IsTimeout(ended.error())) return "TimeoutError: " + ended.error().Message;
  return "ConnectionError: " + ended.error().Message;
}

// Runs one session on a thread of its own, so that the loop can answer the
// stop signal at once.
class SessionTask {
 public:
  SessionTask(const std::string& call, DayWriter& writer, std::atomic<int64_t>& counter,
              const Stop& stop)
      : thread_([this, &call, &writer, &counter, &stop] {
          result_ = Session(call, writer, counter, stop);
          done_.Fire();
        }) {}
  // The session watches the stop signal too, so this join is quick; it must
  // end before its writer closes.
  ~SessionTask() {
    if (thread_.joinable()) thread_.join();
  }

  // The session's end, or none when `stop` fired first.
  std::optional<Result<void>> Wait(const Stop& stop) {
    pollfd fds[2] = {{stop.Fd(), POLLIN, 0}, {done_.Fd(), POLLIN, 0}};
    while (!stop.Fired() && !done_.Fired()) ::poll(fds, 2, -1);
    if (stop.Fired()) return std::nullopt;
    thread_.join();
    return std::move(result_);
  }

 private:
  Stop done_;
  std::optional<Result<void>> result_;
  std::thread thread_;  // last: it starts once the others exist
};

}  // namespace

Result<void> Session(const std::string& call, DayWriter& writer, std::atomic<int64_t>& counter,
                     const Stop& stop) {
  if (!IsCallsign(call)) return notCallsign(call);
  Result<Conn> conn = Dial(stop);
  if (!conn) return std::unexpected(conn.error());

  Result<std::string> rest = awaitPrompt(*conn, stop);
  if (!rest) return std::unexpected(rest.error());
  if (Result<void> sent = conn->Write(call + "\r\n", stop); !sent) return sent;
  LogSession("connected", writer.Folder);

  std::string buffer = std::move(*rest);
  // Every read writes the bytes it hands back: no clearing pass.
  const auto piece = std::make_unique_for_overwrite<char[]>(kReadSize);
  for (;;) {
    if (Result<void> r = recordLines(buffer, writer, counter); !r) return r;
    Result<size_t> got = conn->Read(piece.get(), kReadSize, Now() + IdleLimit, stop);
    if (!got) return std::unexpected(got.error());
    // The server closed the connection; a line it did not finish is dropped.
    if (*got == 0) return {};
    buffer.append(piece.get(), *got);
  }
}

Result<void> Listen(const std::string& call, const std::string& folder, Stop& stop,
                    const std::function<void(const std::string&)>& say) {
  if (!IsCallsign(call)) return notCallsign(call);
  DayWriter writer(folder);
  std::atomic<int64_t> counter = 0;
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) Prune(folder, Now());
  say("Recording Kestrel's telnet feed to " + folder + " (Ctrl+C stops)");

  Duration back_off = kFirstWait;
  for (;;) {
    int64_t before = counter.load();
    std::optional<Result<void>> ended = SessionTask(call, writer, counter, stop).Wait(stop);
    if (!ended) break;
    std::string reason = reasonOf(*ended);
    LogSession("disconnected (" + reason + ")", folder);
    Duration wait = counter.load() > before ? Duration(kFirstWait) : back_off;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    say(FormatClock(Now()) + "Z disconnected (" + reason + "), " + std::to_string(counter.load()) +
        " spots so far; retrying in " + std::to_string(seconds) + " s");
    if (WaitOut(wait, stop)) break;
    back_off = std::min<Duration>(2 * wait, kMaxWait);
  }
  LogSession("stopped", folder);
  say("\nStopped; " + std::to_string(counter.load()) + " spots recorded.");
  writer.Close();
  return {};
}

}  // namespace kdv::telnet
