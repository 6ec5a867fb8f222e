// Full Unicode upper-casing of UTF-8 text, character for character as Python's
// str.upper() does it (so ß becomes SS and the ligature ﬁ becomes FI).
#pragma once

#include <string>
#include <string_view>

namespace kdv::calls {

// `text` upper-cased; bytes that are not valid UTF-8 are kept as they are.
std::string Upper(std::string_view text);

}  // namespace kdv::calls
