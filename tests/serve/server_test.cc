// The server on 127.0.0.1 with a real HTTP client: the page's files, the
// calls and their refusals, the event stream to several pages, uploads, and
// the order of a stop. App is the real one; the network it would reach is a
// closed port, so every check fails at once.
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "serve/serve.h"
#include "support/env.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace kdv::serve {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using kdv::testing::Eventually;
using kdv::testing::TempDir;
using ::testing::HasSubstr;

// The whole page for these tests: "/" gives index.html. An empty list in its place makes Start
// fail, which a test further down relies on.
const desktop::Asset kPage[] = {{"app.js", "// the page's script"},
                                {"index.html", "<!doctype html><title>page</title>"}};
// SetUp writes this report and a .md file of the same stem; ReportMarkdown is called with the
// .json name and gives the text of the .md one.
const std::string kReport = "quality-K1ABC-last1d-20261215T170400Z.json";

// One page's event stream, read on a thread of its own.
class Stream {
 public:
  // The thread is started in the body, not in the initialiser list, because it uses mu_, text_ and
  // ended_, which are declared after reader_ and would not exist yet. The headers are a local, so
  // the thread takes a copy. A non-empty `last` makes this a page that reconnects.
  Stream(int port, const std::string& token, const std::string& last = "")
      : client_("127.0.0.1", port) {
    // A stream can be silent for a while between events; the read must not give up during that
    // time.
    client_.set_read_timeout(60);
    httplib::Headers headers{{"Authorization", "Bearer " + token}};
    if (!last.empty()) headers.emplace("Last-Event-ID", last);
    reader_ = std::thread([this, headers] {
      client_.Get("/api/events", headers, [this](const char* data, size_t n) {
        std::lock_guard lock(mu_);
        text_.append(data, n);
        // Returning false would end the request.
        return true;
      });
      // Reached once Get returns for whatever reason, a timeout included, so it says that the
      // stream is over but not why.
      ended_ = true;
    });
  }
  // The reader sits in a blocking Get. Stopping the client first makes that return; joining
  // without it would wait for the server or the timeout.
  ~Stream() {
    client_.stop();
    reader_.join();
  }
  // Returns a copy made under the lock, since the reader may append at any moment.
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  // The events so far.
  std::vector<json> Events() {
    std::vector<json> out;
    for (const auto& [id, e] : frames()) out.push_back(e);
    return out;
  }
  // The ID of the first event of `type`.
  std::string IdOf(const std::string& type) {
    // The result is empty both when no such event has come and when it has no ID, as with "state".
    for (const auto& [id, e] : frames()) {
      if (e.value("type", "") == type) return id;
    }
    return {};
  }
  // The events as "type" or "type:text".
  std::vector<std::string> Kinds() {
    // Each call parses everything received so far again, so a position in the list stays valid as
    // more events arrive.
    std::vector<std::string> out;
    for (const json& e : Events()) {
      std::string k = e.value("type", "");
      if (e.contains("text")) k += ":" + e["text"].get<std::string>();
      out.push_back(k);
    }
    return out;
  }
  bool Has(const std::string& kind) {
    const std::vector<std::string> k = Kinds();
    return std::find(k.begin(), k.end(), kind) != k.end();
  }
  bool Ended() const { return ended_; }

 private:
  // Works on a copy, which the regex iterators need to outlive them and which keeps the lock from
  // being held while parsing. A frame that has only half arrived lacks its blank line, is not
  // matched, and shows up in a later call.
  std::vector<std::pair<std::string, json>> frames() {
    std::vector<std::pair<std::string, json>> out;
    const std::string text = Text();
    static const std::regex frame(R"((?:id: (\S+)\n)?data: ([^\n]*)\n\n)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), frame);
         it != std::sregex_iterator(); ++it) {
      out.emplace_back((*it)[1].str(), json::parse((*it)[2].str()));
    }
    return out;
  }

