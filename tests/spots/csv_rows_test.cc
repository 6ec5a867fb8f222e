/*
 * Checks how CSV text becomes rows of fields when it arrives in pieces. A source hands out the
 * text, CsvReader cuts it into fields, one row per Next call, and ReadRows collects the rows. The
 * first test feeds each text through several piece sizes and expects the same rows each time; the
 * others cover a source that fails part-way and a large stream read through StreamSource.
 */
#include "spots/csv_rows.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spots/piece_source.h"

namespace kdv::spots {
namespace {

TEST(CsvReaderTest, SplitsRowsWhateverThePieces) {
  struct Case {
    std::string text;
    Rows want;
  };
  const Case cases[] = {
      {"a,b,c\n", {{"a", "b", "c"}}},
      {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"a,,c", {{"a", "", "c"}}},
      {"\n\na\n\r\n\n", {{"a"}}},
      {",", {{"", ""}}},
      {"a\r", {{"a"}}},
      {"a\rb,c\n", {{"a\rb", "c"}}},
      {"one\ntwo,2,extra\n", {{"one"}, {"two", "2", "extra"}}},
      {R"("x,y",z)", {{"x,y", "z"}}},
      {R"("a""b",c)", {{"a\"b", "c"}}},
      {R"(a,"b")", {{"a", "b"}}},
      {R"("",x)", {{"", "x"}}},
      // Quotes read leniently: inside an unquoted field a quote is a character,
      // and after a closing quote anything but a comma keeps the field open.
      {"ab\"c,d\n", {{"ab\"c", "d"}}},
      {"\"ab\"c,d\ne\n", {{"ab\"c,d\ne\n"}}},
      {"\"multi\nline\",x\ny\n", {{"multi\nline", "x"}, {"y"}}},
      {"\"multi\r\nline\",x\r\n", {{"multi\nline", "x"}}},
      {"\"open", {{"open"}}},
      {"\"open\n", {{"open\n"}}},
      // Rows longer than one 16-byte step of the splitter.
      {"K1ABC,NA,14025.5,20m,DL1XYZ,CQ\r\nW2/"
       "K1ABC,,,EU,x\n\r\nabcdefghijklmnopqrstuvwxyz,0123456789abcdef\n",
       {{"K1ABC", "NA", "14025.5", "20m", "DL1XYZ", "CQ"},
        {"W2/K1ABC", "", "", "EU", "x"},
        {"abcdefghijklmnopqrstuvwxyz", "0123456789abcdef"}}},
      {"0123456789abcdef,0123456789abcdef,\"q,r\",s\nlast,row,without,line,end,at,all",
       {{"0123456789abcdef", "0123456789abcdef", "q,r", "s"},
        {"last", "row", "without", "line", "end", "at", "all"}}},
  };
  for (const Case& c : cases) {
    // Pieces of one byte put a boundary inside every doubled quote, CR LF and longer field, while
    // 65536 bytes hold any of these texts in a single piece.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1} << 16}) {
      SCOPED_TRACE(::testing::Message() << c.text << " in pieces of " << piece);
      Pieces source(c.text, piece);
      Result<Rows> rows = ReadRows(source);
      ASSERT_TRUE(rows) << rows.error().Message;
      EXPECT_EQ(*rows, c.want);
    }
  }
}

TEST(CsvReaderTest, ASourceErrorEndsTheRowsAndIsReturned) {
  Pieces source("a,b\nc,d\ne,", 4, "disk on fire");
  CsvReader csv(source);
  // The views own no bytes, so the loop below copies each row into strings before it asks for the
  // next one.
  std::vector<std::string_view> fields;
  Rows rows;
  Result<bool> more;
  while ((more = csv.Next(fields)) && *more) rows.emplace_back(fields.begin(), fields.end());
  // The loop also stops at a normal end of rows, so this tells the two apart. The unfinished row
  // "e," is dropped and not returned as a row.
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().Message, "disk on fire");
  EXPECT_EQ(rows, (Rows{{"a", "b"}, {"c", "d"}}));
}

TEST(StreamSourceTest, ReadsAStreamWhole) {
  std::string text(200000, 'x');
  // Line ends fall at offsets 99, 199 and so on up to 199999, giving 2000 rows of 99 characters
  // each.
  for (size_t i = 99; i < text.size(); i += 100) text[i] = '\n';
  std::istringstream in(text);
  StreamSource source(in);
  Result<Rows> rows = ReadRows(source);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2000u);
  EXPECT_TRUE(std::all_of(rows->begin(), rows->end(), [](const auto& r) {
    return r == std::vector<std::string>{std::string(99, 'x')};
  }));
}

}  // namespace
}  // namespace kdv::spots
