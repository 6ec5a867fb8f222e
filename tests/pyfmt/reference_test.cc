// The printed forms checked against the real ones on this machine: python3's
// repr, '%g', round and json.dumps, over many generated values (fixed seed).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pyfmt/pyfmt.h"
#include "pyfmt/utf8.h"
#include "support/python_reference.h"

namespace kdv::pyfmt {
namespace {

using testing::RunReference;

std::string hexBits(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx",
                static_cast<unsigned long long>(std::bit_cast<uint64_t>(x)));
  return buf;
}

// Doubles of every kind: random bit patterns (subnormals, NaN and infinities
// among them), powers of ten, halves, short decimals and the edges of the
// printed forms, each also negated.
std::vector<double> sampleDoubles() {
  std::mt19937_64 rng(20240601);
  std::vector<double> out;
  for (int i = 0; i < 6000; ++i) out.push_back(std::bit_cast<double>(rng()));
  for (int i = 0; i < 1500; ++i) {
    // Subnormals: a zero exponent field.
    out.push_back(std::bit_cast<double>(rng() & 0x000FFFFFFFFFFFFFull));
  }
  for (int e = -330; e <= 310; ++e) {
    const std::string text = "1e" + std::to_string(e);
    out.push_back(std::strtod(text.c_str(), nullptr));
    out.push_back(std::nextafter(out.back(), 0.0));
    out.push_back(std::nextafter(out[out.size() - 2], HUGE_VAL));
  }
  std::uniform_int_distribution<int64_t> ints(-2000000, 2000000);
  std::uniform_int_distribution<int> scale(0, 9);
  for (int i = 0; i < 3000; ++i) {
    out.push_back(static_cast<double>(ints(rng)) + 0.5);                        // halves
    out.push_back(static_cast<double>(ints(rng)) / std::pow(10.0, scale(rng)));  // short decimals
    out.push_back(
        std::ldexp(static_cast<double>(2 * ints(rng) + 1), -scale(rng) - 1));  // binary halves
  }
  const double edges[] = {0.0,
                          1e-5,
                          1e-4,
                          1e-6,
                          1e-7,
                          1e16,
                          1e15,
                          1e21,
                          1e20,
                          1e6,
                          1e5,
                          999999.5,
                          9999995,
                          0.1,
                          0.2,
                          0.3,
                          1.0 / 3,
                          2.675,
                          0.125,
                          5e-324,
                          2.2250738585072014e-308,
                          1.7976931348623157e308,
                          123456.5};
  for (double x : edges) out.push_back(x);
  const size_t n = out.size();
  for (size_t i = 0; i < n; ++i) out.push_back(-out[i]);
  return out;
}

TEST(ReferenceTest, NumberFormsAgreeWithPython) {
  const std::vector<double> values = sampleDoubles();
  std::string input;
  for (double x : values) input += hexBits(x) + "\n";
  int status = 0;
  // One line per value: repr, '%g', repr(round(x, d)) with d = line % 7, and
  // round(x); "-" where Python has no such number.
  const std::vector<std::string> want = RunReference(
      "python3 -c \"import math, struct, sys\n"
      "out = []\n"
      "for i, line in enumerate(open(sys.argv[1])):\n"
      "  x = struct.unpack('>d', bytes.fromhex(line.strip()))[0]\n"
      "  fin = math.isfinite(x)\n"
      "  r = repr(round(x, i % 7)) if fin else '-'\n"
      "  n = str(round(x)) if fin and abs(x) < 2.0**62 else '-'\n"
      "  out.append('%s %s %s %s' % (repr(x), '%g' % x, r, n))\n"
      "print(chr(10).join(out))\"",
      input, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(want.size(), values.size());
  int mismatches = 0;
  for (size_t i = 0; i < values.size() && mismatches < 20; ++i) {
    const double x = values[i];
    std::string got = Repr(x) + " " + G(x) + " ";
    const bool finite = std::isfinite(x);
    got += finite ? Repr(RoundTo(x, static_cast<int>(i % 7))) : "-";
    got += " ";
    got += finite && std::fabs(x) < 0x1p62 ? std::to_string(Round(x)) : "-";
    if (got != want[i]) {
      ++mismatches;
      ADD_FAILURE() << "value " << hexBits(x) << ": got " << got << ", python " << want[i];
    }
  }
}

// Number texts as the network writes them, printed as Python reads and prints
// them: integers that fit 64 bits in decimal, other numbers as repr of the
// float, a float too large to read left as written.
TEST(ReferenceTest, NumberTextsAgreeWithPython) {
  std::mt19937_64 rng(7);
  const auto digits = [&](int count, bool lead_nonzero) {
    std::string s;
    for (int i = 0; i < count; ++i) {
      s.push_back(static_cast<char>('0' + rng() % 10));
      if (i == 0 && lead_nonzero && s[0] == '0') s[0] = '1';
    }
    return s;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i) {
    std::string t = rng() % 3 == 0 ? "-" : "";
    const int int_digits = static_cast<int>(rng() % 26);
    t += int_digits == 0 ? "0" : digits(int_digits, true);
    if (rng() % 2 == 0) t += "." + digits(1 + static_cast<int>(rng() % 20), false);
    if (rng() % 2 == 0) {
      t += rng() % 2 == 0 ? "e" : "E";
      const uint64_t sign = rng() % 3;
      t += sign == 0 ? "" : sign == 1 ? "+" : "-";
      t += std::to_string(rng() % (rng() % 4 == 0 ? 420 : 30));
    }
    texts.push_back(t);
  }
  std::string input;
  for (const std::string& t : texts) input += t + "\n";
  int status = 0;
  const std::vector<std::string> want = RunReference(
      "python3 -c \"import math, sys\n"
      "out = []\n"
      "for line in open(sys.argv[1]):\n"
      "  t = line.strip()\n"
      "  if not any(c in t for c in '.eE'):\n"
      "    n = int(t)\n"
      "    out.append(str(n) if -2**63 <= n < 2**63 else t)\n"
      "  else:\n"
      "    x = float(t)\n"
      "    out.append(t if math.isinf(x) else repr(x))\n"
      "print(chr(10).join(out))\"",
      input, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(want.size(), texts.size());
  int mismatches = 0;
  for (size_t i = 0; i < texts.size() && mismatches < 20; ++i) {
    if (pyNumber(texts[i]) != want[i]) {
      ++mismatches;
      ADD_FAILURE() << texts[i] << ": got " << pyNumber(texts[i]) << ", python " << want[i];
    }
  }
}

// A random character from the ranges that escape differently.
char32_t randomChar(std::mt19937_64& rng) {
  switch (rng() % 7) {
    case 0:
      return static_cast<char32_t>(rng() % 0x20);  // control characters
    case 1:
      return rng() % 2 == 0 ? U'"' : rng() % 2 == 0 ? U'\\' : U'\x7f';
    case 2:
      return static_cast<char32_t>(0x80 + rng() % 0x780);  // two-byte forms
    case 3: {
      char32_t c = static_cast<char32_t>(0x800 + rng() % 0xF800);  // the rest of the BMP
      return c >= 0xD800 && c <= 0xDFFF ? U'\xe9' : c;
    }
    case 4:
      return static_cast<char32_t>(0x10000 + rng() % 0x100000);  // above U+FFFF
    default:
      return static_cast<char32_t>(0x20 + rng() % 0x5F);  // printable ASCII
  }
}

std::string randomText(std::mt19937_64& rng, size_t max_len) {
  std::string s;
  const size_t n = rng() % (max_len + 1);
  for (size_t i = 0; i < n; ++i) AppendRune(s, randomChar(rng));
  return s;
}

TEST(ReferenceTest, QuoteAgreesWithPythonJsonDumps) {
  std::mt19937_64 rng(11);
  std::vector<std::string> texts;
  std::string input;
  for (int i = 0; i < 3000; ++i) {
    texts.push_back(randomText(rng, 12));
    std::string line;
    for (char32_t c : DecodeAll(texts.back())) line += std::to_string(c) + " ";
    input += line + "\n";
  }
  int status = 0;
  const std::vector<std::string> want = RunReference(
      "python3 -c \"import json, sys\n"
      "out = []\n"
      "for line in open(sys.argv[1]):\n"
      "  out.append(json.dumps(''.join(chr(int(c)) for c in line.split()), ensure_ascii=True))\n"
      "print(chr(10).join(out))\"",
      input, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(want.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(Quote(texts[i]), want[i]) << "text " << i;
  }
}

// A random JSON document on one line: repeated keys, nesting, numbers in
// every written form within the float range, strings of every kind.
std::string randomJSON(std::mt19937_64& rng, int depth) {
  const uint64_t pick = rng() % (depth >= 4 ? 5 : 7);
  switch (pick) {
    case 0:
      return rng() % 2 == 0 ? "null" : rng() % 2 == 0 ? "true" : "false";
    case 1:
    case 2: {
      std::string t = rng() % 3 == 0 ? "-" : "";
      t += std::to_string(rng() % (rng() % 2 == 0 ? 1000 : 10000000000000000000ull));
      if (rng() % 2 == 0) t += "." + std::to_string(rng() % 100000);
      if (rng() % 3 == 0) t += (rng() % 2 == 0 ? "e-" : "E+") + std::to_string(rng() % 40);
      return t;
    }
    case 3:
    case 4:
      return Quote(randomText(rng, 8));
    case 5: {
      std::string out = "[";
      const uint64_t n = rng() % 5;
      for (uint64_t i = 0; i < n; ++i) out += (i ? ", " : "") + randomJSON(rng, depth + 1);
      return out + "]";
    }
    default: {
      static const char* const kKeys[] = {"a", "b", "node", "\\u00e9", "", "x y", "b"};
      std::string out = "{";
      const uint64_t n = rng() % 6;
      for (uint64_t i = 0; i < n; ++i) {
        out += (i ? "," : "") + std::string("\"") + kKeys[rng() % 7] +
               "\":" + randomJSON(rng, depth + 1);
      }
      return out + "}";
    }
  }
}

TEST(ReferenceTest, DumpsAgreesWithPythonJsonDumps) {
  std::mt19937_64 rng(3);
  std::vector<std::string> docs;
  std::string input;
  for (int i = 0; i < 600; ++i) {
    docs.push_back(randomJSON(rng, 0));
    input += docs.back() + "\n";
  }
  int status = 0;
  // Each document printed on one line and with indents 1 and 2; the line
  // breaks of the indented forms travel as \x01, which ensure_ascii never
  // leaves raw.
  const std::vector<std::string> want = RunReference(
      "python3 -c \"import json, sys\n"
      "out = []\n"
      "for line in open(sys.argv[1]):\n"
      "  v = json.loads(line)\n"
      "  for indent in (None, 1, 2):\n"
      "    out.append(json.dumps(v, ensure_ascii=True, indent=indent).replace(chr(10), chr(1)))\n"
      "print(chr(10).join(out))\"",
      input, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(want.size(), docs.size() * 3);
  for (size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(docs[i]);
    Result<Value> v = Parse(docs[i]);
    ASSERT_TRUE(v.has_value()) << v.error().Message;
    const int indents[] = {-1, 1, 2};
    for (size_t k = 0; k < 3; ++k) {
      std::string expected = want[i * 3 + k];
      for (char& c : expected) {
        if (c == '\x01') c = '\n';
      }
      ASSERT_EQ(Dumps(*v, indents[k]), expected) << "indent " << indents[k];
    }
  }
}

}  // namespace
}  // namespace kdv::pyfmt
