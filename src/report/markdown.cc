// The report as Markdown: a list of lines joined with single newlines. Every
// text is written as Shown (a body as ShownLines): a control or a stray byte
// that came from outside can neither open a line nor reach a terminal.
#include <string>
#include <string_view>
#include <vector>

#include "common/quote.h"
#include "report/report.h"

namespace kdv::report {
namespace {

// "| a | b |" from the cells.
std::string row(const std::vector<std::string>& cells) {
  std::string out = "|";
  for (const std::string& c : cells) {
    out += ' ';
    out += c;
    out += " |";
  }
  return out;
}

// The figures as one table: labels, a rule, values in bold, then subs and
// hints only when some figure has one.
void figureTable(const std::vector<Figure>& figures, std::vector<std::string>& lines) {
  std::vector<std::string> labels, rules, values, subs, hints;
  bool any_sub = false, any_hint = false;
  for (const Figure& f : figures) {
    labels.push_back(Shown(f.Label));
    rules.push_back("---");
    values.push_back("**" + Shown(f.Value) + "**");
    subs.push_back(cell(f.Sub));
    hints.push_back(f.Hint.empty() ? "" : "**" + cell(f.Hint) + "**");
    any_sub = any_sub || !f.Sub.empty();
    any_hint = any_hint || !f.Hint.empty();
  }
  lines.push_back(row(labels));
  lines.push_back(row(rules));
  lines.push_back(row(values));
  if (any_sub) {
    lines.push_back(row(subs));
  }
  if (any_hint) {
    lines.push_back(row(hints));
  }
  lines.emplace_back();
}

void summary(const Report& r, std::vector<std::string>& lines) {
  if (!r.Figures.empty()) {
    figureTable(r.Figures, lines);
  } else {
    lines.push_back("**" + Shown(r.Headline) + "**");
    lines.emplace_back();
  }
  if (!r.Reason.empty()) {
    lines.push_back("- **Findings:** " + Shown(r.Reason));
  }
  for (const report::Line& l : r.Lines) {
    if (l.Status.empty()) {
      lines.push_back("- **" + Shown(l.Label) + ":** " + Shown(l.Text));
    } else {
      lines.push_back("- **" + Shown(l.Label) + ": " + Shown(l.Status) + ".** " + Shown(l.Text));
    }
  }
  if (!r.Reason.empty() || !r.Lines.empty()) {
    lines.emplace_back();
  }
}

// One table per group, groups in the order they first appear.
void checkTables(const std::vector<report::Check>& checks, std::vector<std::string>& lines) {
  std::vector<std::string_view> groups;
  for (const report::Check& c : checks) {
    bool seen = false;
    for (std::string_view g : groups) {
      seen = seen || g == c.Group;
    }
    if (!seen) {
      groups.push_back(c.Group);
    }
  }
  for (std::string_view group : groups) {
    if (!group.empty()) {
      lines.push_back("### " + Shown(group));
      lines.emplace_back();
    }
    lines.push_back("| ID | Check | Status | Found | Note |");
    lines.push_back("| --- | --- | --- | --- | --- |");
    for (const report::Check& c : checks) {
      if (c.Group == group) {
        lines.push_back(
            row({Shown(c.ID), Shown(c.Name), Shown(c.Status), cell(c.Found), cell(c.Note)}));
      }
    }
    lines.emplace_back();
  }
}

std::string_view trimRight(std::string_view s) {
  size_t end = s.find_last_not_of(" \t\r\n\v\f");
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

}  // namespace

std::string Report::Markdown() const {
  std::vector<std::string> lines;
  lines.push_back("# " + Shown(Title) + ": " + Shown(Subject));
  lines.emplace_back();
  lines.push_back("Run " + Shown(PrettyWhen(When)) + " with kestrel-dude-vazadevori " +
                  Shown(Version) + ".");
  lines.emplace_back();
  if (!Window.empty()) {
    lines.push_back("Window: " + Shown(Window) + ".");
    lines.emplace_back();
  }
  if (!Headline.empty()) {
    summary(*this, lines);
  } else if (!Verdict.empty()) {
    lines.push_back("**" + Shown(Verdict) + "**");
    lines.emplace_back();
  }
  if (!Checks.empty()) {
    checkTables(Checks, lines);
  }
  for (const report::Section& s : Sections) {
    lines.push_back("## " + Shown(s.Title));
    lines.emplace_back();
    lines.push_back(ShownLines(trimRight(s.Body)));
    lines.emplace_back();
  }
  if (!Sources.empty()) {
    lines.push_back("## Sources");
    lines.emplace_back();
    for (const std::string& s : Sources) {
      lines.push_back("- " + Shown(s));
    }
    lines.emplace_back();
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      text += '\n';
    }
    text += lines[i];
  }
  return text;
}

}  // namespace kdv::report
