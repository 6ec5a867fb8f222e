#include "spots/row_chunks.h"

#include <cstring>

namespace kdv::spots {
namespace {

constexpr size_t kNone = std::string_view::npos;

size_t find(std::string_view text, char c, size_t from, size_t to) {
  const void* at = std::memchr(text.data() + from, c, to - from);
  return at == nullptr ? kNone : static_cast<size_t>(static_cast<const char*>(at) - text.data());
}

// Where the line that ends with the line feed at `lf` ends without its CR.
size_t lineEnd(std::string_view text, size_t start, size_t lf) {
  return lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
}

// The end (past its line feed) of the row that starts at `start` and whose
// first line ends at `lf`, or kNone when the row runs past the text. Follows
// CsvReader's quoted fields: a field that starts with a quote runs to a quote
// followed by a comma or the line's end, across line ends; a doubled quote or
// a quote followed by anything else stays inside.
size_t rowEnd(std::string_view text, size_t start, size_t lf) {
  if (find(text, '"', start, lf) == kNone) return lf + 1;
  size_t end = lineEnd(text, start, lf);
  size_t at = start;
  for (;;) {
    if (at == end || text[at] != '"') {
      size_t comma = find(text, ',', at, end);
      if (comma == kNone) return lf + 1;
      at = comma + 1;
      continue;
    }
    ++at;
    for (;;) {
      size_t quote = find(text, '"', at, end);
      if (quote == kNone) {
        start = lf + 1;
        lf = find(text, '\n', start, text.size());
        if (lf == kNone) return kNone;
        end = lineEnd(text, start, lf);
        at = start;
        continue;
      }
      at = quote + 1;
      if (at == end) return lf + 1;
      if (text[at] == ',') {
        ++at;
        break;
      }
      if (text[at] == '"') ++at;
    }
  }
}

}  // namespace

size_t WholeRows(std::string_view text) {
  // Rows before the first quote end at their line feeds; the archive has no
  // quotes at all, so this is nearly always the whole answer.
  const size_t quote = find(text, '"', 0, text.size());
  const void* lf = ::memrchr(text.data(), '\n', quote == kNone ? text.size() : quote);
  size_t whole =
      lf == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1;
  if (quote == kNone) return whole;
  for (size_t at = whole;;) {
    size_t first_lf = find(text, '\n', at, text.size());
    if (first_lf == kNone) return whole;
    at = rowEnd(text, at, first_lf);
    if (at == kNone) return whole;
    whole = at;
  }
}

Result<bool> RowChunker::Next(ChunkText& out) {
  out.assign(carry_);
  carry_.clear();
  // A row longer than a chunk doubles the size at which the cut is tried
  // again, so that a huge quoted field is not scanned over and over.
  size_t want = chunk_bytes_;
  while (!pieces_.Ended()) {
    if (out.size() >= want) {
      size_t whole = WholeRows(out);
      if (whole > 0) {
        carry_.assign(std::string_view(out).substr(whole));
        out.resize(whole);
        return true;
      }
      if (out.size() >= max_row_) {
        // All of `out` is one row: it goes, and reading starts again after
        // the last line feed it holds, or after the next one to come.
        const void* lf = ::memrchr(out.data(), '\n', out.size());
        dropping_ = lf == nullptr;
        out.erase(0, lf == nullptr
                         ? out.size()
                         : static_cast<size_t>(static_cast<const char*>(lf) - out.data()) + 1);
        want = chunk_bytes_;
        continue;
      }
      want = 2 * out.size();
    }
    std::optional<std::string_view> piece = pieces_.Next();
    if (!piece) continue;
    if (dropping_) {
      size_t lf = find(*piece, '\n', 0, piece->size());
      if (lf != kNone) {
        dropping_ = false;
        out.append(piece->substr(lf + 1));
      }
    } else {
      out.append(*piece);
    }
  }
  if (!pieces_.Failure()) return !out.empty();
  out.resize(WholeRows(out));
  if (!out.empty()) return true;
  if (std::optional<Error> failure = pieces_.TakeFailure())
    return std::unexpected(std::move(*failure));
  return false;
}

}  // namespace kdv::spots
