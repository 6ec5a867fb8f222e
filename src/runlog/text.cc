/*
 * Turns raw log bytes into valid UTF-8 with LF line ends, copying only when something must change.
 * Line ends are settled first and the UTF-8 check runs on the result; a first scan decides whether
 * the text is valid, and a second rewrites it only when it is not. The returned view points into
 * the caller's bytes or into `storage`, so both must outlive it.
 */
#include "runlog/text.h"

#include <cstdint>
#include <cstring>

#include "pyfmt/utf8.h"

namespace kdv::runlog {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the leading run of ASCII bytes: eight at a time.
size_t asciiPrefix(std::string_view s) {
  size_t at = 0;
  for (; at + 8 <= s.size(); at += 8) {
    // The mask tests the top bit of all eight bytes at once; memcpy allows any alignment. With ten
    // ASCII bytes before 0xC3, the first word passes and the byte loop goes from 8 to 10.
    uint64_t word;
    std::memcpy(&word, s.data() + at, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (at < s.size() && static_cast<unsigned char>(s[at]) < 0x80) ++at;
  return at;
}

// Appends s[from, to) to `out` with invalid sequences replaced.
void appendValid(std::string_view s, std::string& out) {
  for (size_t at = 0; at < s.size();) {
    const size_t plain = asciiPrefix(s.substr(at));
    out.append(s.substr(at, plain));
    at += plain;
    if (at == s.size()) break;
    const pyfmt::Rune r = pyfmt::DecodeRune(s, at);
    if (r.Valid) {
      out.append(s.substr(at, static_cast<size_t>(r.Len)));
    } else {
      out.append(kReplacement);
    }
    at += static_cast<size_t>(r.Len);
  }
}

bool valid(std::string_view s) {
  for (size_t at = 0; at < s.size();) {
    at += asciiPrefix(s.substr(at));
    if (at == s.size()) return true;
    const pyfmt::Rune r = pyfmt::DecodeRune(s, at);
    if (!r.Valid) return false;
    at += static_cast<size_t>(r.Len);
  }
  return true;
}

}  // namespace

std::string_view ValidUTF8(std::string_view bytes, std::string& storage) {
  if (valid(bytes)) return bytes;
  storage.clear();
  storage.reserve(bytes.size() + bytes.size() / 4);
  appendValid(bytes, storage);
  return storage;
}

std::string_view CleanLines(std::string_view bytes, std::string& storage) {
  if (std::memchr(bytes.data(), '\r', bytes.size()) == nullptr) return ValidUTF8(bytes, storage);
  std::string lf;
  lf.reserve(bytes.size());
  // "a\r\nb\rc" becomes "a\nb\nc": the LF after a CR is skipped, so the pair gives one line end.
  for (size_t at = 0; at < bytes.size();) {
    const void* cr = std::memchr(bytes.data() + at, '\r', bytes.size() - at);
    const size_t end = cr == nullptr
                           ? bytes.size()
                           : static_cast<size_t>(static_cast<const char*>(cr) - bytes.data());
    lf.append(bytes.substr(at, end - at));
    if (end == bytes.size()) break;
    lf += '\n';
    at = end + 1;
    if (at < bytes.size() && bytes[at] == '\n') ++at;
  }
  std::string_view checked = ValidUTF8(lf, storage);
  // The check returned `lf` itself, which dies with this call, so its text moves into `storage`
  // before a view of it leaves.
  if (checked.data() == lf.data()) {
    storage = std::move(lf);
    return storage;
  }
  return checked;
}

}  // namespace kdv::runlog
