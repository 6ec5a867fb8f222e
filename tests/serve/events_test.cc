// The event hub: what a new page, a page that reconnects and a page of an
// earlier start of the server get.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serve/events.h"

namespace kdv::serve {
namespace {

using std::chrono::milliseconds;

// The frames of a stream's text: each as "ID data".
std::vector<std::string> framesOf(const std::string& text) {
  std::vector<std::string> out;
  // The ID is optional: a frame without one comes out with an empty first part, which is why some
  // expected texts below start with a space. Text that is no whole frame, such as "END", gives no
  // entry.
  static const std::regex frame(R"((?:id: (\S+)\n)?data: ([^\n]*)\n\n)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), frame);
       it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  return out;
}

// Waits for nothing, so there are three outcomes: the frames at hand, empty text while the stream
// is open but idle, and "END" once it is over.
std::string next(Hub& hub, Subscriber& s) { return hub.Next(s, milliseconds(0)).value_or("END"); }

TEST(Hub, ANewPageGetsTheRunningJobsThenWhatTheShellAdds) {
  // The function supplies events of the shell's own, which a new page gets last and without an ID.
  Hub hub("abcd", [] { return std::vector<json>{{{"type", "listener"}, {"running", true}}}; });
  hub.Publish({{"type", "started"}, {"job", "j1"}, {"monitor", true}});
  hub.Publish({{"type", "progress"}, {"job", "j1"}, {"text", "one"}});
  hub.Publish({{"type", "point"}, {"job", "j1"}, {"point", {{"t", "10:00Z"}}}});
  hub.Publish({{"type", "progress"}, {"job", "j1"}, {"text", "two"}});
  hub.Publish({{"type", "fraction"}, {"job", "j1"}, {"value", 0.5}});
  hub.Publish({{"type", "started"}, {"job", "j2"}});
  hub.Publish({{"type", "finished"}, {"job", "j2"}});
  hub.Publish({{"type", "error"}, {"text", "no job"}});

  // The eight events took the IDs 1 to 8. Of the running j1 the start, the point, the fraction and
  // only the newest progress are given, so 2 is left out for 4. The finished j2 (6 and 7) and the
  // error without a job (8) are not part of the state.
  auto s = hub.Subscribe("");
  EXPECT_EQ(framesOf(next(hub, *s)),
            (std::vector<std::string>{
                R"( {"jobs":["j1"],"type":"state"})",
                R"(abcd-1 {"job":"j1","monitor":true,"type":"started"})",
                R"(abcd-3 {"job":"j1","point":{"t":"10:00Z"},"type":"point"})",
                R"(abcd-4 {"job":"j1","text":"two","type":"progress"})",
                R"(abcd-5 {"job":"j1","type":"fraction","value":0.5})",
                R"( {"running":true,"type":"listener"})",
            }));
  // Then the events as they come, and nothing while there is none.
  EXPECT_EQ(next(hub, *s), "");
  hub.Publish({{"type", "finished"}, {"job", "j1"}});
  // The ID is 9: the state and listener frames used up no number.
  EXPECT_EQ(framesOf(next(hub, *s)),
            (std::vector<std::string>{R"(abcd-9 {"job":"j1","type":"finished"})"}));
}

TEST(Hub, APageThatReconnectsGetsWhatItMissed) {
  Hub hub("abcd");
  for (int i = 1; i <= 4; ++i) hub.Publish({{"type", "progress"}, {"text", std::to_string(i)}});
  // The subscriber lives until the end of the whole expression, so next() can use it although
  // nothing keeps a handle.
  EXPECT_EQ(framesOf(next(hub, *hub.Subscribe("abcd-2"))),
            (std::vector<std::string>{R"(abcd-3 {"text":"3","type":"progress"})",
                                      R"(abcd-4 {"text":"4","type":"progress"})"}));
  // Missed nothing.
  EXPECT_EQ(next(hub, *hub.Subscribe("abcd-4")), "");
  // An ID of another start of the server, one not sent yet, or one that is
  // not an ID: the state of now.
  for (const char* id : {"ffff-2", "abcd-99", "abcd-x", "abcd-"}) {
    EXPECT_EQ(framesOf(next(hub, *hub.Subscribe(id))),
              (std::vector<std::string>{R"( {"jobs":[],"type":"state"})"}))
        << id;
  }
}

TEST(Hub, EventsNoLongerHeldGiveTheStateOfNow) {
  Hub hub("abcd");
  // Two more than are kept, so the IDs 1 and 2 are dropped. A page that saw 1 lacks 2, which is
  // gone, and gets the state; one that saw 2 lacks just the events still held, kKeptEvents of
  // them.
  for (size_t i = 0; i < Hub::kKeptEvents + 2; ++i) hub.Publish({{"type", "progress"}});
  EXPECT_EQ(framesOf(next(hub, *hub.Subscribe("abcd-1"))),
            (std::vector<std::string>{R"( {"jobs":[],"type":"state"})"}));
  EXPECT_EQ(framesOf(next(hub, *hub.Subscribe("abcd-2"))).size(), Hub::kKeptEvents);
}

TEST(Hub, EveryStreamGetsEveryEventAndCloseEndsThemAfterTheirLast) {
  Hub hub("abcd");
  auto a = hub.Subscribe("");
  auto b = hub.Subscribe("");
  // Takes the opening state off both streams, so that only the event published below is left to
  // compare.
  next(hub, *a);
  next(hub, *b);
  EXPECT_EQ(hub.Streams(), 2u);
  hub.Publish({{"type", "error"}, {"job", "j"}, {"text", "Cancelled"}});
  // Closing does not discard what is queued: each stream still hands out the error first and
  // reports its end on the call after.
  hub.Close();
  for (auto* s : {a.get(), b.get()}) {
    EXPECT_EQ(
        framesOf(next(hub, *s)),
        (std::vector<std::string>{R"(abcd-1 {"job":"j","text":"Cancelled","type":"error"})"}));
    EXPECT_EQ(next(hub, *s), "END");
  }
  hub.Unsubscribe(a);
  // Close leaves the streams counted; only Unsubscribe takes one away.
  EXPECT_EQ(hub.Streams(), 1u);
  // A page that comes after the close gets the end at once, without a state before it.
  EXPECT_EQ(next(hub, *hub.Subscribe("")), "END");
}

TEST(Hub, AJobIsHeldWhileRunning) {
  Hub hub("abcd");
  int ran = 0;
  // The result tells whether the function was run. Before the start and after the finish it must
  // not be, so ran ends at 1.
  EXPECT_FALSE(hub.WhileRunning("j", [&] { ++ran; }));
  hub.Publish({{"type", "started"}, {"job", "j"}});
  EXPECT_TRUE(hub.WhileRunning("j", [&] { ++ran; }));
  hub.Publish({{"type", "finished"}, {"job", "j"}});
  EXPECT_FALSE(hub.WhileRunning("j", [&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

TEST(Hub, BadUtf8IsReplacedNotLost) {
  // The byte ff can't occur in UTF-8, and the JSON library's default dump throws on it. The frame
  // carries U+FFFD, the bytes ef bf bd, in its place.
  EXPECT_EQ(Frame("x-1", {{"text", "a\xff"}}), "id: x-1\ndata: {\"text\":\"a\xef\xbf\xbd\"}\n\n");
}

}  // namespace
}  // namespace kdv::serve
