// The report's JSON form and its two files.
#include <unistd.h>

#include <future>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "paths/paths.h"
#include "pyfmt/pyfmt.h"
#include "report/report.h"

namespace kdv::report {
namespace {

// How many reports may share one stem before a write gives up.
constexpr int kMaxStems = 1000;

// Compact JSON text, one key or item at a time; indent() lays it out after.
class Writer {
 public:
  // Room for `data` bytes of report data and the rest of the record.
  explicit Writer(size_t data) { text_.reserve(data + (64 << 10)); }
  Writer& Open(char bracket) {
    item();
    text_ += bracket;
    first_ = true;
    return *this;
  }
  Writer& Close(char bracket) {
    text_ += bracket;
    first_ = false;
    return *this;
  }
  Writer& Key(std::string_view key) {
    item();
    text_ += pyfmt::Quote(key);
    text_ += ':';
    first_ = true;  // the value that follows takes no comma
    return *this;
  }
  Writer& Str(std::string_view s) { return Raw(pyfmt::Quote(s)); }
  Writer& Raw(std::string_view json) {
    item();
    text_ += json;
    return *this;
  }
  Writer& Field(std::string_view key, std::string_view s) { return Key(key).Str(s); }
  std::string Done() { return std::move(text_); }

 private:
  void item() {
    if (!first_) {
      text_ += ',';
    }
    first_ = false;
  }
  std::string text_;
  bool first_ = true;
};

// Valid compact-or-spaced JSON laid out one item per line, one blank per
// level; strings and numbers are copied as they are, empty lists and objects
// stay [] and {}.
std::string indent(std::string_view json) {
  std::string out;
  out.reserve(json.size() * 2);
  int level = 0;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(level), ' ');
  };
  auto nextSignificant = [&](size_t i) {
    while (i < json.size() &&
           (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r')) {
      ++i;
    }
    return i;
  };
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      case '"': {
        size_t start = i++;
        while (i < json.size() && json[i] != '"') {
          i += json[i] == '\\' ? 2 : 1;
        }
        out.append(json.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[': {
        size_t next = nextSignificant(i + 1);
        if (next < json.size() && (json[next] == '}' || json[next] == ']')) {
          out += c;
          out += json[next];
          i = next;
        } else {
          out += c;
          ++level;
          newline();
        }
        break;
      }
      case '}':
      case ']':
        --level;
        newline();
        out += c;
        break;
      case ',':
        out += ',';
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default: {
        // A number or a literal: copied up to the next structural byte at once.
        size_t end = i + 1;
        while (end < json.size() &&
               std::string_view("{}[],:\" \t\n\r").find(json[end]) == std::string_view::npos) {
          ++end;
        }
        out.append(json.substr(i, end - i));
        i = end - 1;
      }
    }
  }
  return out;
}

// Reads the text under `key`; a missing key or null leaves `out` as it is.
Result<void> text(const nlohmann::ordered_json& obj, std::string_view key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    return {};
  }
  if (!it->is_string()) {
    return Fail("report JSON: \"" + std::string(key) + "\" is not a string");
  }
  out = it->get<std::string>();
  return {};
}

// Reads the list under `key` item by item with `read`.
template <typename T, typename Read>
Result<void> list(const nlohmann::ordered_json& obj, std::string_view key, std::vector<T>& out,
                  Read read) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    return {};
  }
  if (!it->is_array()) {
    return Fail("report JSON: \"" + std::string(key) + "\" is not a list");
  }
  for (const auto& item : *it) {
    T value{};
    Result<void> r = read(item, value);
    if (!r) {
      return r;
    }
    out.push_back(std::move(value));
  }
  return {};
}

Result<void> object(const nlohmann::ordered_json& item, std::string_view what) {
  if (!item.is_object()) {
    return Fail("report JSON: a " + std::string(what) + " is not an object");
  }
  return {};
}

// Reads each (key, field) pair of one object, stopping at the first error.
Result<void> texts(const nlohmann::ordered_json& item,
                   std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  for (const auto& [key, field] : fields) {
    Result<void> r = text(item, key, *field);
    if (!r) {
      return r;
    }
  }
  return {};
}

// The check of JSON(): a report's data is the biggest part of its file.
Result<void> checkData(const std::string& data) {
  if (!nlohmann::json::accept(data)) return Fail("report data is not valid JSON");
  return {};
}

}  // namespace

Result<std::string> Report::JSON() const {
  if (Result<void> ok = checkData(Data); !ok) return std::unexpected(ok.error());
  return layout();
}

