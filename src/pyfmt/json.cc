// Reading JSON text into ordered values, and printing values back as JSON.
#include <charconv>
#include <cstdio>
#include <deque>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include "pyfmt/pyfmt.h"
#include "pyfmt/utf8.h"

namespace kdv::pyfmt {
namespace {

// More nested lists and objects than this are refused rather than risk the
// stack: the network's answers nest three or four levels.
constexpr int kMaxDepth = 1000;

// Objects with more keys than this find repeated keys through a hash table.
constexpr size_t kLinearKeys = 16;

// A recursive-descent parser over one text. readValue looks at one character and hands over to the
// reader for that kind; readList and readObject call it again one level deeper. The readers share
// pos_, which moves forward as text is consumed, and the first failure is passed straight up,
// leaving the gathered levels as they were. A Reader therefore serves for one Document call, which
// is how Parse uses it.
class Reader {
 public:
  Reader(std::string_view text, size_t max_values) : text_(text), max_values_(max_values) {}

  // Reads one value at depth 0 and then lets only blanks follow it. Empty or blank text fails
  // inside readValue with "unexpected end of JSON input".
  Result<Value> Document() {
    Value value;
    if (auto ok = readValue(value, 0); !ok) return std::unexpected(std::move(ok.error()));
    skipSpace();
    if (pos_ < text_.size()) return Fail("extra data after JSON value");
    return value;
  }

 private:
  // Just the four blanks JSON allows; a form feed or a non-breaking space is left for the caller
  // to refuse.
  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // The offset is a zero-based count of bytes taken from pos_, so a caller must leave pos_ on the
  // spot it complains about.
  std::unexpected<Error> syntax(std::string_view what) const {
    return Fail(std::string(what) + " at offset " + std::to_string(pos_));
  }

  // Reads text_[pos_] without a check, so callers test for the end of the text first. One byte is
  // shown, not a whole character: a stray "é" in UTF-8 is reported as 0xc3.
  std::unexpected<Error> invalidCharacter(std::string_view context) const {
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    char shown[8];
    if (c == '\'') {
      std::snprintf(shown, sizeof shown, "'\\''");
    } else if (c >= 0x20 && c < 0x7F) {
      std::snprintf(shown, sizeof shown, "'%c'", c);
    } else {
      std::snprintf(shown, sizeof shown, "0x%02x", c);
    }
    std::string what = "invalid character ";
    what += shown;
    what += ' ';
    what += context;
    return syntax(what);
  }

  // Expects `out` to be a newly made Value, since the readers below append to it or set only the
  // members of their kind. `depth` is the number of lists and objects around this value.
  Result<void> readValue(Value& out, int depth) {
    skipSpace();
    if (pos_ >= text_.size()) return syntax("unexpected end of JSON input");
    // A value takes a hundred bytes or more however short its text: "0," of a
    // few MiB would fill gigabytes.
    if (++values_ > max_values_) {
      return Fail("JSON holds more than " + std::to_string(max_values_) + " values");
    }
    out.exists = true;
    const char c = text_[pos_];
    // Only lists and objects are held to the limit, as only they recurse: the outermost is at
    // depth 0, so 1000 nested ones pass and the next is refused, while a plain value inside the
    // last still reads.
    if ((c == '{' || c == '[') && depth >= kMaxDepth) return syntax("JSON nested too deeply");
    switch (c) {
      case '{':
        return readObject(out, depth);
      case '[':
        return readList(out, depth);
      case '"':
        out.Kind = Kind::kString;
        return readString(out.Str);
      case 't':
        out.Kind = Kind::kBool;
        out.Bool = true;
        return literal("true");
      case 'f':
        // Bool is not written here; the value relies on `out` being new.
        out.Kind = Kind::kBool;
        return literal("false");
      case 'n':
        out.Kind = Kind::kNull;
        return literal("null");
      case ']':
      case '}':
      case ',':
      case ':':
        // A delimiter where a value belongs.
        return Fail(std::string("unexpected JSON token ") + c);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          out.Kind = Kind::kNumber;
          return readNumber(out.Num);
        }
        return invalidCharacter("looking for beginning of value");
    }
  }

