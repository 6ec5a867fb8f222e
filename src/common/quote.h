// A value shown inside a message: in double quotes, with escapes, so that
// blanks, control characters and stray bytes stay visible.
#pragma once

#include <string>
#include <string_view>

namespace kdv {

// `text` in double quotes. Quotes and backslashes get a backslash; the
// controls with a short escape (\a \b \f \n \r \t \v) get it, other controls
// and stray bytes \xNN; C1 controls \u00NN; whole UTF-8 sequences are kept.
std::string Quoted(std::string_view text);

// Outside text (a call, a version field, a file name) as it may be written
// where a reader sees it: on the terminal, in a status line, in a report or a
// file name. Controls (newlines too) are shown escaped as by Quoted, bytes that
// are not UTF-8 become U+FFFD; no quotes are added and nothing else changes,
// so text that is valid UTF-8 without controls comes back as it is.
std::string Shown(std::string_view text);

// Shown, with newlines kept: for text of several lines (a report, a message).
std::string ShownLines(std::string_view text);

}  // namespace kdv