  httplib::Client client_;
  std::thread reader_;
  std::mutex mu_;
  std::string text_;
  // Atomic because the reader sets it and the test reads it, both without mu_.
  std::atomic<bool> ended_{false};
};

class ServerTest : public ::testing::Test {
 protected:
  // The variables and files have to be in place before Start, so that the server works within the
  // temporary home and not in the user's own folders.
  void SetUp() override {
    for (const auto& [name, leaf] : std::vector<std::pair<std::string, std::string>>{
             {"HOME", ""},
             {"XDG_CONFIG_HOME", ".config"},
             {"KESTREL_DUDE_VAZADEVORI_RESULTS", "results"},
             {"KESTREL_DUDE_VAZADEVORI_STATE", "state"},
             {"KESTREL_DUDE_VAZADEVORI_TELNET", "telnet"},
             {"KESTREL_DUDE_VAZADEVORI_ARCHIVE", "archive"},
             {"TMPDIR", "tmp"}}) {
      env_.Set(name, (home_ / leaf).string());
    }
    fs::create_directories(home_ / "tmp");
    home_.Write(".config/kestrel-dude-vazadevori/config.json",
                R"({"listen_call": "N0CALL", "archive_server": "http://127.0.0.1:1",
                    "web_server": "http://127.0.0.1:1", "telnet_server": "127.0.0.1:1"})");
    home_.Write("results/" + kReport, R"({"title": "Spot quality: K1ABC", "subject": "K1ABC"})");
    home_.Write("results/quality-K1ABC-last1d-20261215T170400Z.md", "# Spot quality: K1ABC\n");
    // Bait for the refusals: a readable file outside the results folder, a report that is cut
    // short, and a link inside the folder that leads out to the first.
    home_.Write("secret.json", R"({"secret": 1})");
    home_.Write("results/broken.json", R"({"title": )");
    fs::create_symlink(home_ / "secret.json", home_ / "results/link.json");
    Result<std::unique_ptr<Server>> s = Server::Start(Options{}, kPage);
    // A failed assertion here skips the test's body but not TearDown, which is why that one checks
    // server_ for null.
    ASSERT_TRUE(s) << s.error().Message;
    server_ = std::move(*s);
    // The port is asked of the running server, never assumed; the tests use host_ where a request
    // has to name its own origin.
    host_ = "127.0.0.1:" + std::to_string(server_->Port());
  }
  void TearDown() override {
    if (server_) server_->Stop(std::chrono::seconds(5));
  }

  // Adds the token to whatever headers the test gives, so a case can carry an Origin of its own
  // and still be authorized.
  httplib::Headers withToken(httplib::Headers more = {}) const {
    more.emplace("Authorization", "Bearer " + server_->Token());
    return more;
  }
  httplib::Result post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers) {
    // A client for each request: no connection or header carries over from one check to the next.
    httplib::Client c("127.0.0.1", server_->Port());
    return c.Post(path, headers, body, "application/json");
  }
  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
    httplib::Client c("127.0.0.1", server_->Port());
    return c.Get(path, headers);
  }
  // A call with the token: status and body.
  std::pair<int, std::string> call(const std::string& method, const std::string& args) {
    httplib::Result r = post("/api/call/" + method, args, withToken());
    // No answer at all becomes -1, which matches no HTTP status, so a lost connection shows up as
    // a failed comparison.
    if (!r) return {-1, ""};
    return {r->status, r->body};
  }

  // Members are destroyed in reverse order: the server goes before the environment and the folders
  // it works with.
  TempDir home_;
  paths::ScopedEnv env_;
  std::unique_ptr<Server> server_;
  std::string host_;
};

