// The event stream's hub: IDs, the events kept for reconnects, the running
// jobs' state, and the open streams' queues.
#include "serve/events.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace kdv::serve {
namespace {

// A scheduled check's points kept for pages that open later; the chart of a
// day at the shortest interval holds 96.
constexpr size_t kKeptPoints = 1000;

// Empty for a missing key or a value that is no string, so Publish can pass on an event of another
// shape without an exception.
std::string text(const json& event, const char* key) {
  auto at = event.find(key);
  return at != event.end() && at->is_string() ? at->get<std::string>() : std::string();
}

}  // namespace

std::string Frame(std::string_view id, const json& event) {
  std::string out;
  // By the Server-Sent Events rules, a frame without an ID leaves the page's last event ID as it
  // was.
  if (!id.empty()) {
    out += "id: ";
    out += id;
    out += '\n';
  }
  // Compact JSON is one line; bad UTF-8 is replaced rather than lost.
  out += "data: ";
  out += event.dump(-1, ' ', false, json::error_handler_t::replace);
  out += "\n\n";
  return out;
}

Hub::Hub(std::string instance, Extra extra)
    : instance_(std::move(instance)), extra_(std::move(extra)) {}

// Numbering, the job's state, the kept events and the streams' queues all change under one lock. A
// stream that subscribes therefore gets this event either in what it starts with or in its queue,
// not twice and not never.
void Hub::Publish(const json& event) {
  std::lock_guard lock(mu_);
  const uint64_t seq = ++seq_;
  std::string framed = Frame(instance_ + "-" + std::to_string(seq), event);

  const std::string type = text(event, "type");
  const std::string id = text(event, "job");
  if (type == "started" && !id.empty()) {
    jobs_[id].started = framed;
  } else if (type == "finished") {
    // A finished job leaves the state, so later snapshots omit it. Events of unknown jobs change
    // no state but are still kept and queued.
    jobs_.erase(id);
  } else if (auto at = jobs_.find(id); at != jobs_.end()) {
    jobState& j = at->second;
    if (type == "point") {
      j.points.push_back(framed);
      if (j.points.size() > kKeptPoints) j.points.erase(j.points.begin());
    } else if (type == "progress") {
      j.progress = framed;
    } else if (type == "fraction") {
      j.fraction = framed;
    }
  }

  keptBytes_ += framed.size();
  kept_.push_back({seq, framed});
  // The oldest go first, so the kept events stay an unbroken run of sequence numbers, which
  // Subscribe relies on. The byte limit spares the newest event, however large it is.
  while (kept_.size() > kKeptEvents || (keptBytes_ > kKeptBytes && kept_.size() > 1)) {
    keptBytes_ -= kept_.front().text.size();
    kept_.pop_front();
  }
  queue(framed);
  cv_.notify_all();
}

// Needs mu_ held. A stream past its backlog loses its waiting frames as well, so Next ends it at
// once instead of sending a part with a gap.
void Hub::queue(const std::string& framed) {
  for (const std::shared_ptr<Subscriber>& s : subs_) {
    if (s->ended) continue;
    if (s->frames.size() + framed.size() > kBacklog) {
      s->ended = true;
      s->frames.clear();
      continue;
    }
    s->frames += framed;
  }
}

std::string Hub::snapshot() {
  json running = json::array();
  for (const auto& [id, j] : jobs_) running.push_back(id);
  std::string out = Frame("", {{"type", "state"}, {"jobs", running}});
  for (const auto& [id, j] : jobs_) {
    out += j.started;
    for (const std::string& p : j.points) out += p;
    out += j.progress;
    out += j.fraction;
  }
  return out;
}

std::shared_ptr<Subscriber> Hub::Subscribe(std::string_view lastID) {
  auto s = std::make_shared<Subscriber>();
  // The extras read files: outside the lock, which job threads wait for.
  const std::vector<json> extra = extra_ ? extra_() : std::vector<json>();
  std::lock_guard lock(mu_);
  if (closed_) {
    s->ended = true;
    return s;
  }
  // The events since `lastID`, when this hub sent it and still holds them all.
  uint64_t last = 0;
  const std::string prefix = instance_ + "-";
  const bool ours =
      lastID.starts_with(prefix) &&
      std::from_chars(lastID.data() + prefix.size(), lastID.data() + lastID.size(), last).ec ==
          std::errc() &&
      last <= seq_;
  // With events 40 to 90 kept, a page that had 39 gets them all; one that had 38 missed 39, which
  // is gone, and gets the snapshot. A page that had the newest starts with nothing.
  if (ours && (last == seq_ || (!kept_.empty() && kept_.front().seq <= last + 1))) {
    for (const frame& f : kept_) {
      if (f.seq > last) s->frames += f.text;
    }
  } else {
    s->frames = snapshot();
    for (const json& e : extra) s->frames += Frame("", e);
  }
  subs_.push_back(s);
  return s;
}

std::optional<std::string> Hub::Next(Subscriber& s, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return !s.frames.empty() || s.ended; });
  // Waiting frames go out before the end is reported, so what was queued when the hub closed is
  // still sent and the next call returns nullopt.
  if (!s.frames.empty()) return std::exchange(s.frames, std::string());
  if (s.ended) return std::nullopt;
  return std::string();
}

void Hub::Unsubscribe(const std::shared_ptr<Subscriber>& s) {
  std::lock_guard lock(mu_);
  std::erase(subs_, s);
}

// `then` must not call the hub: mu_ is not recursive, and the call would deadlock.
bool Hub::WhileRunning(const std::string& job, const std::function<void()>& then) {
  std::lock_guard lock(mu_);
  if (!jobs_.contains(job)) return false;
  then();
  return true;
}

void Hub::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (const std::shared_ptr<Subscriber>& s : subs_) s->ended = true;
  cv_.notify_all();
}

size_t Hub::Streams() {
  std::lock_guard lock(mu_);
  return subs_.size();
}

}  // namespace kdv::serve