  // Compares from the first letter again, though readValue has seen it, so that pos_ ends after
  // the word. "nule" fails on the "e"; in "nullx" the word is accepted and the "x" is refused by
  // whoever reads next.
  Result<void> literal(std::string_view word) {
    for (char want : word) {
      if (pos_ >= text_.size()) return syntax("unexpected end of JSON input");
      if (text_[pos_] != want) return invalidCharacter("in literal " + std::string(word));
      ++pos_;
    }
    return {};
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, kept as written.
  Result<void> readNumber(std::string& out) {
    const size_t start = pos_;
    const auto digits = [&] {
      const size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    const auto expectDigits = [&](std::string_view context) -> Result<void> {
      if (pos_ >= text_.size()) return syntax("unexpected end of JSON input");
      if (digits() == 0) return invalidCharacter(context);
      return {};
    };
    // The caller has seen "-" or a digit here, so text_[pos_] exists.
    if (text_[pos_] == '-') ++pos_;
    // A leading zero ends the whole part. In "01" the number is "0" and the "1" is left over,
    // which Document reports as extra data and a list as an invalid character after an element.
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (auto ok = expectDigits("in numeric literal"); !ok) {
      return ok;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (auto ok = expectDigits("after decimal point in numeric literal"); !ok) return ok;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (auto ok = expectDigits("in exponent of numeric literal"); !ok) return ok;
    }
    // The text is kept rather than converted, so long integers and forms such as "1.50" lose
    // nothing in reading.
    out.assign(text_.substr(start, pos_ - start));
    return {};
  }

  Result<char32_t> hex4() {
    if (pos_ + 4 > text_.size()) return syntax("unexpected end of JSON input");
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, value, 16);
    if (ec != std::errc() || ptr != text_.data() + pos_ + 4) {
      pos_ = static_cast<size_t>(ptr - text_.data());
      return invalidCharacter("in \\u hexadecimal character escape");
    }
    pos_ += 4;
    return static_cast<char32_t>(value);
  }

  // Starts on the opening quote, ends after the closing one, and appends the decoded text to
  // `out`, which callers pass empty.
  Result<void> readString(std::string& out) {
    ++pos_;  // the opening quote
    while (true) {
      if (pos_ >= text_.size()) return syntax("unexpected end of JSON input");
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return {};
      }
      // Control characters must come as escapes: a raw line break or tab inside a string is an
      // error.
      if (c < 0x20) return invalidCharacter("in string literal");
      if (c == '\\') {
        if (auto ok = readEscape(out); !ok) return ok;
        continue;
      }
      // Invalid UTF-8 becomes U+FFFD, so every string read is valid text.
      const Rune r = DecodeRune(text_, pos_);
      if (r.Valid) {
        out.append(text_.substr(pos_, r.Len));
      } else {
        AppendRune(out, kReplacement);
      }
      pos_ += r.Len;
    }
  }

  Result<void> readEscape(std::string& out) {
    ++pos_;
    if (pos_ >= text_.size()) return syntax("unexpected end of JSON input");
    const char c = text_[pos_];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(c);
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        ++pos_;
        Result<char32_t> unit = hex4();
        if (!unit) return std::unexpected(std::move(unit.error()));
        char32_t code = *unit;
        // hex4 has left pos_ at most at the end of the text, so substr cannot throw; it merely
        // comes out short there.
        if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
          // A high surrogate joins the low one that follows it.
          const size_t back = pos_;
          pos_ += 2;
          Result<char32_t> low = hex4();
          if (!low) return std::unexpected(std::move(low.error()));
          if (*low >= 0xDC00 && *low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          } else {
            pos_ = back;  // not a pair: the second escape stands alone
          }
        }
        // A lone surrogate is no character.
        if (code >= 0xD800 && code <= 0xDFFF) code = kReplacement;
        AppendRune(out, code);
        return {};
      }
      default:
        return invalidCharacter("in string escape code");
    }
    ++pos_;
    return {};
  }

  // An empty list returns before it touches the scratch level. Otherwise elements are gathered in
  // the level of this depth, which nested lists cannot disturb as they use deeper ones.
  Result<void> readList(Value& out, int depth) {
    out.Kind = Kind::kList;
    ++pos_;
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return {};
    }
    std::vector<Value>& items = scratch(depth).Vals;
    while (true) {
      items.emplace_back();
      // After a comma this call must find a value, so "[1,]" fails on the "]" here.
      if (auto ok = readValue(items.back(), depth + 1); !ok) return ok;
      skipSpace();
      if (pos_ >= text_.size()) return syntax("unexpected end of JSON input");
      if (text_[pos_] == ']') {
        ++pos_;
        settle(items, out.Vals);
        return {};
      }
      if (text_[pos_] != ',') return invalidCharacter("after array element");
      ++pos_;
    }
  }

  // Keys and Vals are filled in step: the value of Keys[i] is Vals[i], and appendDumps relies on
  // that.
  Result<void> readObject(Value& out, int depth) {
    out.Kind = Kind::kObject;
    ++pos_;
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return {};
    }
    std::unordered_map<std::string, size_t> positions;  // only for large objects
    Level& level = scratch(depth);
    std::vector<std::string>& keys = level.Keys;
    std::vector<Value>& vals = level.Vals;
    while (true) {
      skipSpace();
      if (pos_ >= text_.size()) return syntax("unexpected end of JSON input");
      // Also refuses a trailing comma: in {"a":1,} the "}" stands where a key has to begin.
      if (text_[pos_] != '"') return invalidCharacter("looking for beginning of object key string");
      std::string key;
      if (auto ok = readString(key); !ok) return ok;
      skipSpace();
      if (pos_ >= text_.size()) return syntax("unexpected end of JSON input");
      if (text_[pos_] != ':') return invalidCharacter("after object key");
      ++pos_;
      // Read into a local first, because its place depends on whether the key is a repeat.
      Value value;
      if (auto ok = readValue(value, depth + 1); !ok) return ok;
      // A repeated key keeps its first place and takes the last value.
      size_t at = keys.size();
      if (keys.size() <= kLinearKeys) {
        for (size_t i = 0; i < keys.size(); ++i) {
          if (keys[i] == key) at = i;
        }
        // The table is built once, when a 17th distinct key arrives: the 16 keys so far go in here
        // and the new one below. A repeated key at that point adds nothing, so the table stays
        // empty and the scan goes on.
        if (keys.size() == kLinearKeys && at == keys.size()) {
          for (size_t i = 0; i < keys.size(); ++i) positions.emplace(keys[i], i);
        }
      } else if (auto it = positions.find(key); it != positions.end()) {
        at = it->second;
      }
      if (at < keys.size()) {
        vals[at] = std::move(value);
      } else {
        // A non-empty table means the object has outgrown the scan, so new keys must be entered
        // from then on or their repeats would be missed. This comes before the move, which empties
        // `key`.
        if (!positions.empty()) positions.emplace(key, at);
        keys.push_back(std::move(key));
        vals.push_back(std::move(value));
      }
      skipSpace();
      if (pos_ >= text_.size()) return syntax("unexpected end of JSON input");
      if (text_[pos_] == '}') {
        ++pos_;
        settle(keys, out.Keys);
        settle(vals, out.Vals);
        return {};
      }
      if (text_[pos_] != ',') return invalidCharacter("after object key:value pair");
      ++pos_;
    }
  }

  // The keys and values of the list or object being read at one depth. They
  // are gathered here and moved into vectors of the exact size: a feed of a
  // thousand objects would otherwise hold twice its size in doubling vectors.
  struct Level {
    std::vector<std::string> Keys;
    std::vector<Value> Vals;
  };
  Level& scratch(int depth) {
    while (levels_.size() <= static_cast<size_t>(depth)) levels_.emplace_back();
    return levels_[static_cast<size_t>(depth)];
  }
  // Moves the gathered items out and empties the level for the next list or object at the same
  // depth. clear() keeps the capacity, so siblings reuse the memory.
  template <typename T>
  static void settle(std::vector<T>& gathered, std::vector<T>& out) {
    out.reserve(gathered.size());
    std::move(gathered.begin(), gathered.end(), std::back_inserter(out));
    gathered.clear();
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t max_values_;
  size_t values_ = 0;
  std::deque<Level> levels_;  // by depth; a deque, so a level stays put as deeper ones are added
};

