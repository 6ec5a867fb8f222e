/*
 * Checks how release notes are cut down to one series, the versions that share all but the last
 * number, and that the notes built into the program suit this. The first test feeds Notes small
 * texts with known results; the second walks the carried text heading by heading and then asks
 * Notes for the release being built.
 */
#include "changelog/changelog.h"

#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "paths/paths.h"

namespace kdv::changelog {
namespace {

// Two series, 0.3 and 0.2, separated by a level-two heading that names no release, so the item
// under it must show up in neither result.
constexpr std::string_view kNotes =
    "# Release notes\n"
    "\n"
    "## v0.3.15 (2026-11-28)\n"
    "\n"
    "### Fixes\n"
    "- a\n"
    "\n"
    "## v0.3.14 (2026-11-01)\n"
    "- b\n"
    "## Contributors\n"
    "- not a release\n"
    "\n"
    "## v0.2.9 (2026-10-01)\n"
    "\n"
    "### Old\n"
    "- c\n";

// Headings move one level down to make room for the series title, and a blank line follows each
// release heading even where the notes have none, as under v0.3.14.
constexpr std::string_view kSeries03 =
    "## Changes in v0.3\n"
    "\n"
    "### v0.3.15 (2026-11-28)\n"
    "\n"
    "#### Fixes\n"
    "- a\n"
    "\n"
    "### v0.3.14\n"
    "\n"
    "- b\n";

TEST(NotesTest, ShowsTheSeriesOfTheVersion) {
  struct Case {
    std::string version;
    std::string_view notes;
    std::string want;
  };
  const Case cases[] = {
      {"0.3.15", kNotes, std::string(kSeries03)},
      {"0.3.14", kNotes, std::string(kSeries03)},
      {"0.3.15-preview2", kNotes, std::string(kSeries03)},
      // Not in the notes: the newest series.
      {"9.9.9", kNotes, std::string(kSeries03)},
      {"0.3.16", kNotes, std::string(kSeries03)},
      {"0.2.9", kNotes, "## Changes in v0.2\n\n### v0.2.9 (2026-10-01)\n\n#### Old\n- c\n"},
      {"0.1.0", "# Notes\n\n## v0.1.0 (2026-12-15)\n",
       "## Changes in v0.1\n\n### v0.1.0 (2026-12-15)\n\n\n"},
      {"1.0", "## v1 (2026-01-01)\n- one piece\n",
       "## Changes in v1\n\n### v1 (2026-01-01)\n\n- one piece\n"},
      {"0.3.15", "# Notes\n\nNothing released yet.\n## Later\n", ""},
      {"0.3.15", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " of " + std::string(c.notes));
    EXPECT_EQ(Notes(c.version, c.notes), c.want);
  }
}

// The notes the program carries keep the form the Help page parses, and list
// the release being built as their newest section.
TEST(NotesTest, CarriedNotesListThisRelease) {
  const std::string text(Text());
  ASSERT_TRUE(text.starts_with("# ")) << text;
  const std::regex heading(R"(## v\d+\.\d+\.\d+ \(\d{4}-\d{2}-\d{2}\))");
  std::istringstream lines(text);
  std::string line;
  std::string newest;
  while (std::getline(lines, line)) {
    if (line.starts_with("## ")) {
      EXPECT_TRUE(std::regex_match(line, heading)) << line;
      // The first heading counts as the newest, so a release section added further down fails the
      // check after the loop.
      if (newest.empty()) {
        newest = line;
      }
    }
  }
  const std::string release = paths::Parts(paths::Version).first;
  EXPECT_TRUE(newest.starts_with("## v" + release + " (")) << newest;

  const std::string notes = Notes(release);
  // Cutting at the last dot turns 0.3.15 into 0.3.
  const std::string series = release.substr(0, release.rfind('.'));
  EXPECT_TRUE(notes.starts_with("## Changes in v" + series + "\n\n### v" + release + " ("))
      << notes;
}

}  // namespace
}  // namespace kdv::changelog
