/*
 * Tests how a day of spots is taken from the archive or from a telnet recording, which spans of
 * time can then be judged, and how texts such as "6h" or "01:00" become durations and times. A
 * typical test fills a SpotFiles fixture with files for chosen days, takes a Days from it and
 * calls Read before asking about spans. That order matters because Judged answers from the days
 * read so far. Some tests replace the Recorded callback to hand over exact spans instead of having
 * them worked out from recording files. The free functions at the end are driven from tables of
 * cases, with refusals checked by message and error kind.
 */
#include "quality/runs/days.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/spot_files.h"

namespace kdv::quality {
namespace {

using testing::EveryMinute;
using testing::FileSpot;
using testing::SpotFiles;
using testing::T;

// Midnight at the start of the test day. Neighbouring days are reached by adding or subtracting
// kOneDay, so D + kOneDay is both the end of this day and the start of the next.
const Time D = T("2026-10-19");
constexpr Duration kOneDay = std::chrono::hours(24);

// Copies the spotter texts in list order, so the comparisons check the order of the spots as well
// as their content, and the result no longer depends on the list.
std::vector<std::string> spotters(const spots::SpotList& spots) {
  std::vector<std::string> out;
  for (const spots::Spot* s : spots) out.push_back(s->Spotter.str());
  return out;
}

TEST(SourceName, NamesEverySource) {
  struct Case {
    std::string_view source;
    std::string want;
  };
  const Case cases[] = {
      {"archive", "archive"},
      {"telnet", "telnet recording"},
      {"", "not published yet"},
  };
  for (const Case& c : cases) EXPECT_EQ(SourceName(c.source), c.want) << c.source;
}

TEST(DaysRead, TakesTheArchiveElseTheRecording) {
  // Read below asks for 12:00 to 13:00 with both ends included. A1A is one second too early and
  // E1E one second too late, while B1B and D1D sit exactly on the bounds and stay. C1C is inside
  // the window but is RTTY, so it drops out.
  const std::vector<FileSpot> archiveDay = {
      {"A1A", 14025, "K1ABC", "2026-10-19 11:59:59"},
      {"B1B", 14025, "K1ABC", "2026-10-19 12:00:00"},
      {"C1C", 14025, "K1ABC", "2026-10-19 12:30:00", "CQ", "RTTY"},
      {"D1D", 14025, "K1ABC", "2026-10-19 13:00:00"},
      {"E1E", 14025, "K1ABC", "2026-10-19 13:00:01"},
  };
  // T1T appears only in the recording, which shows which source was used. B1B is in both sources,
  // so one filter can be tried on either.
  const std::vector<FileSpot> telnetDay = {
      {"T1T", 14025, "K1ABC", "2026-10-19 12:00:00"},
      {"B1B", 14025, "K1ABC", "2026-10-19 12:10:00"},
  };
  struct Case {
    std::string name;
    bool archived;
    bool damagedCache;  // the cached zip is not a zip and the server has nothing better
    bool recorded;
    bool dropB1B;
    std::string wantSource;
    std::vector<std::string> want;
    std::string wantName;  // how progress messages name the read (its start)
  };
  // Only the start of the message. The reason after the colon comes from reading the broken file,
  // so the check below uses starts_with rather than the whole text.
  const std::string damaged = "archive damaged (Kestrel archive for 2026-10-19 is damaged: ";
  const Case cases[] = {
      {"archive day, CW within the bounds",
       true,
       false,
       false,
       false,
       "archive",
       {"B1B", "D1D"},
       "archive"},
      {"archive day wins over the recording",
       true,
       false,
       true,
       false,
       "archive",
       {"B1B", "D1D"},
       "archive"},
      {"not published: the recording",
       false,
       false,
       true,
       false,
       "telnet",
       {"T1T", "B1B"},
       "telnet recording"},
      {"damaged cache: the recording",
       false,
       true,
       true,
       false,
       "telnet",
       {"T1T", "B1B"},
       "telnet recording, " + damaged},
      {"damaged cache alone: said so", false, true, false, false, "", {}, damaged},
      {"neither", false, false, false, false, "", {}, "not published yet"},
      {"kept spotters only, archive", true, false, false, true, "archive", {"D1D"}, "archive"},
      {"kept spotters only, recording",
       false,
       false,
       true,
       true,
       "telnet",
       {"T1T"},
       "telnet recording"},
  };
  for (const Case& c : cases) {
    SpotFiles files;
    if (c.archived) files.Archive(D, archiveDay);
    if (c.recorded) files.Telnet(D, telnetDay);
    // An HTML page under the day's zip name makes a cached file that can't be opened as a zip. The
    // stream is a temporary, so the file is flushed and closed before Read looks at it.
    if (c.damagedCache) {
      std::ofstream((std::filesystem::path(archive::Archive()) / "20261019.zip").string())
          << "<html>not yet</html>";
    }
    // An empty function filters nothing. With the filter set, the archive day shrinks from B1B and
    // D1D to D1D alone, and the recording from T1T and B1B to T1T.
    std::function<bool(std::string_view)> keep;
    if (c.dropB1B) keep = [](std::string_view s) { return s != "B1B"; };
    Days days = files.NewDays(keep);
    DaySpots got = days.Read(D, T("2026-10-19 12:00"), T("2026-10-19 13:00"));
    EXPECT_EQ(got.Source, c.wantSource) << c.name;
    EXPECT_EQ(spotters(got.Spots), c.want) << c.name;
    EXPECT_TRUE(ReadName(got).starts_with(c.wantName)) << c.name << ": " << ReadName(got);
  }
}

// A day the archive could not be fetched for (here an error status) is no
// day to come: its read says why, beside the recording when that stands in.
TEST(DaysRead, AFetchThatFailedIsToldApartFromADayNotPublished) {
  // Both turns expect the same fetch error. A recording that stands in changes only the name of
  // the read and must not hide why the archive is missing.
  for (const bool recorded : {false, true}) {
    SCOPED_TRACE(recorded);
    SpotFiles files;
    files.Server().Serve("/kestrel_history/20261019.zip",
                         kdv::testing::HttpResponse{503, {}, "busy", {}, {}});
    if (recorded) files.Telnet(D, {{"T1T", 14025, "K1ABC", "2026-10-19 12:00:00"}});
    Days days = files.NewDays();
    DaySpots got = days.Read(D, kZeroTime, kZeroTime);
    // A failed fetch fills Unfetched and leaves Damage empty, and Unread gives the same text.
    // Damage is thus kept apart from a day whose file never arrived.
    EXPECT_EQ(got.Unfetched, "HTTP Error 503");
    EXPECT_EQ(got.Unread(), "HTTP Error 503");
    EXPECT_EQ(got.Damage, "");
    EXPECT_EQ(ReadName(got), recorded
                                 ? "telnet recording, archive could not be read (HTTP Error 503)"
                                 : "archive could not be read (HTTP Error 503)");
  }
}

// A zero time as a bound means no limit on that side, so the first and the last second of the day
// both come back.
TEST(DaysRead, ZeroBoundsReadTheWholeDay) {
  SpotFiles files;
  files.Archive(D, {{"A1A", 14025, "K1ABC", "2026-10-19 00:00:00"},
                    {"B1B", 14025, "K1ABC", "2026-10-19 23:59:59"}});
  Days days = files.NewDays();
  EXPECT_EQ(spotters(days.Read(D, kZeroTime, kZeroTime).Spots),
            (std::vector<std::string>{"A1A", "B1B"}));
}

// Judged spans from the days read and the recorded spans. The recording's
// own reader already joins spots less than 5 minutes apart, so the spans are
// handed over as they are here to show how breaks and archive days merge.
TEST(DaysJudged, MergesAndTrims) {
  struct Case {
    std::string name;
    std::vector<Time> archiveDays;
    std::vector<Time> telnetDays;
    std::vector<Span> recorded;
    std::vector<Span> want;
  };
  // Recorded spans are joined first and trimmed by 10 minutes at each end afterwards. With a 4
  // minute break, 08:00-09:00 and 09:04-11:00 become 08:00-11:00 and then 08:10-10:50. With 6
  // minutes they stay apart and each loses both ends. An end that runs into an archive day isn't
  // trimmed, because the archive covers what follows. A span from 10:00 to 10:19 would end up from
  // 10:10 to 10:09, so nothing is left of it.
  const Case cases[] = {
      {"a recording from 10:00 on",
       {},
       {D},
       {{T("2026-10-19 10:00"), T("2026-10-19 14:00")}},
       {{T("2026-10-19 10:10"), T("2026-10-19 13:50")}}},
      {"a break of 4 minutes costs nothing",
       {},
       {D},
       {{T("2026-10-19 08:00"), T("2026-10-19 09:00")},
        {T("2026-10-19 09:04"), T("2026-10-19 11:00")}},
       {{T("2026-10-19 08:10"), T("2026-10-19 10:50")}}},
      {"a break of 6 minutes splits",
       {},
       {D},
       {{T("2026-10-19 08:00"), T("2026-10-19 09:00")},
        {T("2026-10-19 09:06"), T("2026-10-19 11:00")}},
       {{T("2026-10-19 08:10"), T("2026-10-19 08:50")},
        {T("2026-10-19 09:16"), T("2026-10-19 10:50")}}},
      {"an archive day and a recording running on",
       {D},
       {D + kOneDay},
       {{T("2026-10-19 20:00"), T("2026-10-20 06:00")}},
       {{D, T("2026-10-20 05:50")}}},
      {"a recording ending with the archive day keeps its end",
       {D},
       {D + kOneDay},
       {{T("2026-10-19 20:00"), T("2026-10-20 00:00")}},
       {{D, D + kOneDay}}},
      {"a recording ending 4 minutes before an archive day",
       {D},
       {D - kOneDay},
       {{T("2026-10-18 20:00"), T("2026-10-18 23:56")}},
       {{T("2026-10-18 20:10"), D + kOneDay}}},
      {"archive days count whole; an unread recording counts nothing",
       {D, D + kOneDay},
       {},
       {{T("2026-10-21 08:00"), T("2026-10-21 11:00")}},
       {{D, D + 2 * kOneDay}}},
      {"a recording of less than 20 minutes judges nothing",
       {},
       {D},
       {{T("2026-10-19 10:00"), T("2026-10-19 10:19")}},
       {}},
  };
  for (const Case& c : cases) {
    SpotFiles files;
    // The spot keeps its 19 October time whichever day it is filed under. That does no harm here,
    // as these cases check only the source of the read and the spans.
    for (Time day : c.archiveDays)
      files.Archive(day, {{"A1A", 14025, "K1ABC", "2026-10-19 12:00:00"}});
    for (Time day : c.telnetDays)
      files.Telnet(day, {{"T1T", 14025, "K1ABC", "2026-10-19 12:00:00"}});
    Days days = files.NewDays();
    // Hands back the case's spans whatever folder is asked for. It holds c by reference, which is
    // fine because days ends with this turn of the loop, before c does.
    days.Recorded = [&](const std::string&) { return c.recorded; };
    // These reads are part of the setup as well as a check. A day that isn't read adds nothing to
    // Judged, as the case with the unread recording shows.
    for (Time day : c.archiveDays) EXPECT_EQ(days.Read(day, {}, {}).Source, "archive") << c.name;
    for (Time day : c.telnetDays) EXPECT_EQ(days.Read(day, {}, {}).Source, "telnet") << c.name;
    EXPECT_EQ(days.Judged(), c.want) << c.name;
  }
}

// The same trimming with the spans worked out from a real recording file. Spots one minute apart
// from 10:00 to 12:30 form a single span, which leaves 10:10 to 12:20.
TEST(DaysJudged, RecordingFromItsDayFiles) {
  SpotFiles files;
  files.Telnet(D, EveryMinute("T1T", T("2026-10-19 10:00"), T("2026-10-19 12:30")));
  Days days = files.NewDays();
  ASSERT_EQ(days.Read(D, {}, {}).Source, "telnet");
  EXPECT_EQ(days.Judged(), (std::vector<Span>{{T("2026-10-19 10:10"), T("2026-10-19 12:20")}}));

  struct Case {
    Time t;
    bool want;
  };
  // A judged span includes its start and excludes its end: 10:10:00 can be judged, 12:20:00 can't.
  const Case cases[] = {
      {T("2026-10-19 10:09:59"), false},
      {T("2026-10-19 10:10:00"), true},
      {T("2026-10-19 12:19:59"), true},
      {T("2026-10-19 12:20:00"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(days.Judgeable(c.t), c.want) << FormatDateTime(c.t);
  // The window starts before the judged span and ends inside it, so only the part from 09:00 to
  // 10:10 is a gap.
  EXPECT_EQ(days.Gaps(T("2026-10-19 09:00"), T("2026-10-19 12:00")),
            (std::vector<Span>{{T("2026-10-19 09:00"), T("2026-10-19 10:10")}}));
}

// Judged is asked between two reads, so an answer kept from the first call would miss the second
// day. The two days touch at midnight and come back as one span of 48 hours.
TEST(DaysJudged, ALaterReadIsSeen) {
  SpotFiles files;
  files.Archive(D, {{"A1A", 14025, "K1ABC", "2026-10-19 12:00:00"}});
  files.Archive(D + kOneDay, {{"A1A", 14025, "K1ABC", "2026-10-20 12:00:00"}});
  Days days = files.NewDays();
  days.Read(D, {}, {});
  EXPECT_EQ(days.Judged(), (std::vector<Span>{{D, D + kOneDay}}));
  days.Read(D + kOneDay, {}, {});
  EXPECT_EQ(days.Judged(), (std::vector<Span>{{D, D + 2 * kOneDay}}));
}

TEST(DaysGaps, LeftOutStretches) {
  SpotFiles files;
  Days days = files.NewDays();
  // The file is added after Days is made, so it has to be found at the time of the read.
  files.Telnet(D, {{"T1T", 14025, "K1ABC", "2026-10-19 12:00:00"}});
  days.Recorded = [](const std::string&) {
    return std::vector<Span>{{T("2026-10-19 08:00"), T("2026-10-19 10:00")},
                             {T("2026-10-19 12:00"), T("2026-10-19 14:00")}};
  };
  days.Read(D, {}, {});  // judged: [08:10, 09:50) and [12:10, 13:50)
  struct Case {
    std::string name;
    Time from, to;
    std::vector<Span> want;
  };
  // Gaps are what remains of the window once the judged spans are taken out, clipped to the window
  // and in time order. From 08:00 to 15:00 that leaves 10 minutes at the start, 09:50 to 12:10
  // between the spans, and 13:50 to 15:00.
  const Case cases[] = {
      {"inside a judged span", T("2026-10-19 08:30"), T("2026-10-19 09:00"), {}},
      {"before everything",
       T("2026-10-19 07:00"),
       T("2026-10-19 08:00"),
       {{T("2026-10-19 07:00"), T("2026-10-19 08:00")}}},
      {"across both spans",
       T("2026-10-19 08:00"),
       T("2026-10-19 15:00"),
       {{T("2026-10-19 08:00"), T("2026-10-19 08:10")},
        {T("2026-10-19 09:50"), T("2026-10-19 12:10")},
        {T("2026-10-19 13:50"), T("2026-10-19 15:00")}}},
      {"ending inside a span",
       T("2026-10-19 11:00"),
       T("2026-10-19 13:00"),
       {{T("2026-10-19 11:00"), T("2026-10-19 12:10")}}},
  };
  for (const Case& c : cases) EXPECT_EQ(days.Gaps(c.from, c.to), c.want) << c.name;
}

// The share is the trimmed recording time inside the window divided by the window's length. The
// recording runs from 10:00 to 12:00, so 10:10 to 11:50 counts. Its own day is never read here and
// still counts, unlike in Judged.
TEST(DaysRecordedShare, CountsTheJudgeableRecording) {
  SpotFiles files;
  files.Archive(D, {{"A1A", 14025, "K1ABC", "2026-10-19 12:00:00"}});
  files.Telnet(D + kOneDay, EveryMinute("T1T", T("2026-10-20 10:00"), T("2026-10-20 12:00")));
  Days days = files.NewDays();
  days.Read(D, {}, {});  // an archive day: never part of the share
  struct Case {
    std::string name;
    Time from, to;
    double want;
  };
  // For "half of it" the window is 100 minutes long and 11:00 to 11:50 counts, so 50 / 100 gives
  // 0.5. An empty window has no length to divide by and must give 0.
  const Case cases[] = {
      {"only the recording's first 10 minutes", T("2026-10-20 09:00"), T("2026-10-20 10:10"), 0},
      {"only its last 10 minutes", T("2026-10-20 11:50"), T("2026-10-20 13:00"), 0},
      {"wholly inside", T("2026-10-20 10:30"), T("2026-10-20 11:30"), 1},
      {"half of it", T("2026-10-20 11:00"), T("2026-10-20 12:40"), 0.5},
      {"the archive day", T("2026-10-19 10:00"), T("2026-10-19 11:00"), 0},
      {"an empty window", T("2026-10-20 11:00"), T("2026-10-20 11:00"), 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(days.RecordedShare(c.from, c.to), c.want) << c.name;
}

TEST(DaysRecording, ReadOnce) {
  SpotFiles files;
  files.Telnet(D, EveryMinute("T1T", T("2026-10-19 10:00"), T("2026-10-19 10:30")));
  Days days = files.NewDays();
  int reads = 0;
  // Wraps the real reader to count its calls. The second Recording call has to be answered from
  // what the first one found.
  days.Recorded = [&](const std::string& folder) {
    ++reads;
    return telnet::recorded(folder);
  };
  // Recording gives the span as recorded, without the 10 minutes that Judged takes off each end.
  const std::vector<Span> want{{T("2026-10-19 10:00"), T("2026-10-19 10:30")}};
  EXPECT_EQ(days.Recording(), want);
  EXPECT_EQ(days.Recording(), want);
  EXPECT_EQ(reads, 1);
}

TEST(Segments, CutsTheWindowIntoDays) {
  struct Case {
    std::string name;
    Time from, to;
    std::vector<Seg> want;
  };
  // A Seg holds the day's midnight, then the start and end of the part within that day. A window
  // that ends exactly at midnight adds no empty segment for the next day, so two whole days give
  // two segments.
  const Case cases[] = {
      {"empty", D, D, {}},
      {"hours inside a day",
       T("2026-10-19 09:00"),
       T("2026-10-19 12:00"),
       {{D, T("2026-10-19 09:00"), T("2026-10-19 12:00")}}},
      {"across midnight",
       T("2026-10-19 22:00"),
       T("2026-10-20 03:00"),
       {{D, T("2026-10-19 22:00"), D + kOneDay},
        {D + kOneDay, D + kOneDay, T("2026-10-20 03:00")}}},
      {"two whole days",
       D,
       D + 2 * kOneDay,
       {{D, D, D + kOneDay}, {D + kOneDay, D + kOneDay, D + 2 * kOneDay}}},
  };
  for (const Case& c : cases) EXPECT_EQ(segments(c.from, c.to), c.want) << c.name;
}

TEST(ParseLast, HoursOrDays) {
  struct Case {
    std::string text;
    // Zero can mark a refusal because "0h" is itself refused, so no accepted text leads to it.
    Duration want;  // zero: refused
  };
  // Spaces around and inside the text and the case of the unit don't matter, but the number must
  // be whole and have a unit. The largest accepted value is 876000h, and one hour more is refused.
  // The last text is too large for a 64-bit integer and must be refused, not wrapped.
  const Case cases[] = {
      {"6h", std::chrono::hours(6)},
      {"1d", std::chrono::hours(24)},
      {" 6 H ", std::chrono::hours(6)},
      {"30D", std::chrono::hours(720)},
      {"36h", std::chrono::hours(36)},
      {"876000h", std::chrono::hours(876000)},
      {"0h", {}},
      {"876001h", {}},
      {"6m", {}},
      {"1.5d", {}},
      {"h", {}},
      {"6", {}},
      {"", {}},
      {"-1d", {}},
      {"99999999999999999999999d", {}},
  };
  for (const Case& c : cases) {
    Result<Duration> got = ParseLast(c.text);
    if (c.want == Duration::zero()) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().Message, "use a number of hours or days, e.g. 6h, 1d, 7d, 30d");
      EXPECT_EQ(got.error().kind, Error::Kind::kUser);
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

TEST(Window, ClockTextsOfALocalRun) {
  // The run crosses midnight, so a bare clock time has to take its date from the run: 23:00 falls
  // on the 19th and 01:00 on the 20th.
  const Time start = T("2026-10-19 22:30");
  const Time end = T("2026-10-20 03:00");
  struct Case {
    std::string from, to;
    Time wantFrom, wantTo;
    std::string wantErr;
  };
  // An empty text leaves that bound at zero. Order is checked after the dates are filled in, so
  // the message shows full dates, and equal bounds are refused too. 2026-02-30 has the right shape
  // but is no real date, and gets the same message as a malformed text.
  const Case cases[] = {
      {"01:00", "", T("2026-10-20 01:00"), kZeroTime, ""},
      {"23:00", "", T("2026-10-19 23:00"), kZeroTime, ""},
      {"", "02:00", kZeroTime, T("2026-10-20 02:00"), ""},
      {"", "", kZeroTime, kZeroTime, ""},
      {" 2026-10-19 23:15 ", "2026-10-20 01:30", T("2026-10-19 23:15"), T("2026-10-20 01:30"), ""},
      {"02:00", "01:00", {}, {}, "--from 2026-10-20 02:00 is not before --to 2026-10-20 01:00"},
      {"23:00", "23:00", {}, {}, "--from 2026-10-19 23:00 is not before --to 2026-10-19 23:00"},
      {"1 am", "", {}, {}, "--from \"1 am\": give HH:MM or YYYY-MM-DD HH:MM, UTC"},
      {"", "25:00", {}, {}, "--to \"25:00\": give HH:MM or YYYY-MM-DD HH:MM, UTC"},
      {"2026-02-30 10:00",
       "",
       {},
       {},
       "--from \"2026-02-30 10:00\": give HH:MM or YYYY-MM-DD HH:MM, UTC"},
  };
  for (const Case& c : cases) {
    Result<Bounds> got = window(c.from, c.to, start, end);
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got) << c.from << " " << c.to;
      EXPECT_EQ(got.error().Message, c.wantErr);
      EXPECT_EQ(got.error().kind, Error::Kind::kUser);
      // A refused pair has no bounds to look at.
      continue;
    }
    ASSERT_TRUE(got) << c.from << " " << c.to << ": " << got.error().Message;
    EXPECT_EQ(got->From, c.wantFrom) << c.from;
    EXPECT_EQ(got->To, c.wantTo) << c.to;
  }
}

TEST(LastArchiveDay, YesterdayOrTheDayBefore) {
  // Yesterday, seen from this time, is D.
  const Time now = T("2026-10-20 03:17:00");
  // An unpublished day is answered with status 200 and this page, so the status alone can't tell
  // whether the archive is out.
  const std::string html = "<html><body>not yet</body></html>";
  struct Case {
    std::string name;
    bool yesterday;     // on the server
    bool dayBefore;     // on the server
    bool cachedBefore;  // the day before already in the cache
    Time want;          // zero: the error
  };
  const Case cases[] = {
      {"yesterday published", true, true, false, D},
      {"yesterday not out yet", false, true, false, D - kOneDay},
      {"the day before from the cache", false, false, true, D - kOneDay},
      {"neither", false, false, false, kZeroTime},
  };
  for (const Case& c : cases) {
    // lastArchiveDay gets only the time, so it finds the server and the cache through shared
    // settings. The fixture must exist during the call, and a new one per case keeps cached days
    // from leaking into the next.
    SpotFiles files;
    // A valid zip without a single spot is enough, since only the day's presence matters here.
    const std::string zip = kdv::testing::ZipBytes({{"x.csv", testing::DayCSV({})}});
    auto serve = [&](Time day, bool published) {
      files.Server().Serve("/kestrel_history/" + FormatCompactDate(day) + ".zip",
                           kdv::testing::HttpResponse{200, {}, published ? zip : html});
    };
    serve(D, c.yesterday);
    serve(D - kOneDay, c.dayBefore);
    // The server still answers the HTML page for this day, so the expected result can come only
    // from the cache.
    if (c.cachedBefore) files.Archive(D - kOneDay, {});
    Result<Time> got = lastArchiveDay(now);
    if (IsZero(c.want)) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message, "can't reach the Kestrel archive");
      // Nothing the user typed is at fault, so the kind must differ from that of a refused text.
      EXPECT_NE(got.error().kind, Error::Kind::kUser);
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

TEST(Oldest, EarliestTime) {
  SpotFiles files;
  // The earliest spot is the middle row, so the answer can't simply be the first or last row of
  // the file.
  files.Archive(D, {{"A1A", 14025, "K1ABC", "2026-10-19 12:00:00"},
                    {"B1B", 14025, "K1ABC", "2026-10-19 09:00:00"},
                    {"C1C", 14025, "K1ABC", "2026-10-19 10:00:00"}});
  Days days = files.NewDays();
  EXPECT_EQ(oldest(days.Read(D, {}, {}).Spots.Spots), T("2026-10-19 09:00"));
}

}  // namespace
}  // namespace kdv::quality
