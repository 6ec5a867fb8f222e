// The one event stream ("svc") to every open page, as Server-Sent Events.
// Every event gets an ID ("INSTANCE-SEQUENCE"); a page that reconnects names
// the last one it had and gets what it missed: the events since, while they
// are still held, else the state of now (the running jobs with their start,
// their points and their latest line and share, then what the shell adds,
// such as the recorder's status).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kdv::serve {

using json = nlohmann::json;

class Hub;

// One open stream: the frames waiting to be sent to its page.
struct Subscriber {
  std::string frames;
  bool ended = false;
};

class Hub {
 public:
  // What a stream starts with after the jobs' state, each an event of its own
  // (no ID: they are read afresh).
  using Extra = std::function<std::vector<json>()>;

  explicit Hub(std::string instance, Extra extra = {});

  void Publish(const json& event);
  // A stream that starts after the event `lastID` (empty for a new page).
  std::shared_ptr<Subscriber> Subscribe(std::string_view lastID);
  // Waits up to `wait` for the stream's next frames; empty on time-out.
  // nullopt once the stream must end: the hub closed, or the page fell too
  // far behind.
  std::optional<std::string> Next(Subscriber& s, std::chrono::milliseconds wait);
  void Unsubscribe(const std::shared_ptr<Subscriber>& s);
  // Runs `then` with the hub's lock held when the job is running, so that its
  // "finished" waits until `then` is done; false (and nothing run) when not.
  bool WhileRunning(const std::string& job, const std::function<void()>& then);
  // Ends every stream once its frames are sent; new streams end at once.
  void Close();
  size_t Streams();

  // A page that keeps this many bytes unread loses its stream (it reconnects).
  static constexpr size_t kBacklog = 64 << 20;
  // The events kept for reconnects: at most this many, and bytes.
  static constexpr size_t kKeptEvents = 512;
  static constexpr size_t kKeptBytes = 64 << 20;

 private:
  struct frame {
    uint64_t seq;
    std::string text;
  };
  struct jobState {
    std::string started;
    std::vector<std::string> points;
    std::string progress;
    std::string fraction;
  };
  void queue(const std::string& text);
  std::string snapshot();

  const std::string instance_;
  Extra extra_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t seq_ = 0;
  std::deque<frame> kept_;
  size_t keptBytes_ = 0;
  std::map<std::string, jobState> jobs_;
  std::vector<std::shared_ptr<Subscriber>> subs_;
  bool closed_ = false;
};

// One event as a Server-Sent Events frame, with its ID when it has one.
std::string Frame(std::string_view id, const json& event);

}  // namespace kdv::serve
