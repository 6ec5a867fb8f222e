#include "archive/csv_rows.h"

#include <cstring>

namespace kdv::archive {

Result<bool> CsvReader::Next(std::vector<std::string_view>& fields) {
  std::string_view line;
  do {
    if (!readLine(line)) {
      if (err_) return std::unexpected(*err_);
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
          if (err_) return std::unexpected(*err_);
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
    if (err_) return false;
    line = carry_;
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

bool CsvReader::fill() {
  while (!at_end_) {
    Result<std::string_view> piece = source_.Next();
    if (!piece) {
      err_ = std::move(piece.error());
      at_end_ = true;
    } else if (piece->empty()) {
      at_end_ = true;
    } else {
      piece_ = *piece;
      return true;
    }
  }
  return false;
}

Result<std::string_view> StreamSource::Next() {
  in_.read(buf_.get(), kSize);
  auto n = static_cast<size_t>(in_.gcount());
  if (n == 0 && in_.bad()) return Fail("read error");
  return std::string_view(buf_.get(), n);
}

}  // namespace kdv::archive