TEST_F(ServerTest, ThePageIsOpenToAllButEveryCallAndTheStreamNeedTheToken) {
  // The token stands after the "#". A browser keeps that part to itself, so it is not sent in the
  // request for the page.
  EXPECT_EQ(server_->Address(),
            "http://127.0.0.1:" + std::to_string(server_->Port()) + "/#token=" + server_->Token());
  EXPECT_FALSE(server_->Beyond());

  httplib::Result page = get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<!doctype html><title>page</title>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  const std::string tag = page->get_header_value("ETag");
  ASSERT_FALSE(tag.empty());
  // The tag came from "/", and it is valid for /index.html too, as both give the same file.
  EXPECT_EQ(get("/index.html", {{"If-None-Match", tag}})->status, 304);
  EXPECT_EQ(get("/app.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  for (const char* missing : {"/nothing.js", "/../secret.json", "/api/nothing"}) {
    // These requests carry the token, so a 404 means that the path is unknown and not that access
    // was refused.
    EXPECT_EQ(get(missing, withToken())->status, 404) << missing;
  }

  httplib::Result about = post("/api/call/About", "[]", {});
  ASSERT_TRUE(about);
  EXPECT_EQ(about->status, 401);
  EXPECT_EQ(about->get_header_value("WWW-Authenticate"), "Bearer");
  EXPECT_THAT(about->body, HasSubstr("access token"));
  EXPECT_EQ(get("/api/events")->status, 401);
  // The body is empty as well, but the missing token is what gets answered.
  EXPECT_EQ(post("/api/upload", "", {})->status, 401);

  const auto [status, body] = call("About", "[]");
  EXPECT_EQ(status, 200);
  // The results folder lies inside HOME, which SetUp points at the temporary folder, so it is
  // shown with "~".
  EXPECT_EQ(json::parse(body).value("resultsFolder", ""), "~/results");
}

TEST_F(ServerTest, ACallGivesTheMethodsResultOrTheErrorsText) {
  // The full path of a file that does exist: it has to be refused for lying outside the results,
  // not for being absent.
  const std::string secret = (home_ / "secret.json").string();
  struct Case {
    std::string method;
    std::string args;
    int status;
    std::string body;
  };
  // A body that is not a JSON list gives 400, while an error from the method or its arguments
  // gives 422 with the bare text. An empty body counts as an empty list, hence "missing argument
  // 1". Report passes the stored JSON on with its spacing; ReportMarkdown wraps its text in a JSON
  // string. The order matters in one place: LoadSettings gives what the SaveSettings row before it
  // stored.
  const std::vector<Case> cases = {
      {"Report", json::array({kReport}).dump(), 200,
       R"({"title": "Spot quality: K1ABC", "subject": "K1ABC"})"},
      {"Report", R"(["broken.json"])", 422, "the report broken.json is not JSON"},
      {"Report", "[5]", 422, "argument 1 should be text"},
      {"ReportMarkdown", json::array({kReport}).dump(), 200, R"("# Spot quality: K1ABC\n")"},
      {"Report", R"(["../secret.json"])", 422, "no such report"},
      {"Report", json::array({secret}).dump(), 422, "no such report"},
      {"Report", R"(["link.json"])", 422, "no such report"},
      {"ReportMarkdown", R"(["../secret.json"])", 422, "no such report"},
      {"Report", "", 422, "missing argument 1"},
      {"Nothing", "[]", 422, "no such method: Nothing"},
      {"ChooseLogs", R"([""])", 422, "a served page uploads its run logs"},
      {"About", "{}", 400, "The arguments should be a JSON list."},
      {"About", "not json", 400, "The arguments should be a JSON list."},
      {"Run", R"([{"spotter": "K1ABC/123"}])", 422,
       "Spotter should look like K1ABC, K1ABC/5 or K1ABC-2"},
      {"Run", R"([{"spotter": "K1ABC", "logs": ["/etc/passwd.log"]}])", 422,
       "Not an uploaded run log: /etc/passwd.log (choose the run logs again)"},
      {"SaveSettings", R"([{"theme": "light"}])", 200, "null"},
      {"LoadSettings", "[]", 200, R"({"theme":"light"})"},
      {"CopyText", R"(["x"])", 200, "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.method, c.args), std::make_pair(c.status, c.body))
        << c.method << " " << c.args;
  }
  // The window's own calls do nothing here, and keep no window place.
  for (const char* m : {"ShowWindow", "RestoreMaximised", "SaveWindow", "CenterWindow", "Quit"}) {
    EXPECT_EQ(call(m, "[]"), std::make_pair(200, std::string("null"))) << m;
  }
  EXPECT_FALSE(fs::exists(home_ / "state/window.json"));
  EXPECT_EQ(get("/")->status, 200);  // Quit did not end the server
}

TEST_F(ServerTest, RequestsFromElsewhereAreRefused) {
  const std::string token = "Bearer " + server_->Token();
  // Saving settings leaves a file behind, so a look at the folder afterwards shows whether a
  // refused call was carried out all the same.
  const std::string settings = R"([{"theme": "dark"}])";
  struct Case {
    std::string what;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  // The rows with a foreign Host or Origin carry the right token, so their 403 comes from the
  // names alone. The last body is 1 MiB of x plus four characters of JSON around it, just over the
  // 1 MiB that the x's fill by themselves.
  const std::vector<Case> cases = {
      {"no token", "/api/call/SaveSettings", {}, settings, 401},
      {"a wrong token",
       "/api/call/SaveSettings",
       {{"Authorization", "Bearer " + std::string(64, '0')}},
       settings,
       401},
      {"the token in a cookie",
       "/api/call/SaveSettings",
       {{"Cookie", "token=" + server_->Token()}},
       settings,
       401},
      {"the token in the query",
       "/api/call/SaveSettings?token=" + server_->Token(),
       {},
       settings,
       401},
      {"a foreign Host",
       "/api/call/SaveSettings",
       {{"Authorization", token}, {"Host", "evil.example:" + std::to_string(server_->Port())}},
       settings,
       403},
      {"a cross-origin Origin",
       "/api/call/SaveSettings",
       {{"Authorization", token}, {"Origin", "http://evil.example"}},
       settings,
       403},
      {"another port's Origin",
       "/api/call/SaveSettings",
       {{"Authorization", token}, {"Origin", "http://127.0.0.1:1"}},
       settings,
       403},
      {"an oversized body",
       "/api/call/SaveSettings",
       {{"Authorization", token}},
       "[\"" + std::string(size_t{1} << 20, 'x') + "\"]",
       413},
  };
  for (const Case& c : cases) {
    httplib::Result r = post(c.path, c.body, c.headers);
    // Even a refusal has to arrive as an answer; a dropped connection fails here.
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
  }
  // None of them stored anything.
  EXPECT_FALSE(fs::exists(home_ / "state/settings.json"));
  // The page itself is not served under a foreign name either.
  EXPECT_EQ(get("/", {{"Host", "evil.example"}})->status, 403);
  // The page's own origin is welcome.
  EXPECT_EQ(
      post("/api/call/SaveSettings", settings, withToken({{"Origin", "http://" + host_}}))->status,
      200);
  // The same call now does write the file, so its absence above was due to the refusals.
  EXPECT_TRUE(fs::exists(home_ / "state/settings.json"));
}

TEST_F(ServerTest, ABurstOfWrongTokensIsSlowed) {
  const httplib::Headers wrong{{"Authorization", "Bearer nope"}};
  // The first five are answered as plain refusals; the fifth starts the pause of 1 s, as in the
  // Throttle test.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(post("/api/call/About", "[]", wrong)->status, 401) << i;
  // The sixth falls into the pause and is not judged. It must not count as a further failure
  // either: that would double the pause to 2 s, and the right token would still be held after the
  // sleep below.
  httplib::Result held = post("/api/call/About", "[]", wrong);
  EXPECT_EQ(held->status, 429);
  EXPECT_EQ(held->get_header_value("Retry-After"), "1");
  // While it lasts even the right token waits; no token at all is not counted.
  EXPECT_EQ(call("About", "[]").first, 429);
  EXPECT_EQ(post("/api/call/About", "[]", {})->status, 401);
  // A little longer than the pause of 1 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(call("About", "[]").first, 200);
  EXPECT_EQ(post("/api/call/About", "[]", wrong)->status, 401);
}

TEST_F(ServerTest, EveryOpenPageGetsTheEventsAndALaterOneTheRunningJobs) {
  Stream a(server_->Port(), server_->Token());
  Stream b(server_->Port(), server_->Token());
  // Both streams must be up before the job starts, so that each sees it live and in the same
  // order.
  ASSERT_TRUE(Eventually([&] { return a.Has("state") && b.Has("state"); }));
  EXPECT_EQ(a.Events().back().value("type", ""), "listener");

  // The call is given in lower case, and the events below carry it as K1ABC. The 15 is the number
  // of minutes between checks.
  const auto [status, body] = call("StartMonitor", R"(["k1abc", "1h", 15])");
  ASSERT_EQ(status, 200) << body;
  const std::string id = json::parse(body);
  for (Stream* s : {&a, &b}) {
    // This line comes after the first check has failed against the closed port. Events arrive in
    // order, so once it is here the start and the failed round are here too.
    ASSERT_TRUE(Eventually([&] { return s->Has("progress:Next check in 15 minutes"); }))
        << s->Text();
    const std::vector<json> events = s->Events();
    // Places 0 and 1 hold the opening state and the listener event.
    const json& started = events[2];
    EXPECT_EQ(started.value("type", ""), "started");
    EXPECT_EQ(started.value("job", ""), id);
    EXPECT_EQ(started.value("spotter", ""), "K1ABC");
    EXPECT_EQ(started.value("monitor", false), true);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const json& e) {
      return e.value("text", "").starts_with("No result this round: ");
    })) << s->Text();
  }

  // A page opened now learns of the running check, its start and its last line.
  Stream later(server_->Port(), server_->Token());
  // The listener event closes the opening state, so when it has come the whole of that state has.
  ASSERT_TRUE(Eventually([&] { return later.Has("listener"); })) << later.Text();
  std::vector<std::string> kinds = later.Kinds();
  ASSERT_GE(kinds.size(), 4u);
  // The running job is listed by the ID that StartMonitor returned, and its start and newest
  // progress follow from place 1 on.
  EXPECT_EQ(later.Events()[0]["jobs"], json::array({id}));
  EXPECT_EQ(kinds[1], "started");
  EXPECT_EQ(kinds[2], "progress:Next check in 15 minutes");

  // A page that lost its stream names its last event and gets only what came after.
  const std::string started = a.IdOf("started");
  ASSERT_FALSE(started.empty()) << a.Text();
  // Sends the start's ID as Last-Event-ID. The hub still holds what came after, so it replays
  // those events and sends no state.
  Stream again(server_->Port(), server_->Token(), started);
  ASSERT_TRUE(Eventually([&] { return again.Has("progress:Next check in 15 minutes"); }))
      << again.Text();
  EXPECT_FALSE(again.Has("state"));
  EXPECT_FALSE(again.Has("started"));

  // The same ending has to reach all four streams, however each of them came in: the error first,
  // then "finished" as the last event.
  EXPECT_EQ(call("Cancel", json::array({id}).dump()).first, 200);
  for (Stream* s : {&a, &b, &later, &again}) {
    ASSERT_TRUE(Eventually([&] { return s->Has("finished"); })) << s->Text();
    kinds = s->Kinds();
    EXPECT_EQ(kinds[kinds.size() - 2], "error:Cancelled");
  }
}

TEST_F(ServerTest, UploadedLogsAreKeptForTheirRunAndRemovedAfterIt) {
  httplib::Client c("127.0.0.1", server_->Port());
  const httplib::MultipartFormDataItems logs = {
      {"log", "not a run log's lines\n", "K1ABC_20m.log", "application/octet-stream"},
      {"log", "nor these\n", "K1ABC_40m.log", "application/octet-stream"}};
  // One request carries both files as parts of the same name; the answer is a JSON list of the
  // paths under which the server stored them.
  httplib::Result sent = c.Post("/api/upload", withToken(), logs);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 200) << sent->body;
  const std::vector<std::string> paths = json::parse(sent->body);
  ASSERT_EQ(paths.size(), 2u);
  // The files get a folder of their own directly in TMPDIR, and it is this folder that has to
  // vanish later.
  const fs::path folder = fs::path(paths[0]).parent_path();
  EXPECT_EQ(folder.parent_path(), home_ / "tmp");
  // The paths come back in the order of the parts, so the second path holds the second file.
  EXPECT_EQ(kdv::testing::ReadAll(paths[1]), "nor these\n");

  // Opened and caught up before the run, so that a quick finish is not missed: a finished job is
  // no part of the state a new page gets.
  Stream s(server_->Port(), server_->Token());
  ASSERT_TRUE(Eventually([&] { return s.Has("listener"); }));
  // The run names its logs by the paths from the upload's answer; other paths are refused, as the
  // call with /etc/passwd.log shows.
  const auto [status, body] =
      call("Run", json::array({{{"spotter", "K1ABC"}, {"logs", paths}}}).dump());
  ASSERT_EQ(status, 200) << body;
  ASSERT_TRUE(Eventually([&] { return s.Has("finished"); })) << s.Text();
  // Waited for and not checked at once, because the folder may still be there for a moment when
  // "finished" arrives.
  EXPECT_TRUE(Eventually([&] { return !fs::exists(folder); }));
  // Gone with its run: a second run is told to choose them again.
  EXPECT_EQ(
      call("Run", json::array({{{"spotter", "K1ABC"}, {"logs", paths}}}).dump()),
      std::make_pair(422, "Not an uploaded run log: " + paths[0] + " (choose the run logs again)"));

  // The server goes by the file's name here: notes.txt is turned away with the name in the
  // message.
  httplib::Result refused = c.Post("/api/upload", withToken(),
                                   httplib::MultipartFormDataItems{{"log", "x", "notes.txt", ""}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 422);
  EXPECT_EQ(refused->body, "Not a run log: notes.txt");
  // Empty means both that the refused upload left no folder and that the first one's is gone.
  EXPECT_TRUE(fs::is_empty(home_ / "tmp"));
}

TEST_F(ServerTest, AStopEndsTheRunningJobsBeforeTheStreams) {
  // No wait for the opening state is needed: if the stream connects after the job has started, the
  // state includes the newest progress, which is what the test waits for.
  Stream s(server_->Port(), server_->Token());
  ASSERT_EQ(call("StartMonitor", R"(["K1ABC", "2h", 30])").first, 200);
  ASSERT_TRUE(Eventually([&] { return s.Has("progress:Next check in 30 minutes"); })) << s.Text();
  // True means that the stop was done within the time given. TearDown calls Stop once more, so a
  // second call has to be harmless.
  EXPECT_TRUE(server_->Stop(std::chrono::seconds(5)));
  ASSERT_TRUE(Eventually([&] { return s.Ended(); }));
  // Read only after the stream has ended, so nothing can be added any more. Had the streams been
  // closed before the jobs, these last two events would be missing.
  const std::vector<std::string> kinds = s.Kinds();
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[kinds.size() - 2], "error:Cancelled");
  EXPECT_EQ(kinds.back(), "finished");
  // No answer of any kind: the port is no longer served.
  EXPECT_FALSE(get("/"));
}

