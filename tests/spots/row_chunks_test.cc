#include "spots/row_chunks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spots/piece_source.h"

namespace kdv::spots {
namespace {

TEST(WholeRowsTest, EndsAtTheLastRowEndOutsideQuotes) {
  struct Case {
    std::string text;
    size_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"a,b\nc", 4},
      {"a\r\nb\r", 3},
      {"\n\n", 2},
      // A quoted field holds line ends, commas and doubled quotes.
      {"\"x\ny\",z\nq", 8},
      {"\"x\ny\",z", 0},
      {"a\n\"open\nmore\n", 2},
      {"\"a\"\"\nb\",c\nd\n", 12},
      {"\"a\"\"\n\",b\n", 9},
      {"a,\"b\nc\",d\ne\n", 12},
      {"\"a\"\r\nb\n", 7},
      // After a closing quote anything but a comma or the line's end keeps
      // the field open, a CR inside a line too.
      {"\"ab\"c,d\ne\n", 0},
      {"x,\"a\"\rb\nc\"\n", 11},
      // A quote inside an unquoted field is a character.
      {"ab\"c,d\ne\n", 9},
      {"a,b\"\n\"c\nd\",e\n", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WholeRows(c.text), c.want);
  }
}

// Texts with row ends of every kind, quoted line ends among them.
const std::string kTexts[] = {
    "a,b,c\nd,e\n\nf\r\ng,h",
    "h1,h2\n\"x\ny\",z\n\"a\"\"\nb\",c\nlast\n",
    "\"ab\"c,d\ne\n",
    "x,\"a\"\rb\nc\"\nq,r\n\"open\nto the end",
    "ab\"c,d\ne\n\"\",\"\"\n,\n",
};

// Every cut, at every chunk size and piece size: the chunks together are the
// text, each but the last ends at a row end, and each read alone gives the
// rows it gives within the text.
TEST(RowChunkerTest, ChunksReadAsTheWholeText) {
  for (const std::string& text : kTexts) {
    Pieces whole_source(text, text.size() + 1);
    Result<Rows> want = ReadRows(whole_source);
    ASSERT_TRUE(want);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, text.size()}) {
      for (size_t chunk_bytes = 1; chunk_bytes <= text.size() + 1; ++chunk_bytes) {
        SCOPED_TRACE(::testing::Message()
                     << text << " in pieces of " << piece << ", chunks of " << chunk_bytes);
        Pieces source(text, piece);
        RowChunker chunker(source, chunk_bytes);
        std::string joined;
        Rows rows;
        ChunkText chunk;
        std::vector<std::string> chunks;
        for (;;) {
          Result<bool> more = chunker.Next(chunk);
          ASSERT_TRUE(more) << more.error().Message;
          if (!*more) break;
          chunks.emplace_back(chunk);
        }
        EXPECT_TRUE(chunker.Done());
        for (size_t i = 0; i < chunks.size(); ++i) {
          if (i + 1 < chunks.size()) {
            EXPECT_EQ(WholeRows(chunks[i]), chunks[i].size()) << chunks[i];
          }
          joined += chunks[i];
          Pieces alone(chunks[i], chunks[i].size());
          Result<Rows> got = ReadRows(alone);
          ASSERT_TRUE(got);
          rows.insert(rows.end(), got->begin(), got->end());
        }
        EXPECT_EQ(joined, text);
        EXPECT_EQ(rows, *want);
      }
    }
  }
}

TEST(RowChunkerTest, ASourceErrorComesAfterTheWholeRowsBeforeIt) {
  for (size_t chunk_bytes : {size_t{1}, size_t{6}, size_t{1} << 20}) {
    SCOPED_TRACE(chunk_bytes);
    Pieces source("a,b\nc,d\n\"e\nf", 3, "disk on fire");
    RowChunker chunker(source, chunk_bytes);
    std::string joined;
    ChunkText chunk;
    Result<bool> more;
    while ((more = chunker.Next(chunk)) && *more) joined += chunk;
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error().Message, "disk on fire");
    EXPECT_EQ(joined, "a,b\nc,d\n");
  }
}

// A row that reaches the limit (a run of NUL bytes, a quote never closed) is
// dropped up to the line feed after it, and no chunk grows past the limit and
// a piece: memory stays bounded whatever the stream holds.
TEST(RowChunkerTest, AnOverlongRowIsDroppedUpToTheNextLineEnd) {
  struct Case {
    std::string name, text, want;
  };
  const std::string nuls(1000, '\0');
  const Case cases[] = {
      {"NUL bytes after the header", "h1,h2\n" + nuls + "\na,b\nc,d\n", "h1,h2\na,b\nc,d\n"},
      {"at the start", nuls + "\na,b\n", "a,b\n"},
      {"at the end", "a,b\n" + nuls, "a,b\n"},
      {"an open quote over many lines",
       "a,b\n\"" + std::string(500, 'q') + "\n" + std::string(500, 'q') + "\nc,d\n", "a,b\nc,d\n"},
      {"short rows stay", "a,b\n" + std::string(90, 'z') + "\nc\n",
       "a,b\n" + std::string(90, 'z') + "\nc\n"},
  };
  constexpr size_t kLimit = 100;
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}}) {
      for (size_t chunk_bytes : {size_t{1}, size_t{16}, size_t{64}}) {
        SCOPED_TRACE(::testing::Message()
                     << c.name << ", pieces of " << piece << ", chunks of " << chunk_bytes);
        Pieces source(c.text, piece);
        RowChunker chunker(source, chunk_bytes, kLimit);
        std::string joined;
        ChunkText chunk;
        for (;;) {
          Result<bool> more = chunker.Next(chunk);
          ASSERT_TRUE(more) << more.error().Message;
          if (!*more) break;
          EXPECT_LE(chunk.size(), 2 * kLimit + piece);
          joined += chunk;
        }
        EXPECT_EQ(joined, c.want);
      }
    }
  }
}

TEST(RowChunkerTest, AnEmptyStreamHasNoChunk) {
  Pieces source("", 1);
  RowChunker chunker(source, 1);
  ChunkText chunk = "left over";
  Result<bool> more = chunker.Next(chunk);
  ASSERT_TRUE(more);
  EXPECT_FALSE(*more);
  EXPECT_TRUE(chunker.Done());
}

}  // namespace
}  // namespace kdv::spots
