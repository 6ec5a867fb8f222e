// The release notes the program carries (CHANGELOG.md, built in), and the
// part of them that belongs to one release series, for the Help page.
#pragma once

#include <string>
#include <string_view>

namespace kdv::changelog {

// The whole notes text: a title line, then one "## vX.Y.Z (YYYY-MM-DD)"
// section per release, newest first.
std::string_view Text();

// Markdown of the sections of `version`'s release series (X.Y), under the
// heading "## Changes in vX.Y", each release one level down. A version that
// the notes don't list shows the newest series in them. Empty when the notes
// hold no release section. `version` is a release such as 0.3.15; anything from
// "-preview" on is ignored.
std::string Notes(std::string_view version, std::string_view notes);

// Notes(version, Text()).
std::string Notes(std::string_view version);

}  // namespace kdv::changelog
