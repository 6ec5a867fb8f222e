// Ordered JSON values and the fixed printed forms of reports: the network's
// answers are read into a tree that keeps object keys in document order and
// numbers as written, and values and numbers print the same way every time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kdv::pyfmt {

enum class Kind : int {
  kNull = 0,  // also the kind of a missing value
  kBool = 1,
  kNumber = 2,
  kString = 3,
  kList = 4,
  kObject = 5,
};

// One JSON value. An object's Keys are in document order, each once, and Vals
// holds its values in the same order (a list's items for a list). A missing
// value (an absent key, a lookup on a non-object) has every field empty.
struct Value {
  pyfmt::Kind Kind = pyfmt::Kind::kNull;
  std::string Str;   // a string's text
  std::string Num;   // a number's text exactly as written
  bool Bool = false;
  std::vector<std::string> Keys;
  std::vector<Value> Vals;
  bool exists = false;

  // The value under `key` (first exact match), or a missing value when the key
  // is absent or this is not an object. The reference lives as long as this
  // value (a missing value is a shared static).
  const Value& Get(std::string_view key) const;
  // The position of `key` in Keys, or -1.
  int index(std::string_view key) const;
  bool Exists() const { return exists; }
  // Python's truth: null, false, 0, "", [] and {} are false.
  bool Truthy() const;
  // The value as words: `def` when missing, None, True/False, a number's
  // printed form, a string unquoted, a list or object as one-line JSON.
  std::string Text(std::string_view def) const;
  // Text(def) when Truthy, else `def`.
  std::string Or(std::string_view def) const;
};

// The most values a parse builds unless told otherwise: a value takes about a
// hundred bytes of memory, whatever its length as text.
inline constexpr size_t kMaxValues = size_t{1} << 20;

// Reads exactly one JSON value from `bytes`. Fails on bad JSON, on a token that
// starts no value ("unexpected JSON token ..."), on anything after the value
// ("extra data after JSON value") and on more than `max_values` values, every
// item, key's value and container counted ("JSON holds more than N values").
[[nodiscard]] Result<Value> Parse(std::string_view bytes, size_t max_values = kMaxValues);

// `value` as JSON text with ASCII-only escapes: on one line with ", " and ": "
// separators when `indent` is negative, else one item per line indented by
// `indent` blanks per level.
std::string Dumps(const Value& value, int indent);

// `text` (UTF-8) as a JSON string literal with every non-ASCII or control
// character escaped as \uXXXX (surrogate pairs above U+FFFF).
std::string Quote(std::string_view text);

// The shortest decimal digits that read back as a finite `x`:
// |x| = D1.D2D3… × 10^Exponent, with no trailing zero digit (0 has Digits "0").
struct Decimal {
  bool Negative = false;
  std::string Digits;
  int Exponent = 0;
};
Decimal Shortest(double x);

// The shortest text that reads back as `x`, always with a point or an exponent:
// 0.0, -0.0, 100.0, 0.0001, 1e-05, 1e+16, inf, nan.
std::string Repr(double x);

// The printed form of a JSON number text: integers in plain decimal ("-0"
// gives "0"), other numbers as Repr; text that does not fit is returned as is.
std::string pyNumber(std::string_view text);

// `x` rounded to `digits` decimals (printed correctly rounded, read back).
double RoundTo(double x, int digits);

// `x` rounded to the nearest integer, halves to even.
int64_t Round(double x);

// `x` with 6 significant digits like printf's %g: 5, 0.15, 100000, 1.23457e+06.
std::string G(double x);

// 100 × n ÷ total, 0 when total is 0.
double Pct(double n, double total);

// "" when n is 1, else "s".
std::string Plural(int64_t n);

}  // namespace kdv::pyfmt
