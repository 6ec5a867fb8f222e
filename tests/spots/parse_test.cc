/*
 * Checks the path from CSV text to a list of spots. Parse learns from the header where each column
 * is, turns each row into a spot or drops it, applies the Filter, and returns the spots with an
 * optional error. ParseInChunks takes a chunk size and a number of workers as well, and must give
 * the result of one sequential read. SpotOfRow builds a single spot and keeps its calls through an
 * Interner over a SpotStore. Spots are mostly compared as the one-line texts that Describe makes.
 */
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "spots/csv.h"
#include "spots/parse.h"
#include "spots/piece_source.h"
#include "spots/spot_text.h"

namespace kdv::spots {
namespace {

// Rows written under this header must give their cells in this order. The values of de_pfx, dx_pfx
// and dx_cont do not show in the described spots.
const std::string kHeader =
    "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\n";

// The stream is gone when this returns, so the result may not point into it.
Parsed parseText(const std::string& text, const Filter& filter = {}) {
  std::istringstream in(text);
  return Parse(in, filter);
}

std::vector<std::string> describeAll(const Parsed& parsed) { return DescribeAll(parsed.Spots); }

TEST(ParseTest, ReadsColumnsByNameInAnyOrder) {
  // A described spot is spotter, continent, frequency to three places, band, dx, mode, db, time,
  // speed and tx_mode; a missing db or speed shows as "-".
  const std::vector<std::string> want = {
      "DL1ABC-#|EU|14025.100|20m|K1XYZ|CQ|12|2025-03-01 12:34:56|25|CW",
      "W3LPL|NA|7001.500|40m|DL0ABC|DX|-|2025-03-01 12:35:00|-|CW",
  };
  const std::string canonical =
      kHeader +
      "DL1ABC-#,DL,EU,14025.1,20m,K1XYZ,K,NA,CQ,12,2025-03-01 12:34:56,25,CW\n"
      "W3LPL,K,NA,7001.5,40m,DL0ABC,DL,EU,DX,,2025-03-01 12:35:00,,CW\n";
  // This header lacks de_pfx, dx_pfx and dx_cont and has an unknown column named extra; neither
  // may change the spots.
  const std::string reordered =
      "tx_mode,date,extra,speed,db,mode,dx,band,freq,de_cont,callsign\n"
      "CW,2025-03-01 12:34:56,zzz,25,12,CQ,K1XYZ,20m,14025.1,EU,DL1ABC-#\n"
      "CW,2025-03-01 12:35:00,zzz,,,DX,DL0ABC,40m,7001.5,NA,W3LPL\n";
  // The first of two columns of one name wins.
  const std::string repeated =
      "callsign,de_cont,freq,band,dx,mode,db,date,speed,tx_mode,freq,callsign\n"
      "DL1ABC-#,EU,14025.1,20m,K1XYZ,CQ,12,2025-03-01 12:34:56,25,CW,1.0,NOPE\n"
      "W3LPL,NA,7001.5,40m,DL0ABC,DX,,2025-03-01 12:35:00,,CW,2.0,NOPE\n";
  for (const std::string& text : {canonical, reordered, repeated}) {
    SCOPED_TRACE(text);
    Parsed parsed = parseText(text);
    EXPECT_FALSE(parsed.Err);
    EXPECT_EQ(describeAll(parsed), want);
  }
}

TEST(ParseTest, KeepsOrSkipsRows) {
  struct Case {
    std::string name;
    std::string rows;
    std::vector<std::string> want;
  };
  // A row without a readable frequency and date is dropped. A db or speed that cannot be read only
  // leaves that value out, but a speed that reads as a number out of range drops the row: "fast"
  // gives "-", while -5 and 1000 give no spot and 999 is kept. In the Unicode case the sharp s
  // becomes two letters, so the call grows to STRASSE; its last letter is written \x65 because a
  // plain e would be taken as another digit of the \x9f escape.
  const Case cases[] = {
      {"short row without freq is skipped", "K1AB,K,NA\n", {}},
      {"short row missing only trailing columns reads them as absent",
       "K1AB,K,NA,3525,80m,N0XX,K,NA,CQ,7,2025-03-01 01:00:00\n",
       {"K1AB|NA|3525.000|80m|N0XX|CQ|7|2025-03-01 01:00:00|-|"}},
      {"db with blanks around reads -5",
       "K1AB,K,NA,3525,80m,N0XX,K,NA,CQ, -5 ,2025-03-01 01:00:00,1_8,CW\n",
       {"K1AB|NA|3525.000|80m|N0XX|CQ|-5|2025-03-01 01:00:00|18|CW"}},
      {"unreadable db and speed keep the spot",
       "K1AB,K,NA,3525,80m,N0XX,K,NA,CQ,loud,2025-03-01 01:00:00,fast,CW\n",
       {"K1AB|NA|3525.000|80m|N0XX|CQ|-|2025-03-01 01:00:00|-|CW"}},
      {"unreadable date or freq is skipped",
       "K1AB,K,NA,3525,80m,N0XX,K,NA,CQ,1,yesterday,20,CW\n"
       "K1AB,K,NA,35x25,80m,N0XX,K,NA,CQ,1,2025-03-01 01:00:00,20,CW\n"
       "K1AB,K,NA,,80m,N0XX,K,NA,CQ,1,2025-03-01 01:00:00,20,CW\n",
       {}},
      {"calls are upper-cased, other texts kept",
       "dl1abc-#,DL,eu,14025,20m,k1xyz/p,K,NA,cq,1,2025-03-01 01:00:00,20,CW\n",
       {"DL1ABC-#|eu|14025.000|20m|K1XYZ/P|cq|1|2025-03-01 01:00:00|20|CW"}},
      {"upper case is the full Unicode one",
       "k1ab,K,NA,14025,20m,stra\xc3\x9f\x65,K,NA,CQ,1,2025-03-01 01:00:00,20,CW\n",
       {"K1AB|NA|14025.000|20m|STRASSE|CQ|1|2025-03-01 01:00:00|20|CW"}},
      {"quoted fields",
       "\"K1AB\",K,NA,\"14025\",20m,\"N0\"\"X\",K,NA,CQ,1,2025-03-01 01:00:00,20,CW\n",
       {"K1AB|NA|14025.000|20m|N0\"X|CQ|1|2025-03-01 01:00:00|20|CW"}},
      {"long lower-case calls, a stray quote, extra cells and CR LF",
       "a-very-long-spotter-call/"
       "p,K,NA,14025.1234567,20m,dx-call-longer-than-16,K,NA,CQ,1,2025-03-01 01:00:00,20,CW\n"
       "K1AB,K,NA,3525,80m,N0\"XX,K,NA,CQ,7,2025-03-01 01:00:01,1,CW\n"
       "K1AB,K,NA,3525,80m,N0XX,K,NA,CQ,7,2025-03-01 01:00:02,12,CW,extra,more\r\n",
       {"A-VERY-LONG-SPOTTER-CALL/P|NA|14025.123|20m|DX-CALL-LONGER-THAN-16|CQ|1|2025-03-01 "
        "01:00:00|20|CW",
        "K1AB|NA|3525.000|80m|N0\"XX|CQ|7|2025-03-01 01:00:01|1|CW",
        "K1AB|NA|3525.000|80m|N0XX|CQ|7|2025-03-01 01:00:02|12|CW"}},
      // What the network cannot send is no spot, like any other bad row.
      {"frequencies, times and speeds the network cannot send are skipped",
       "K1AB,K,NA,1e308,20m,N0XA,K,NA,CQ,1,2025-03-01 01:00:00,20,CW\n"
       "K1AB,K,NA,inf,20m,N0XB,K,NA,CQ,1,2025-03-01 01:00:00,20,CW\n"
       "K1AB,K,NA,nan,20m,N0XC,K,NA,CQ,1,2025-03-01 01:00:00,20,CW\n"
       "K1AB,K,NA,-14025,20m,N0XD,K,NA,CQ,1,2025-03-01 01:00:00,20,CW\n"
       "K1AB,K,NA,0,20m,N0XE,K,NA,CQ,1,2025-03-01 01:00:00,20,CW\n"
       "K1AB,K,NA,14025,20m,N0XF,K,NA,CQ,1,1701-03-01 01:00:00,20,CW\n"
       "K1AB,K,NA,14025,20m,N0XG,K,NA,CQ,1,2262-03-01 01:00:00,20,CW\n"
       "K1AB,K,NA,14025,20m,N0XH,K,NA,CQ,1,2025-03-01 01:00:00,-5,CW\n"
       "K1AB,K,NA,14025,20m,N0XI,K,NA,CQ,1,2025-03-01 01:00:00,1000,CW\n"
       "K1AB,K,NA,1000000,2m,N0XJ,K,NA,CQ,1,2025-03-01 01:00:00,999,CW\n",
       {"K1AB|NA|1000000.000|2m|N0XJ|CQ|1|2025-03-01 01:00:00|999|CW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dropped rows are not an error, so Err stays unset even in the cases that yield no spot.
    Parsed parsed = parseText(kHeader + c.rows);
    EXPECT_FALSE(parsed.Err);
    EXPECT_EQ(describeAll(parsed), c.want);
  }
}

// A byte order mark before the header is skipped; a header without a column
// no spot can do without is no day of spots, and says which column.
TEST(ParseTest, HeaderShapes) {
  const std::string row = "K1AB,K,NA,3525,80m,N0XX,K,NA,CQ,7,2025-03-01 01:00:00,12,CW\n";
  const std::vector<std::string> read = {
      "K1AB|NA|3525.000|80m|N0XX|CQ|7|2025-03-01 01:00:00|12|CW"};
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> want;
    std::string error;
  };
  // A byte order mark counts only at the start of the text. Inside the header it becomes part of
  // the column's name, so freq with a mark before it is no freq column. That literal is split
  // after \xBF because the f of freq is a hex digit and would extend the escape.
  const Case cases[] = {
      {"a byte order mark", "\xEF\xBB\xBF" + kHeader + row, read, ""},
      {"no date column",
       "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,when,speed,tx_mode\n" + row,
       {},
       "the CSV header has no \"date\" column"},
      {"no freq column",
       "callsign,de_pfx,de_cont,khz,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\n" + row,
       {},
       "the CSV header has no \"freq\" column"},
      {"a mark inside a name is no mark",
       "callsign,de_pfx,de_cont,\xEF\xBB\xBF"
       "freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\n" +
           row,
       {},
       "the CSV header has no \"freq\" column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed parsed = parseText(c.text);
    EXPECT_EQ(describeAll(parsed), c.want);
    if (c.error.empty()) {
      EXPECT_FALSE(parsed.Err);
    } else {
      ASSERT_TRUE(parsed.Err);
      EXPECT_EQ(parsed.Err->Message, c.error);
      EXPECT_EQ(parsed.Err->kind, Error::Kind::kDamaged);
    }
  }
}

TEST(ParseTest, EmptyStreamsGiveNoSpotsAndNoError) {
  // Text of blank lines alone has no header at all, and that too is an empty day and not a missing
  // column.
  for (const std::string& text : {std::string(), std::string("\n\n"), kHeader}) {
    SCOPED_TRACE(text);
    Parsed parsed = parseText(text);
    EXPECT_FALSE(parsed.Err);
    EXPECT_TRUE(parsed.Spots.empty());
  }
}

TEST(ParseTest, FiltersByModeAndInclusiveTimeBounds) {
  // The rows sit around noon and 13:00. A2 has a T between date and clock, A6 is one microsecond
  // past noon, and A7 has an empty tx_mode and only a date, which reads as midnight.
  const std::string text = kHeader +
                           "A1,K,NA,14025,20m,N1,K,NA,CQ,1,2025-03-01 11:59:59,20,CW\n"
                           "A2,K,NA,14025,20m,N2,K,NA,CQ,1,2025-03-01T12:00:00,20,CW\n"
                           "A3,K,NA,14025,20m,N3,K,NA,CQ,1,2025-03-01 12:30:00,20,RTTY\n"
                           "A4,K,NA,14025,20m,N4,K,NA,CQ,1,2025-03-01 13:00:00,20,CW\n"
                           "A5,K,NA,14025,20m,N5,K,NA,CQ,1,2025-03-01 13:00:01,20,CW\n"
                           "A6,K,NA,14025,20m,N6,K,NA,CQ,1,2025-03-01 12:00:00.000001,20,CW\n"
                           "A7,K,NA,14025,20m,N7,K,NA,CQ,1,2025-03-01,20,\n";
  const Time noon = FromCivil(2025, 3, 1, 12);
  struct Case {
    std::string name;
    Filter filter;
    std::vector<std::string> spotters;
  };
  // With bounds of noon and 13:00, A2 at noon and A4 at 13:00 stay, while A1 and A5, one second
  // outside, go. An empty mode or an unset bound does not filter. With noon as the upper bound, A6
  // goes for its one microsecond.
  const Case cases[] = {
      {"no filter", {}, {"A1", "A2", "A3", "A4", "A5", "A6", "A7"}},
      {"CW only", {"CW", {}, {}}, {"A1", "A2", "A4", "A5", "A6"}},
      {"RTTY only", {"RTTY", {}, {}}, {"A3"}},
      {"both bounds kept", {"", noon, noon + std::chrono::hours(1)}, {"A2", "A3", "A4", "A6"}},
      {"since only", {"CW", noon, {}}, {"A2", "A4", "A5", "A6"}},
      {"until only", {"", {}, noon}, {"A1", "A2", "A7"}},
      // Sub-seconds of Since: the row at the whole second passes the text skip
      // and is dropped by its time.
      {"since with a fraction",
       {"", noon + std::chrono::microseconds(1), {}},
       {"A3", "A4", "A5", "A6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed parsed = parseText(text, c.filter);
    EXPECT_FALSE(parsed.Err);
    std::vector<std::string> spotters;
    for (const Spot* s : parsed.Spots) spotters.push_back(s->Spotter.str());
    EXPECT_EQ(spotters, c.spotters);
  }
}

TEST(ParseTest, EqualCallsShareOneCopyPerReadAndLabelsOnePerProcess) {
  // The second spotter is in lower case, so storage can be shared only if the call is upper-cased
  // before it is looked up.
  const std::string text = kHeader +
                           "K1AB,K,NA,14025,20m,N1,K,NA,CQ,1,2025-03-01 01:00:00,20,CW\n"
                           "k1ab,K,NA,14026,20m,N1,K,NA,CQ,1,2025-03-01 01:00:01,20,CW\n";
  Parsed first = parseText(text);
  Parsed second = parseText(text);
  ASSERT_EQ(first.Spots.size(), 2u);
  ASSERT_EQ(second.Spots.size(), 2u);
  EXPECT_TRUE(first.Spots[0]->Spotter.SameStorage(first.Spots[1]->Spotter));
  EXPECT_EQ(first.Spots[0]->Band.data(), first.Spots[1]->Band.data());
  EXPECT_EQ(first.Spots[0]->Band.data(), second.Spots[0]->Band.data());
  EXPECT_TRUE(first.Spots[0]->Dx.SameStorage(first.Spots[1]->Dx));
  EXPECT_EQ(first.Spots[0]->Spotter, second.Spots[0]->Spotter);
  // Both reads are still alive here, so different storage means two copies and not memory used
  // again.
  EXPECT_FALSE(first.Spots[0]->Spotter.SameStorage(second.Spots[0]->Spotter));
}

TEST(ParseTest, SpotsOutliveTheReadAndItsBuffers) {
  SpotList kept;
  {
    // A piece of five bytes cannot hold the longer fields, so their text has to be joined from
    // several. The source and the Parsed are gone when the block ends; the SpotList, though it
    // yields plain pointers, must keep the spots and their texts alive by itself.
    Pieces source(kHeader + "K1AB,K,NA,14025,20m,N1,K,NA,CQ,1,2025-03-01 01:00:00,20,CW\n", 5);
    kept = Parse(source, {}).Spots;
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Describe(*kept[0]), "K1AB|NA|14025.000|20m|N1|CQ|1|2025-03-01 01:00:00|20|CW");
}

// Whether the stream is read in one chunk or in many on several threads.
TEST(ParseTest, AReadErrorKeepsTheSpotsBeforeIt) {
  // The text stops inside a third row. Its start, K2, must not become a spot when the error
  // arrives.
  const std::string text = kHeader +
                           "K1AB,K,NA,14025,20m,N1,K,NA,CQ,1,2025-03-01 01:00:00,20,CW\n"
                           "K3CD,K,NA,7025,40m,N3,K,NA,CQ,1,2025-03-01 01:00:01,20,CW\nK2";
  for (size_t bytes : {size_t{1}, size_t{100}, size_t{1} << 20}) {
    SCOPED_TRACE(bytes);
    Pieces source(text, 16, "unexpected end of data");
    Parsed parsed = ParseInChunks(source, {}, {bytes, 2});
    ASSERT_TRUE(parsed.Err);
    EXPECT_EQ(parsed.Err->Message, "unexpected end of data");
    std::vector<std::string> spotters;
    for (const Spot* s : parsed.Spots) spotters.push_back(s->Spotter.str());
    EXPECT_EQ(spotters, (std::vector<std::string>{"K1AB", "K3CD"}));
  }
}

// Texts whose rows end in every way, quoted line ends among them, read in
// chunks of sizes around every row end (so that a chunk ends at each), from
// pieces of one byte, of seven and of the header's length, by one to three
// workers: the spots of one sequential read, in its order.
TEST(ParseInChunksTest, ReadsTheSpotsOfOneSequentialRead) {
  const Time noon = FromCivil(2025, 3, 1, 12);
  const std::string rows =
      "A1,K,NA,14025,20m,N1,K,NA,CQ,1,2025-03-01 11:59:59,20,CW\n"
      "A2,K,EU,14025.5,20m,N2,K,NA,DX,-3,2025-03-01T12:00:00,21,CW\r\n"
      "\n"
      "A3,K,NA,7025,40m,N3,K,NA,CQ,1,2025-03-01 12:30:00,20,RTTY\n"
      "a4,K,NA,14025,20m,n4,K,NA,CQ,,2025-03-01 13:00:00,,CW\n";
  struct Case {
    std::string name;
    std::string text;
    Filter filter;
  };
  // The open quote in the last case takes the rest of the text into the dx field. That row then
  // has no date and gives no spot, wherever the chunks end.
  const Case cases[] = {
      {"plain rows", kHeader + rows, {}},
      {"CW between bounds", kHeader + rows, {"CW", noon, noon + std::chrono::hours(1)}},
      {"empty lines before the header", "\n\r\n" + kHeader + rows, {"CW", {}, {}}},
      {"columns in another order",
       "tx_mode,date,freq,callsign,db\nCW,2025-03-01 12:00:00,14025,K1AB,5\nRTTY,2025-03-01 "
       "12:00:01,7025,K2AB,\n",
       {"CW", {}, {}}},
      {"quoted fields holding line ends and commas",
       kHeader + "A1,K,NA,14025,20m,\"N1\nX\",K,NA,\"C,Q\",1,2025-03-01 12:00:00,20,CW\n" + rows +
           "\"A5\",K,NA,3525,80m,\"N\"\"5\r\n\",K,NA,CQ,1,2025-03-01 12:00:01,20,CW\n",
       {"", noon, {}}},
      {"no line end after the last row",
       kHeader + rows + "A6,K,NA,14025,20m,N6,K,NA,CQ,1,2025-03-01 12:00:02,20,CW",
       {}},
      {"a quote open to the end",
       kHeader + rows + "A7,K,NA,14025,20m,\"N7,K\nNA,CQ,1,2025-03-01 12:00:02,20,CW\n",
       {}},
  };
  for (const Case& c : cases) {
    Pieces whole(c.text, c.text.size());
    // One worker and a chunk larger than the text make this a single sequential read, the measure
    // for the others.
    Parsed want = ParseInChunks(whole, c.filter, {c.text.size() + 1, 1});
    ASSERT_FALSE(want.Err);
    ASSERT_FALSE(want.Spots.empty()) << c.name;
    // Chunk sizes of a row end's position, one less and one more.
    std::set<size_t> sizes;
    for (size_t at = 0; at < c.text.size(); ++at) {
      // A text that starts with a line end has one at offset 0, so a chunk size of zero is tried
      // too. Line ends inside quotes count as well, which puts chunk ends in the middle of a
      // field.
      if (c.text[at] == '\n') sizes.insert({at, at + 1, at + 2});
    }
    for (size_t piece : {size_t{1}, size_t{7}, kHeader.size()}) {
      for (size_t bytes : sizes) {
        SCOPED_TRACE(::testing::Message()
                     << c.name << ": pieces of " << piece << ", chunks of " << bytes);
        Pieces source(c.text, piece);
        // The three sizes around a row end are consecutive, so bytes % 3 takes the values 0, 1 and
        // 2 and each row end is met by one, two and three workers: sizes 57, 58 and 59 give 1, 2
        // and 3.
        Parsed got = ParseInChunks(source, c.filter, {bytes, 1 + bytes % 3});
        EXPECT_FALSE(got.Err);
        EXPECT_EQ(describeAll(got), describeAll(want));
      }
    }
  }
}

// A stream of a head, `fill` bytes of one value made as they are read (so the
// test itself holds little), and a tail.
class Filled : public ByteSource {
 public:
  Filled(std::string head, size_t fill, char value, std::string tail)
      : head_(std::move(head)), tail_(std::move(tail)), left_(fill), block_(1 << 16, value) {}
  // Gives the head, then the fill in blocks of at most 65536 bytes, then the tail. The exchange
  // empties each text as it is handed out, so later calls return empty views, which mark the end.
  // The views point into piece_ or block_, so a view of the head holds only until the tail
  // replaces it.
  Result<std::string_view> Next() override {
    if (!head_.empty()) return std::string_view(piece_ = std::exchange(head_, std::string()));
    if (left_ > 0) {
      size_t n = std::min(left_, block_.size());
      left_ -= n;
      return std::string_view(block_).substr(0, n);
    }
    return std::string_view(piece_ = std::exchange(tail_, std::string()));
  }

 private:
  std::string head_, tail_, piece_;
  size_t left_;
  std::string block_;
};

// A damaged file holding a header, a long run of NUL bytes without a line
// end, then rows (a cached zip's CSV, a day file): the run is dropped as a
// malformed row, in bounded memory, and the rows after it are read.
TEST(ParseTest, ARunOfNulBytesIsOneMalformedRow) {
  // The leading line end closes the run of NUL bytes, so the run is a row of its own and K1AB
  // starts a fresh one.
  const std::string rows =
      "\nK1AB,K,NA,14025,20m,N1,K,NA,CQ,1,2025-03-01 01:00:00,20,CW\n"
      "K3CD,K,NA,7025,40m,N3,K,NA,CQ,1,2025-03-01 01:00:01,20,CW\n";
  for (size_t fill : {size_t{100}, size_t{64} << 20}) {
    SCOPED_TRACE(fill);
    Filled source(kHeader, fill, '\0', rows);
    Parsed parsed = Parse(source, {});
    EXPECT_FALSE(parsed.Err);
    std::vector<std::string> spotters;
    for (const Spot* s : parsed.Spots) spotters.push_back(s->Spotter.str());
    EXPECT_EQ(spotters, (std::vector<std::string>{"K1AB", "K3CD"}));
  }
}

TEST(RowTest, BuildsASpotFromAnyGetter) {
  Fields get;
  get[Column::kCallsign] = "n0xx";
  get[Column::kFreq] = "7012.5";
  get[Column::kDate] = "2025-03-01 08:00:00";
  get[Column::kTxMode] = "CW";
  get[Column::kDb] = "9";
  SpotStore store;
  // The interner keeps call texts in the store, so the store is declared first and outlives both
  // the interner and the spot.
  Interner intern(store.Texts());
  std::optional<Spot> spot = SpotOfRow(get, {}, intern);
  ASSERT_TRUE(spot);
  EXPECT_EQ(Describe(*spot), "N0XX||7012.500||||9|2025-03-01 08:00:00|-|CW");

  get[Column::kFreq].reset();
  EXPECT_FALSE(SpotOfRow(get, {}, intern));
}

// Calls of every length with one lower-case letter (or a non-ASCII letter) at
// the start, in the middle or at the end: every one comes out upper-cased.
TEST(RowTest, UpperCasesCallsOfEveryLength) {
  SpotStore store;
  Interner intern(store.Texts());
  // The accented letter puts two bytes in place of one, so its calls are n + 1 bytes long and
  // lengths up to 21 are met. For n = 1 the three positions are all 0.
  for (size_t n = 1; n <= 20; ++n) {
    for (size_t at : {size_t{0}, n / 2, n - 1}) {
      for (const std::string& letter : {std::string("k"), std::string("\xc3\xa9")}) {
        std::string call(n, 'K'), want(n, 'K');
        call.replace(at, 1, letter);
        want.replace(at, 1, letter == "k" ? "K" : "\xc3\x89");
        SCOPED_TRACE(call);
        Fields get;
        get[Column::kCallsign] = call;
        // Dx gets the text already in upper case, so the shared storage checked below shows that
        // both spellings lead to the same stored call.
        get[Column::kDx] = want;
        get[Column::kFreq] = "7012.5";
        get[Column::kDate] = "2025-03-01 08:00:00";
        std::optional<Spot> spot = SpotOfRow(get, {}, intern);
        ASSERT_TRUE(spot);
        EXPECT_EQ(spot->Spotter, want);
        EXPECT_TRUE(spot->Dx.SameStorage(spot->Spotter));
      }
    }
  }
}

}  // namespace
}  // namespace kdv::spots
