#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "archive/cache_fixture.h"
#include "spots/csv.h"
#include "spots/parse.h"
#include "spots/piece_source.h"
#include "spots/spot_text.h"
#include "support/zip_writer.h"

namespace kdv::archive {
namespace {

using namespace kdv::spots;  // the spots a day reads into

using testing::HttpResponse;

// A day of `rows` spots, several MiB once inflated: two modes, varied calls.
std::string dayCsv(int rows) {
  std::string out =
      "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\n";
  char line[160];
  for (int i = 0; i < rows; ++i) {
    int second = static_cast<int>(int64_t{i} * 86400 / rows);
    std::snprintf(line, sizeof line,
                  "SK%d-#,SK,EU,%d.%d,20m,DX%dAB,DX,NA,CQ,%d,2025-03-01 %02d:%02d:%02d,%d,%s\n",
                  i % 37, 14000 + i % 70, i % 10, i % 997, i % 40, second / 3600, second / 60 % 60,
                  second % 60, 15 + i % 30, i % 9 == 0 ? "RTTY" : "CW");
    out += line;
  }
  return out;
}

using ReadDayTest = CacheTest;

TEST_F(ReadDayTest, ReadsTheFirstCsvEntry) {
  const std::string first = "callsign,freq,date,tx_mode\nK1AB,14025,2025-03-01 10:00:00,CW\n";
  const std::string second = "callsign,freq,date,tx_mode\nW9ZZ,7025,2025-03-01 11:00:00,CW\n";
  server_.Serve(day_path_, HttpResponse{200,
                                        {},
                                        testing::ZipBytes({{"readme.txt", "not spots"},
                                                           {"csv/20250301.csv", first},
                                                           {"other.csv", second}}),
                                        {},
                                        {}});
  Result<SpotList> spots = ReadDay(day_, {"CW", {}, {}});
  ASSERT_TRUE(spots) << spots.error().Message;
  ASSERT_EQ(spots->size(), 1u);
  EXPECT_EQ((*spots)[0]->Spotter, "K1AB");
}

// Many pieces of inflated bytes, deflated (inflated here) or stored (read
// through libzip), cut into many chunks: the spots of one sequential read of
// the CSV text.
TEST_F(ReadDayTest, ReadsLargeEntriesLikeTheirText) {
  const std::string csv = dayCsv(60000);
  const Time since = FromCivil(2025, 3, 1, 6);
  const Filter filter{"CW", since, since + std::chrono::hours(12)};
  Pieces whole(csv, csv.size());
  Parsed direct = ParseInChunks(whole, filter, {csv.size() + 1, 1});
  ASSERT_FALSE(direct.Err);
  ASSERT_GT(direct.Spots.size(), 20000u);
  std::istringstream in(csv);
  EXPECT_EQ(DescribeAll(Parse(in, filter).Spots), DescribeAll(direct.Spots));
  for (zip_int32_t method : {ZIP_CM_DEFLATE, ZIP_CM_STORE}) {
    SCOPED_TRACE(method);
    std::filesystem::create_directories(Folder());
    ASSERT_TRUE(testing::WriteZip(Folder() / "20250301.zip", {{"20250301.csv", csv}}, method));
    Result<SpotList> spots = ReadDay(day_, filter);
    ASSERT_TRUE(spots) << spots.error().Message;
    EXPECT_EQ(DescribeAll(*spots), DescribeAll(direct.Spots));
  }
}

TEST_F(ReadDayTest, DamagedEntryDataIsAnError) {
  const std::string csv = dayCsv(20000);
  for (zip_int32_t method : {ZIP_CM_DEFLATE, ZIP_CM_STORE}) {
    SCOPED_TRACE(method);
    std::string zip = testing::ZipBytes({{"20250301.csv", csv}}, method);
    // The entry's data begins after the 30-byte local header and the name.
    for (size_t at = 30 + 12 + 1000; at < 30 + 12 + 1100; ++at)
      zip[at] = static_cast<char>(zip[at] ^ 0x5a);
    dir_.Write("cache/20250301.zip", zip);
    const std::string path = (Folder() / "20250301.zip").string();
    Result<SpotList> spots = ReadDay(day_, {});
    ASSERT_FALSE(spots);
    EXPECT_TRUE(spots.error().Message.starts_with(path + ": ")) << spots.error().Message;
  }
}

// Adds `delta` to the 32-bit little-endian number at `at`.
void addTo(std::string& bytes, size_t at, uint32_t delta) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  v += delta;
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// A deflated entry whose directory disagrees with its data: the local header
// and the central directory are changed alike.
TEST_F(ReadDayTest, AnEntryUnlikeItsDirectoryIsAnError) {
  struct Case {
    std::string name;
    size_t local_at, central_at;  // offsets within the local header and the central record
    uint32_t delta;
    std::string want;  // after the path and ": "
  };
  const Case cases[] = {
      {"CRC", 14, 16, 1, "CRC error"},
      {"inflated size", 22, 24, 1, "CRC error"},
      {"deflated size cut short", 18, 20, static_cast<uint32_t>(-1000), "the CSV entry ends early"},
      // Inflating stops at the declared size: a bomb never runs on.
      {"inflated size too small", 22, 24, static_cast<uint32_t>(-100000), "CRC error"},
  };
  const std::string csv = dayCsv(20000);
  const std::string path = (Folder() / "20250301.zip").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string zip = testing::ZipBytes({{"20250301.csv", csv}});
    size_t local = zip.find("PK\x03\x04"), central = zip.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    addTo(zip, local + c.local_at, c.delta);
    addTo(zip, central + c.central_at, c.delta);
    dir_.Write("cache/20250301.zip", zip);
    Result<SpotList> spots = ReadDay(day_, {});
    ASSERT_FALSE(spots);
    EXPECT_EQ(spots.error().Message, path + ": " + c.want);
  }
}

// A long run of line feeds deflates to very little, and the inflater still
// holds the last of it when the entry's input is used up: it reads like the
// stored text.
TEST_F(ReadDayTest, AnEntryEndingInManyBlankLinesReadsWhole) {
  const std::string csv = "callsign,freq,date,tx_mode\nK1AB,14025,2025-03-01 10:00:00,CW\n" +
                          std::string(15 << 20, '\n');
  for (zip_int32_t method : {ZIP_CM_DEFLATE, ZIP_CM_STORE}) {
    SCOPED_TRACE(method);
    std::filesystem::create_directories(Folder());
    ASSERT_TRUE(testing::WriteZip(Folder() / "20250301.zip", {{"20250301.csv", csv}}, method));
    Result<SpotList> spots = ReadDay(day_, {"CW", {}, {}});
    ASSERT_TRUE(spots) << spots.error().Message;
    ASSERT_EQ(spots->size(), 1u);
    EXPECT_EQ((*spots)[0]->Spotter, "K1AB");
  }
}

TEST_F(ReadDayTest, AnEmptyEntryHasNoSpots) {
  for (zip_int32_t method : {ZIP_CM_DEFLATE, ZIP_CM_STORE}) {
    SCOPED_TRACE(method);
    std::filesystem::create_directories(Folder());
    ASSERT_TRUE(testing::WriteZip(Folder() / "20250301.zip", {{"20250301.csv", ""}}, method));
    Result<SpotList> spots = ReadDay(day_, {});
    ASSERT_TRUE(spots) << spots.error().Message;
    EXPECT_TRUE(spots->empty());
  }
}

TEST_F(ReadDayTest, ErrorsOfTheDayFile) {
  struct Case {
    std::string name;
    HttpResponse response;
    std::string want;
  };
  const Case cases[] = {
      {"no CSV entry",
       {200, {}, testing::ZipBytes({{"20250301.txt", "spots"}}), {}, {}},
       "Kestrel archive for 2025-03-01 holds no CSV"},
      {"an empty zip",
       {200, {}, std::string("PK\x05\x06") + std::string(18, '\0'), {}, {}},
       "Kestrel archive for 2025-03-01 holds no CSV"},
      {"not published", {404, {}, "", {}, {}}, "HTTP Error 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Folder());
    server_.Serve(day_path_, c.response);
    Result<SpotList> spots = ReadDay(day_, {});
    ASSERT_FALSE(spots);
    EXPECT_EQ(spots.error().Message, c.want);
  }
}

}  // namespace
}  // namespace kdv::archive
