#include "spots/csv_rows.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace kdv::spots {

Result<bool> CsvReader::Next(std::vector<std::string_view>& fields) {
  if (plainRow(fields)) return true;
  std::string_view line;
  do {
    if (!readLine(line)) {
      if (const std::optional<Error>& failure = pieces_.Failure()) return std::unexpected(*failure);
      return false;
    }
  } while (line.empty());
  if (std::memchr(line.data(), '"', line.size()) != nullptr) return quotedRow(line, fields);
  // The common row has no quote: its fields are views into the line.
  fields.clear();
  const char* at = line.data();
  const char* end = at + line.size();
  for (;;) {
    auto* comma = static_cast<const char*>(std::memchr(at, ',', static_cast<size_t>(end - at)));
    if (comma == nullptr) {
      fields.emplace_back(at, static_cast<size_t>(end - at));
      return true;
    }
    fields.emplace_back(at, static_cast<size_t>(comma - at));
    at = comma + 1;
  }
}

// The common row, whole within the current piece and without quotes, split in
// one pass over its bytes, 16 at a time: the line end and the commas are found
// together. False, having consumed nothing, for any other row (an empty line,
// a quote, a row that runs into the next piece): the general path reads it.
bool CsvReader::plainRow(std::vector<std::string_view>& fields) {
  const char* p = piece_.data();
  const size_t n = piece_.size();
  const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"'), lf = _mm_set1_epi8('\n');
  fields.clear();
  size_t start = 0;
  for (size_t at = 0; at < n; at += 16) {
    __m128i v;
    uint32_t valid = 0xffff;
    if (at + 16 <= n) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    } else {
      alignas(16) char tail[16] = {};
      std::memcpy(tail, p + at, n - at);
      v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
      valid = (1u << (n - at)) - 1;
    }
    uint32_t commas = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma))) & valid;
    const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, lf));
    const uint32_t stops = static_cast<uint32_t>(_mm_movemask_epi8(stop)) & valid;
    const uint32_t first = stops & (~stops + 1);
    if (first != 0) {
      if (p[at + static_cast<size_t>(__builtin_ctz(first))] == '"') return false;
      commas &= first - 1;
    }
    for (; commas != 0; commas &= commas - 1) {
      size_t end = at + static_cast<size_t>(__builtin_ctz(commas));
      fields.emplace_back(p + start, end - start);
      start = end + 1;
    }
    if (first == 0) continue;
    const size_t end = at + static_cast<size_t>(__builtin_ctz(first));
    const size_t line_end = end > 0 && p[end - 1] == '\r' ? end - 1 : end;
    if (line_end == 0) return false;
    fields.emplace_back(p + start, line_end - start);
    piece_.remove_prefix(end + 1);
    line_ended_ = true;
    return true;
  }
  return false;
}

// A field that starts with a quote runs to the next quote that is followed by
// a comma or the line's end; a doubled quote is one quote, any other quote is
// kept, and a line end inside is part of the field. The end of the stream
// closes an open field.
Result<bool> CsvReader::quotedRow(std::string_view rest, std::vector<std::string_view>& fields) {
  record_.clear();
  ends_.clear();
  for (bool more = true; more;) {
    more = false;
    if (rest.empty() || rest.front() != '"') {
      size_t comma = rest.find(',');
      record_.append(rest.substr(0, comma));
      if (comma != std::string_view::npos) {
        rest.remove_prefix(comma + 1);
        more = true;
      }
      ends_.push_back(record_.size());
      continue;
    }
    rest.remove_prefix(1);
    for (;;) {
      size_t quote = rest.find('"');
      if (quote == std::string_view::npos) {
        record_.append(rest);
        if (line_ended_) record_ += '\n';
        if (!readLine(rest)) {
          if (const std::optional<Error>& failure = pieces_.Failure())
            return std::unexpected(*failure);
          break;
        }
        continue;
      }
      record_.append(rest.substr(0, quote));
      rest.remove_prefix(quote + 1);
      if (rest.empty()) break;
      if (rest.front() == ',') {
        rest.remove_prefix(1);
        more = true;
        break;
      }
      record_ += '"';
      if (rest.front() == '"') rest.remove_prefix(1);
    }
    ends_.push_back(record_.size());
  }
  fields.clear();
  size_t start = 0;
  for (size_t end : ends_) {
    fields.emplace_back(record_.data() + start, end - start);
    start = end;
  }
  return true;
}

// The next line without its LF or CR LF; false at the end of the stream or on
// an error (a line cut short by an error is dropped).
bool CsvReader::readLine(std::string_view& line) {
  if (piece_.empty() && !fill()) return false;
  auto* lf = static_cast<const char*>(std::memchr(piece_.data(), '\n', piece_.size()));
  if (lf != nullptr) {
    line = piece_.substr(0, static_cast<size_t>(lf - piece_.data()));
    piece_.remove_prefix(line.size() + 1);
    line_ended_ = true;
  } else {
    carry_.assign(piece_);
    piece_ = {};
    line_ended_ = false;
    while (fill()) {
      lf = static_cast<const char*>(std::memchr(piece_.data(), '\n', piece_.size()));
      if (lf == nullptr) {
        carry_.append(piece_);
        piece_ = {};
        continue;
      }
      size_t n = static_cast<size_t>(lf - piece_.data());
      carry_.append(piece_.substr(0, n));
      piece_.remove_prefix(n + 1);
      line_ended_ = true;
      break;
    }
    if (pieces_.Failure()) return false;
    line = carry_;
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

bool CsvReader::fill() {
  std::optional<std::string_view> piece = pieces_.Next();
  if (!piece) return false;
  piece_ = *piece;
  return true;
}

}  // namespace kdv::spots