std::string Report::layout() const {
  Writer w(Data.size());
  w.Open('{');
  w.Field("title", Title).Field("subject", Subject).Field("when", When).Field("window", Window);
  w.Key("sources").Open('[');
  for (const std::string& s : Sources) {
    w.Str(s);
  }
  w.Close(']');
  w.Key("checks").Open('[');
  for (const report::Check& c : Checks) {
    w.Open('{')
        .Field("id", c.ID)
        .Field("name", c.Name)
        .Field("status", c.Status)
        .Field("found", c.Found)
        .Field("note", c.Note)
        .Field("group", c.Group)
        .Close('}');
  }
  w.Close(']');
  w.Key("sections").Open('[');
  for (const report::Section& s : Sections) {
    w.Open('[').Str(s.Title).Str(s.Body).Close(']');
  }
  w.Close(']');
  w.Field("verdict", Verdict).Field("headline", Headline).Field("reason", Reason);
  w.Key("figures").Open('[');
  for (const Figure& f : Figures) {
    w.Open('{').Field("label", f.Label).Field("value", f.Value).Field("sub", f.Sub);
    w.Field("tone", f.Tone);
    if (!f.Hint.empty()) {
      w.Field("hint", f.Hint);
    }
    w.Close('}');
  }
  w.Close(']');
  w.Key("lines").Open('[');
  for (const report::Line& l : Lines) {
    w.Open('{').Field("label", l.Label).Field("status", l.Status).Field("text", l.Text);
    if (!l.Goto.empty()) {
      w.Field("goto", l.Goto);
    }
    if (l.Strong) {
      w.Key("strong").Raw("true");
    }
    w.Close('}');
  }
  w.Close(']');
  w.Key("data").Raw(Data);
  w.Field("version", Version);
  w.Close('}');
  return indent(w.Done());
}

Files Report::Write(const std::string& stem) const {
  Files files{stem + ".md", stem + ".json", std::nullopt};
  // The data is checked beside the Markdown and the JSON's layout: the same
  // result as JSON(), in the time of the longest of the three.
  std::future<Result<void>> checking =
      std::async(std::launch::async, [this] { return checkData(Data); });
  const std::string markdown = Markdown();
  const std::string json = layout();
  Result<void> checked = checking.get();
  // A report file is never replaced: when the stem is taken (two checks of
  // one window started in one second) the pair goes under stem-2, stem-3...
  for (int n = 1; n <= kMaxStems; ++n) {
    const std::string named = n == 1 ? stem : stem + "-" + std::to_string(n);
    files.Markdown = named + ".md";
    files.JSON = named + ".json";
    Result<bool> written = paths::WriteNewFile(files.Markdown, markdown);
    if (!written) {
      files.Err = std::move(written.error());
      return files;
    }
    if (!*written) continue;
    if (!checked) {
      files.Err = std::move(checked.error());
      return files;
    }
    written = paths::WriteNewFile(files.JSON, json);
    if (!written) {
      files.Err = std::move(written.error());
      return files;
    }
    if (*written) return files;
    // The JSON name alone is taken: this pair goes under the next name.
    ::unlink(files.Markdown.c_str());
  }
  files.Err = Error{stem + ": " + std::to_string(kMaxStems) + " reports of that name already"};
  return files;
}

Result<Report> Parse(std::string_view json) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(json, nullptr, false);
  if (doc.is_discarded()) {
    return Fail("report JSON: not valid JSON");
  }
  if (!doc.is_object()) {
    return Fail("report JSON: not an object");
  }
  Report r;
  using Item = nlohmann::ordered_json;
  auto str = [](const Item& item, std::string& out) -> Result<void> {
    if (!item.is_string()) {
      return Fail("report JSON: a source is not a string");
    }
    out = item.get<std::string>();
    return {};
  };
  auto check = [](const Item& item, report::Check& c) -> Result<void> {
    Result<void> ok = object(item, "check");
    return ok ? texts(item, {{"id", &c.ID},
                             {"name", &c.Name},
                             {"status", &c.Status},
                             {"found", &c.Found},
                             {"note", &c.Note},
                             {"group", &c.Group}})
              : ok;
  };
  auto section = [](const Item& item, report::Section& s) -> Result<void> {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string()) {
      return Fail("report JSON: a section is not an array of two strings");
    }
    s.Title = item[0].get<std::string>();
    s.Body = item[1].get<std::string>();
    return {};
  };
  auto figure = [](const Item& item, Figure& f) -> Result<void> {
    Result<void> ok = object(item, "figure");
    return ok ? texts(item, {{"label", &f.Label},
                             {"value", &f.Value},
                             {"sub", &f.Sub},
                             {"tone", &f.Tone},
                             {"hint", &f.Hint}})
              : ok;
  };
  auto line = [](const Item& item, report::Line& l) -> Result<void> {
    Result<void> ok = object(item, "line");
    if (ok) {
      ok = texts(
          item, {{"label", &l.Label}, {"status", &l.Status}, {"text", &l.Text}, {"goto", &l.Goto}});
    }
    if (ok) {
      auto strong = item.find("strong");
      if (strong != item.end() && !strong->is_null() && !strong->is_boolean()) {
        return Fail("report JSON: \"strong\" is not a flag");
      }
      l.Strong = strong != item.end() && strong->is_boolean() && strong->get<bool>();
    }
    return ok;
  };
  Result<void> ok = texts(doc, {{"title", &r.Title},
                                {"subject", &r.Subject},
                                {"when", &r.When},
                                {"window", &r.Window},
                                {"verdict", &r.Verdict},
                                {"headline", &r.Headline},
                                {"reason", &r.Reason},
                                {"version", &r.Version}});
  if (ok) {
    ok = list(doc, "sources", r.Sources, str);
  }
  if (ok) {
    ok = list(doc, "checks", r.Checks, check);
  }
  if (ok) {
    ok = list(doc, "sections", r.Sections, section);
  }
  if (ok) {
    ok = list(doc, "figures", r.Figures, figure);
  }
  if (ok) {
    ok = list(doc, "lines", r.Lines, line);
  }
  if (!ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto data = doc.find("data");
  if (data != doc.end()) {
    r.Data = data->dump();
  }
  return r;
}

}  // namespace kdv::report