void appendHex4(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// The result is pure ASCII: characters outside the printable range 0x20 to 0x7E are escaped. Each
// `continue` goes on with the next character, which is possible because pos has already moved on.
void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (size_t pos = 0; pos < text.size();) {
    const Rune r = DecodeRune(text, pos);
    pos += r.Len;
    const char32_t c = r.Code;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c >= 0x20 && c <= 0x7E) {
      out.push_back(static_cast<char>(c));
    } else if (c <= 0xFFFF) {
      appendHex4(out, c);
    } else {
      const char32_t v = c - 0x10000;
      appendHex4(out, 0xD800 + (v >> 10));
      appendHex4(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out.push_back('"');
}

// A negative indent means all on one line, so nothing is written; zero still breaks the line but
// adds no blanks.
void lineBreak(std::string& out, int indent, int level) {
  if (indent < 0) return;
  out.push_back('\n');
  out.append(static_cast<size_t>(indent) * static_cast<size_t>(level), ' ');
}

// Recurses once per nesting level with no limit of its own; a Value from Parse is bounded by
// kMaxDepth.
void appendDumps(std::string& out, const Value& value, int indent, int level) {
  switch (value.Kind) {
    case Kind::kNull:
      out += "null";
      return;
    case Kind::kBool:
      out += value.Bool ? "true" : "false";
      return;
    case Kind::kNumber:
      out += pyNumber(value.Num);
      return;
    case Kind::kString:
      appendQuoted(out, value.Str);
      return;
    case Kind::kList:
    case Kind::kObject:
      break;
  }
  const bool object = value.Kind == Kind::kObject;
  // Empty ones stay closed up as {} or [] even when indenting.
  if (value.Vals.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  out.push_back(object ? '{' : '[');
  for (size_t i = 0; i < value.Vals.size(); ++i) {
    // The blank after the comma is for the one-line form only, as in ["a", "b"]; with an indent
    // the line break follows and a blank would trail.
    if (i > 0) out += indent < 0 ? ", " : ",";
    lineBreak(out, indent, level + 1);
    if (object) {
      appendQuoted(out, value.Keys[i]);
      out += ": ";
    }
    appendDumps(out, value.Vals[i], indent, level + 1);
  }
  // The closing bracket goes back to the level of the line that opened it.
  lineBreak(out, indent, level);
  out.push_back(object ? '}' : ']');
}

}  // namespace

// The Reader only views `bytes`, while the strings it fills are copies, so `bytes` need last no
// longer than this call.
Result<Value> Parse(std::string_view bytes, size_t max_values) {
  return Reader(bytes, max_values).Document();
}

std::string Dumps(const Value& value, int indent) {
  std::string out;
  appendDumps(out, value, indent, 0);
  return out;
}

std::string Quote(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes make the string grow beyond that.
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

}  // namespace kdv::pyfmt
