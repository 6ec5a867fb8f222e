// Picks one release series out of the release notes.
#include "changelog/changelog.h"

#include <string>
#include <string_view>
#include <vector>

namespace kdv::changelog {
namespace {

constexpr std::string_view kBlanks = " \t\n\r\v\f";

struct section {
  std::string head;  // "v0.3.15 (2026-12-15)"
  std::string body;  // the lines below the heading
};

std::string_view trim(std::string_view text) {
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return {};
  }
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// The first blank-separated field ("v0.3.15" of "v0.3.15 (2026-12-15)").
std::string_view firstField(std::string_view text) {
  text = trim(text);
  return text.substr(0, text.find_first_of(kBlanks));
}

// The series X.Y of a version X.Y.Z; a text with no "." as it is.
std::string minor(std::string_view version) {
  size_t dot = version.find('.');
  if (dot == std::string_view::npos) {
    return std::string(version);
  }
  size_t second = version.find('.', dot + 1);
  return std::string(version.substr(0, second));
}

// The series of a section, from the version its heading names.
std::string seriesOf(const section& s) {
  std::string_view field = firstField(s.head);
  if (field.starts_with('v')) {
    field.remove_prefix(1);
  }
  return minor(field);
}

std::vector<section> sections(std::string_view notes) {
  constexpr std::string_view kRelease = "\n## v";
  const std::string text = "\n" + std::string(notes);
  std::vector<section> out;
  size_t at = text.find(kRelease);
  while (at != std::string::npos) {
    const size_t start = at + kRelease.size();
    const size_t next = text.find(kRelease, start);
    std::string_view piece = std::string_view(text).substr(start, next - start);
    const size_t line_end = piece.find('\n');
    std::string_view body =
        line_end == std::string_view::npos ? std::string_view() : piece.substr(line_end + 1);
    // Another level-2 heading that is not a release ends the section.
    const size_t other = body.find("\n## ");
    if (other != std::string_view::npos) {
      body = body.substr(0, other);
    }
    out.push_back({"v" + std::string(trim(piece.substr(0, line_end))), std::string(trim(body))});
    at = next;
  }
  return out;
}

}  // namespace

std::string Notes(std::string_view version, std::string_view notes) {
  const std::string_view cut = version.substr(0, version.find("-preview"));
  const std::vector<section> all = sections(notes);
  if (all.empty()) {
    return std::string();
  }
  // A release the notes list shows its own series; any other the newest one.
  std::string series = seriesOf(all.front());
  const std::string own_head = "v" + std::string(cut) + " ";
  for (const section& s : all) {
    if (s.head.starts_with(own_head)) {
      series = minor(cut);
      break;
    }
  }

  std::string out = "## Changes in v" + series + "\n";
  bool first = true;
  for (const section& s : all) {
    if (seriesOf(s) != series) {
      continue;
    }
    out += "\n### ";
    out += first ? std::string_view(s.head) : firstField(s.head);
    out += "\n\n";
    first = false;
    // Each line keeps its line end but the last; headings move one level down.
    std::string_view body = s.body;
    while (true) {
      const size_t end = body.find('\n');
      std::string_view line = body.substr(0, end);
      if (line.starts_with('#')) {
        out += '#';
      }
      out += line;
      if (end == std::string_view::npos) {
        break;
      }
      out += '\n';
      body.remove_prefix(end + 1);
    }
    out += '\n';
  }
  return out;
}

std::string Notes(std::string_view version) { return Notes(version, Text()); }

}  // namespace kdv::changelog