TEST(ServeOptions, AKeptTokenGivesTheSameAddressAfterARestart) {
  TempDir home;
  paths::ScopedEnv env;
  env.Set("KESTREL_DUDE_VAZADEVORI_STATE", (home / "state").string());
  Options o;
  o.KeepToken = true;
  std::string first;
  {
    // The inner block ends this server's life before the next Start, which needs the same port. No
    // Stop is called, so the destructor has to release it.
    Result<std::unique_ptr<Server>> s = Server::Start(o, kPage);
    ASSERT_TRUE(s) << s.error().Message;
    first = (*s)->Token();
    // An address is made of the port and the token. The token is kept in the state folder, but the
    // port has to be asked for again to get the same address.
    o.Port = (*s)->Port();
  }
  Result<std::unique_ptr<Server>> again = Server::Start(o, kPage);
  ASSERT_TRUE(again) << again.error().Message;
  EXPECT_EQ((*again)->Token(), first);
  EXPECT_EQ(kdv::testing::ReadAll(home / "state/serve-token"), first + "\n");

  // A fresh token for each start when none is kept; the port in use is refused.
  Options busy;
  // The server in `again` is still running and holds this port.
  busy.Port = o.Port;
  Result<std::unique_ptr<Server>> taken = Server::Start(busy, kPage);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Message, "cannot listen on 127.0.0.1:" + std::to_string(o.Port));
  // These options don't ask for a kept token, so the one in the state folder is left unused.
  Result<std::unique_ptr<Server>> fresh = Server::Start(Options{}, kPage);
  ASSERT_TRUE(fresh);
  EXPECT_NE((*fresh)->Token(), first);
  // An empty list of files stands for a build without the page; Start reports that and does not
  // serve an empty site.
  EXPECT_EQ(Server::Start(Options{}, {}).error().Message,
            "this build carries no page (frontend/dist/index.html was missing when it was built)");
}

