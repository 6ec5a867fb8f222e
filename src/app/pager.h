// Long output on a terminal, paged as other command-line tools page it:
// through $PAGER, or `less -FRX` when PAGER is not set (output that fits on
// one screen is simply printed and stays there). Never when standard output
// is a file or a pipe.
#pragma once

#include <string_view>

namespace kdv::app {

// Writes `text` to standard output, through the pager when `page` is true and
// standard output is a terminal. Returns 0 when all of it got there, else the
// errno of the failure: EPIPE when the reader stopped reading (a pager quit
// early, a `head` that had enough). PAGER set to the empty text or "cat"
// turns paging off; a pager that cannot start leaves the text printed plainly.
int WriteOut(std::string_view text, bool page);

}  // namespace kdv::app
