// Log text as the readers see it: valid UTF-8 with LF line ends.
#pragma once

#include <string>
#include <string_view>

namespace kdv::runlog {

// `bytes` with every byte that starts no valid UTF-8 sequence replaced by
// U+FFFD. Returns `bytes` itself when it is valid, else a view of `storage`.
std::string_view ValidUTF8(std::string_view bytes, std::string& storage);

// ValidUTF8 of `bytes`, with CR LF and lone CR turned into LF.
std::string_view CleanLines(std::string_view bytes, std::string& storage);

}  // namespace kdv::runlog