// With a certificate and its key the page and the calls go over TLS only.
TEST(ServeOptions, TlsWithTheUsersCertificate) {
  TempDir dir;
  paths::ScopedEnv env;
  env.Set("KESTREL_DUDE_VAZADEVORI_STATE", (dir / "state").string());
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  // Makes a self-signed certificate, valid for a day, with a key that has no passphrase (-nodes),
  // since nobody is there to type one.
  const kdv::testing::Ran made =
      kdv::testing::RunProgram("/usr/bin/openssl",
                               {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                "-subj", "/CN=localhost", "-keyout", key, "-out", cert},
                               {});
  ASSERT_EQ(made.code, 0) << made.err;
  Options o;
  o.Cert = cert;
  o.Key = key;
  Result<std::unique_ptr<Server>> s = Server::Start(o, kPage);
  ASSERT_TRUE(s) << s.error().Message;
  EXPECT_THAT((*s)->Address(), ::testing::StartsWith("https://127.0.0.1:"));
  httplib::SSLClient tls("127.0.0.1", (*s)->Port());
  tls.enable_server_certificate_verification(false);
  httplib::Result about = tls.Post(
      "/api/call/About", {{"Authorization", "Bearer " + (*s)->Token()}}, "[]", "application/json");
  ASSERT_TRUE(about);
  EXPECT_EQ(about->status, 200);
  EXPECT_THAT(about->body, HasSubstr("\"version\""));
  httplib::Client plain("127.0.0.1", (*s)->Port());
  httplib::Result refused = plain.Get("/");
  // Plain HTTP on the TLS port may end in a broken connection or in an error status; either is
  // fine as long as the page is not given.
  EXPECT_TRUE(!refused || refused->status != 200);

  // The file exists and is valid PEM but holds no private key. Start itself has to fail and name
  // both files, not the first connection later on.
  o.Key = cert;  // not a key
  Result<std::unique_ptr<Server>> bad = Server::Start(o, kPage);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message, "cannot use the certificate " + cert + " with the key " + cert);
}

}  // namespace
}  // namespace kdv::serve
