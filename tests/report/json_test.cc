/*
 * Pins the JSON side of a report: the exact text that JSON() writes, what Parse reads back or
 * refuses, and how Write puts a Markdown and a JSON file under one stem. The tests that build a
 * report start from small(), then set fields directly or through Add and Section. Failures come
 * back as values, as an error in a Result or as Err in Files. The write tests work in a TempDir
 * and compare the files on disk with what Markdown() and JSON() return in memory.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/report.h"
#include "support/temp_dir.h"

namespace kdv::report {
namespace {

using testing::ReadAll;
using testing::TempDir;

Report small() {
  Report r = New("Spot quality", "K1ABC/5", "20261020T132943Z");
  // New takes the version from the current release, so it is pinned here; otherwise the expected
  // texts would change with each release.
  r.Version = "0.3.15";
  return r;
}

TEST(ReportJSONTest, EmptyReportHasEveryKeyAndEmptyLists) {
  Result<std::string> json = small().JSON();
  ASSERT_TRUE(json) << json.error().Message;
  // Compared byte for byte: key order, one space of indent per level and no newline after the last
  // brace are all part of the format. Empty lists and the default Data stay on one line.
  EXPECT_EQ(*json,
            "{\n"
            " \"title\": \"Spot quality\",\n"
            " \"subject\": \"K1ABC/5\",\n"
            " \"when\": \"20261020T132943Z\",\n"
            " \"window\": \"\",\n"
            " \"sources\": [],\n"
            " \"checks\": [],\n"
            " \"sections\": [],\n"
            " \"verdict\": \"\",\n"
            " \"headline\": \"\",\n"
            " \"reason\": \"\",\n"
            " \"figures\": [],\n"
            " \"lines\": [],\n"
            " \"data\": {},\n"
            " \"version\": \"0.3.15\"\n"
            "}");
}

TEST(ReportJSONTest, PartsInFieldOrderWithOptionalKeys) {
  Report r = small();
  r.Sources = {"feed"};
  // All six keys of a check are written even when empty: the fifth argument, "", becomes "note":
  // "".
  r.Add("1", "n", "ok", "f", "", "g");
  // A section is written as an array of two strings, title then body, not as an object. The quotes
  // and the line break must come out escaped.
  r.Section("Title \"q\"", "line 1\nline 2");
  // "hint" is written only when it has text, so L ends at its empty "tone" while M gets a fifth
  // key.
  r.Figures = {{"L", "9", "s", "", ""}, {"M", "1", "", "warn", "h"}};
  // "goto" and "strong" are left out when empty or false, as for A; an empty "status" is still
  // written.
  r.Lines = {{"A", "", "t", "", false}, {"B", "st", "u", "Sec", true}};
  // Data is raw JSON text that the writer indents one level deeper, inside the report. Numbers
  // must keep their spelling, so 1e-7 may not turn into 0.0000001. Empty containers stay closed on
  // one line, and the comma, colon and braces inside "a,b:{c}" must not be taken for structure.
  r.Data = R"({"spotter": "K1ABC", "bands": ["20m", "40m"], "ppm": [1e-7, -3, 0.25],)"
           R"( "spot_classes": {}, "head_to_head": [], "x": "a,b:{c}"})";
  Result<std::string> json = r.JSON();
  ASSERT_TRUE(json) << json.error().Message;
  EXPECT_EQ(*json,
            "{\n"
            " \"title\": \"Spot quality\",\n"
            " \"subject\": \"K1ABC/5\",\n"
            " \"when\": \"20261020T132943Z\",\n"
            " \"window\": \"\",\n"
            " \"sources\": [\n  \"feed\"\n ],\n"
            " \"checks\": [\n  {\n"
            "   \"id\": \"1\",\n   \"name\": \"n\",\n   \"status\": \"ok\",\n"
            "   \"found\": \"f\",\n   \"note\": \"\",\n   \"group\": \"g\"\n  }\n ],\n"
            " \"sections\": [\n  [\n   \"Title \\\"q\\\"\",\n   \"line 1\\nline 2\"\n  ]\n ],\n"
            " \"verdict\": \"\",\n"
            " \"headline\": \"\",\n"
            " \"reason\": \"\",\n"
            " \"figures\": [\n"
            "  {\n   \"label\": \"L\",\n   \"value\": \"9\",\n   \"sub\": \"s\",\n"
            "   \"tone\": \"\"\n  },\n"
            "  {\n   \"label\": \"M\",\n   \"value\": \"1\",\n   \"sub\": \"\",\n"
            "   \"tone\": \"warn\",\n   \"hint\": \"h\"\n  }\n ],\n"
            " \"lines\": [\n"
            "  {\n   \"label\": \"A\",\n   \"status\": \"\",\n   \"text\": \"t\"\n  },\n"
            "  {\n   \"label\": \"B\",\n   \"status\": \"st\",\n   \"text\": \"u\",\n"
            "   \"goto\": \"Sec\",\n   \"strong\": true\n  }\n ],\n"
            " \"data\": {\n"
            "  \"spotter\": \"K1ABC\",\n"
            "  \"bands\": [\n   \"20m\",\n   \"40m\"\n  ],\n"
            "  \"ppm\": [\n   1e-7,\n   -3,\n   0.25\n  ],\n"
            "  \"spot_classes\": {},\n"
            "  \"head_to_head\": [],\n"
            "  \"x\": \"a,b:{c}\"\n"
            " },\n"
            " \"version\": \"0.3.15\"\n"
            "}");
}

TEST(ReportJSONTest, InvalidDataFails) {
  Report r = small();
  // Assigning Data checks nothing; the object cut off after its key is noticed only when JSON()
  // runs.
  r.Data = "{\"a\": ";
  Result<std::string> json = r.JSON();
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().Message, "report data is not valid JSON");
}

TEST(ReportParseTest, ReadsBackWhatWasWritten) {
  Report r = small();
  r.Window = "2026-10-19 UTC";
  r.Sources = {"a", "b"};
  // The bar would be escaped in a Markdown table cell, but JSON has to carry it unchanged.
  r.Add("1", "n", "ok", "f|x", "note", "g");
  r.Section("Title", "body\n\nmore");
  // A section with neither title nor body still counts, so two sections must come back.
  r.Section("", "");
  // Headline has no check of its own below; the comparison of the two JSON texts at the end covers
  // it.
  r.Verdict = r.Headline = "H";
  r.Reason = "R";
  r.Figures = {{"L", "9", "s", "t", "h"}};
  // B is written without "goto" and "strong", so it shows that a missing flag reads as false.
  r.Lines = {{"A", "s", "t", "G", true}, {"B", "", "u", "", false}};
  r.Data = R"({"spotter": "K1ABC", "n": [1, 2.5]})";
  Result<std::string> json = r.JSON();
  ASSERT_TRUE(json);
  Result<Report> back = Parse(*json);
  ASSERT_TRUE(back) << back.error().Message;
  EXPECT_EQ(back->Title, r.Title);
  EXPECT_EQ(back->Subject, r.Subject);
  EXPECT_EQ(back->When, r.When);
  EXPECT_EQ(back->Window, r.Window);
  EXPECT_EQ(back->Sources, r.Sources);
  ASSERT_EQ(back->Checks.size(), 1u);
  EXPECT_EQ(back->Checks[0].Found, "f|x");
  EXPECT_EQ(back->Checks[0].Group, "g");
  ASSERT_EQ(back->Sections.size(), 2u);
  EXPECT_EQ(back->Sections[0].Title, "Title");
  EXPECT_EQ(back->Sections[0].Body, "body\n\nmore");
  EXPECT_EQ(back->Sections[1].Title, "");
  EXPECT_EQ(back->Verdict, "H");
  EXPECT_EQ(back->Reason, "R");
  ASSERT_EQ(back->Figures.size(), 1u);
  EXPECT_EQ(back->Figures[0].Hint, "h");
  ASSERT_EQ(back->Lines.size(), 2u);
  EXPECT_EQ(back->Lines[0].Goto, "G");
  EXPECT_TRUE(back->Lines[0].Strong);
  EXPECT_FALSE(back->Lines[1].Strong);
  // Parse keeps Data in compact form, without the spaces after colons and commas, so it equals
  // r.Data in content but not in text.
  EXPECT_EQ(back->Data, R"({"spotter":"K1ABC","n":[1,2.5]})");
  EXPECT_EQ(back->Version, "0.3.15");
  // Written again, the record gives the same file.
  Result<std::string> again = back->JSON();
  ASSERT_TRUE(again);
  // The writer lays Data out afresh, so the compact form does not show in the second text.
  EXPECT_EQ(*again, *json);
}

TEST(ReportParseTest, RefusesMalformedRecords) {
  struct Case {
    std::string json, want;
  };
  // Each record holds one fault, so the expected message does not depend on the order in which
  // Parse checks things. The four section cases, an object, one string, three strings and a number
  // in second place, share one message.
  const Case cases[] = {
      {"{", "report JSON: not valid JSON"},
      {"[]", "report JSON: not an object"},
      {R"({"sections": [{"title": "a", "body": "b"}]})",
       "report JSON: a section is not an array of two strings"},
      {R"({"sections": [["a"]]})", "report JSON: a section is not an array of two strings"},
      {R"({"sections": [["a", "b", "c"]]})",
       "report JSON: a section is not an array of two strings"},
      {R"({"sections": [["a", 1]]})", "report JSON: a section is not an array of two strings"},
      {R"({"title": 5})", "report JSON: \"title\" is not a string"},
      {R"({"lines": {}})", "report JSON: \"lines\" is not a list"},
      {R"({"lines": [{"strong": "yes"}]})", "report JSON: \"strong\" is not a flag"},
      {R"({"checks": [3]})", "report JSON: a check is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<Report> r = Parse(c.json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message, c.want);
  }
}

TEST(ReportParseTest, MissingKeysReadAsEmpty) {
  Result<Report> r = Parse(R"({"title": "Spot quality", "sections": [["a", "b"]]})");
  ASSERT_TRUE(r) << r.error().Message;
  EXPECT_EQ(r->Title, "Spot quality");
  EXPECT_EQ(r->Subject, "");
  EXPECT_EQ(r->Sections.size(), 1u);
  EXPECT_TRUE(r->Lines.empty());
  // A missing "data" reads as an empty object, the same default that New gives, and not as an
  // empty string.
  EXPECT_EQ(r->Data, "{}");
}

TEST(ReportWriteTest, WritesBothFilesBesideEachOther) {
  TempDir dir;
  Report r = small();
  r.Section("S", "body");
  // Nothing here creates "sub", so Write has to make the folder. FileName turns the slash of the
  // subject into "_", which keeps it from adding another folder level.
  std::string stem = (dir / "sub" / FileName("k1abc/5", "last1d", r.When)).string();
  Files files = r.Write(stem);
  ASSERT_FALSE(files.Err) << files.Err->Message;
  EXPECT_EQ(files.Markdown, stem + ".md");
  EXPECT_EQ(files.JSON, stem + ".json");
  EXPECT_EQ(std::filesystem::path(files.JSON).filename(),
            "quality-K1ABC_5-last1d-20261020T132943Z.json");
  EXPECT_EQ(ReadAll(files.Markdown), r.Markdown());
  EXPECT_EQ(ReadAll(files.JSON), *r.JSON());
}

TEST(ReportWriteTest, AReportFileIsNeverReplaced) {
  TempDir dir;
  const std::string stem = (dir / "quality-N0DE-1-20260303-20260304T101500Z").string();
  // Reports of one name in one second, and a stray JSON file holding the
  // third name: each write takes the next free pair and names it.
  dir.Write("quality-N0DE-1-20260303-20260304T101500Z-3.json", "stray");
  std::vector<std::string> written;
  // The first report takes the stem itself and the second "-2". For the third, "-3.md" is free but
  // "-3.json" is taken, so the whole pair moves on to "-4".
  for (const char* subject : {"first", "second", "third"}) {
    Report r = small();
    // Different subjects give different contents, so a Write that named an earlier file instead of
    // its own would fail the comparisons below.
    r.Subject = subject;
    Files files = r.Write(stem);
    ASSERT_FALSE(files.Err) << files.Err->Message;
    EXPECT_EQ(ReadAll(files.Markdown), r.Markdown());
    EXPECT_EQ(ReadAll(files.JSON), *r.JSON());
    written.push_back(files.Markdown);
  }
  EXPECT_EQ(written, (std::vector<std::string>{stem + ".md", stem + "-2.md", stem + "-4.md"}));
  EXPECT_EQ(ReadAll(stem + "-3.json"), "stray");
  // A pair is taken whole or not at all: the rejected number must leave no Markdown file behind.
  EXPECT_FALSE(std::filesystem::exists(stem + "-3.md"));
}

TEST(ReportWriteTest, FailedMarkdownWriteWritesNoJSON) {
  TempDir dir;
  // A file where the folder should be: neither file can be written.
  dir.Write("blocked", "x");
  // "blocked" is a regular file, so no folder of that name can be made and the Markdown write
  // fails first.
  std::string stem = (dir / "blocked" / "report").string();
  Files files = small().Write(stem);
  ASSERT_TRUE(files.Err);
  EXPECT_FALSE(files.Err->Message.empty());
  // Both paths are filled in even on failure, so a path in Files is no proof that the file exists;
  // Err has to be checked.
  EXPECT_EQ(files.Markdown, stem + ".md");
  EXPECT_EQ(files.JSON, stem + ".json");
  EXPECT_FALSE(std::filesystem::exists(files.JSON));
}

TEST(ReportWriteTest, FailedJSONKeepsTheMarkdown) {
  TempDir dir;
  Report r = small();
  // Bad Data stops only the JSON half, since Markdown() does not fail on it. Err can therefore be
  // set while a complete Markdown file is on disk.
  r.Data = "not json";
  std::string stem = (dir / "report").string();
  Files files = r.Write(stem);
  ASSERT_TRUE(files.Err);
  EXPECT_EQ(files.Err->Message, "report data is not valid JSON");
  EXPECT_EQ(ReadAll(files.Markdown), r.Markdown());
  EXPECT_FALSE(std::filesystem::exists(files.JSON));
}

}  // namespace
}  // namespace kdv::report
