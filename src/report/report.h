// The report record of a test: its parts, its Markdown text and its two files
// (stem.md and stem.json). The JSON file is the report's lasting form; the
// Markdown is the same report as plain text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kdv::report {

// One check line, in a named group. `Found` and `Note` may hold inline Markdown.
struct Check {
  std::string ID;
  std::string Name;
  std::string Status;
  std::string Found;
  std::string Note;
  std::string Group;
};

// One section: a title and a Markdown body. Its JSON form is [title, body].
struct Section {
  std::string Title;
  std::string Body;
};

// One headline figure (a box at the top of the page). An empty `Hint` is left
// out of the JSON.
struct Figure {
  std::string Label;
  std::string Value;
  std::string Sub;
  std::string Tone;
  std::string Hint;
};

// One summary line under the figures. An empty `Goto` and a false `Strong` are
// left out of the JSON; neither shows in the Markdown.
struct Line {
  std::string Label;
  std::string Status;
  std::string Text;
  std::string Goto;
  bool Strong = false;
};

// The two files a report was written to, and the write's error, if any (the
// paths are set also when the write failed).
struct Files {
  std::string Markdown;
  std::string JSON;
  std::optional<Error> Err;
};

// A test's report. Fields are in the order of the JSON keys; lists start empty.
struct Report {
  std::string Title;
  std::string Subject;
  std::string When;    // YYYYMMDDTHHMMSSZ
  std::string Window;  // the window in words and " UTC"; may be empty
  std::vector<std::string> Sources;
  std::vector<report::Check> Checks;
  std::vector<report::Section> Sections;
  std::string Verdict;
  std::string Headline;
  std::string Reason;
  std::vector<Figure> Figures;
  std::vector<report::Line> Lines;
  // The test's machine-readable result as JSON text, written re-indented with
  // its keys, strings and numbers as they are.
  std::string Data = "{}";
  std::string Version;
  // Called by Add with each check added; not written.
  std::function<void(const report::Check&)> OnCheck;

  // Appends a check, calls OnCheck with it when set, and returns a copy.
  report::Check Add(std::string id, std::string name, std::string status, std::string found,
                    std::string note, std::string group);
  // Appends a section; sections keep their order, equal titles included.
  void Section(std::string title, std::string body);

  // The report as Markdown, ending in exactly one newline.
  std::string Markdown() const;
  // The record as JSON, indented one blank per level. Fails when Data is not
  // valid JSON.
  [[nodiscard]] Result<std::string> JSON() const;
  // Writes stem.md, then stem.json, each whole through paths::WriteNewFile. A
  // report file is never replaced: when either name is taken the pair goes
  // under stem-2, then stem-3 and so on, and Files names the pair written. A
  // failed Markdown write leaves both files unwritten.
  [[nodiscard]] Files Write(const std::string& stem) const;

 private:
  // JSON() without the check of Data.
  std::string layout() const;
};

// A report with those three fields, empty lists, Data {} and the program's release.
Report New(std::string title, std::string subject, std::string when);

// Reads a report file's JSON. Missing keys read as empty; a section that is
// not an array of two strings, or a field of the wrong type, fails the read.
// Data keeps the value, not necessarily the spelling of its numbers.
[[nodiscard]] Result<Report> Parse(std::string_view json);

// A When stamp in words: 20261020T132943Z gives "20 Oct 2026, 13:29 UTC".
// Any other text is returned unchanged.
std::string PrettyWhen(std::string_view stamp);

// `text` safe inside a Markdown table cell: "|" escaped, newlines as blanks,
// then Shown (other controls escaped, stray bytes replaced).
std::string cell(std::string_view text);

// A value from outside (a call, a band, a version field) safe inside the
// Markdown of a section: Shown, so it opens no new line, and "`" and "<"
// written as \x60 and \x3c, so it opens no code span or HTML tag. Text
// without those characters comes back as it is.
std::string Inline(std::string_view text);

// A spotter ID safe in a file name: upper case, "/" as "_" (k1abc/5: K1ABC_5);
// controls are shown escaped and stray bytes replaced (common/quote.h), and
// the backslashes that brings become "_" too.
std::string Safe(std::string_view spotter);

// The file name, without extension, of a quality report:
// "quality-" Safe(spotter) "-" window key "-" when, the window key made safe
// as Safe makes a spotter ID, without the upper case.
std::string FileName(std::string_view spotter, std::string_view window_key, std::string_view when);

}  // namespace kdv::report
