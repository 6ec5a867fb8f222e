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

}  // namespace kdv
