/*
 * Checks JSON text on its way through Parse into a Value tree, and back out through Dumps, Text,
 * Or and Quote. Numbers keep their written text in the tree and take Python's form when printed,
 * so both stages are pinned separately. The error tables fix whole messages with their offsets,
 * and the limit tests fix how deep and how large a document may be. Most lookups go through the
 * helper below, which turns a failed parse into a test failure and an empty Value.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pyfmt/pyfmt.h"

namespace kdv::pyfmt {
namespace {

// EXPECT is used because a gtest ASSERT returns from the function without a value, which can't
// compile in one that returns a Value. After a failed parse the caller goes on with an empty
// Value, so its own checks may fail as well.
Value parsed(std::string_view text) {
  Result<Value> v = Parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().Message);
  return v ? *v : Value{};
}

TEST(ParseTest, KindsAndOneLineForm) {
  struct Case {
    std::string json;
    Kind kind;
    std::string dumps;  // Dumps with a negative indent
  };
  const Case cases[] = {
      {"null", Kind::kNull, "null"},
      {" true ", Kind::kBool, "true"},
      {"false", Kind::kBool, "false"},
      {"12", Kind::kNumber, "12"},
      {"-0", Kind::kNumber, "0"},
      {"1.50", Kind::kNumber, "1.5"},
      {"1e2", Kind::kNumber, "100.0"},
      {"2E-7", Kind::kNumber, "2e-07"},
      {"12345678901234567890", Kind::kNumber, "12345678901234567890"},
      {"1E400", Kind::kNumber, "1E400"},
      {"\"a\\\"b\"", Kind::kString, "\"a\\\"b\""},
      {"\"\\u00e9\\ud83d\\ude00\\/\"", Kind::kString, "\"\\u00e9\\ud83d\\ude00/\""},
      {"[]", Kind::kList, "[]"},
      {"{}", Kind::kObject, "{}"},
      {"[1, 2,3]", Kind::kList, "[1, 2, 3]"},
      {"{\"a\":1,\"b\":[true,null]}", Kind::kObject, "{\"a\": 1, \"b\": [true, null]}"},
      {"{\"b\": 1, \"a\": 2, \"b\": 3}", Kind::kObject, "{\"b\": 3, \"a\": 2}"},
      {"\t[\n{\"x\" : {} }\r\n]", Kind::kList, "[{\"x\": {}}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Value v = parsed(c.json);
    EXPECT_TRUE(v.Exists());
    EXPECT_EQ(v.Kind, c.kind);
    EXPECT_EQ(Dumps(v, -1), c.dumps);
  }
}

// Num holds the text exactly as written, even where printing changes it: "1.50" stays here but
// prints as 1.5. Normalizing during the parse would lose texts such as "0.1e+01".
TEST(ParseTest, NumbersKeepTheirText) {
  const Value v = parsed("[1.50, -0, 1E400, 0.1e+01]");
  ASSERT_EQ(v.Vals.size(), 4u);
  EXPECT_EQ(v.Vals[0].Num, "1.50");
  EXPECT_EQ(v.Vals[1].Num, "-0");
  EXPECT_EQ(v.Vals[2].Num, "1E400");
  EXPECT_EQ(v.Vals[3].Num, "0.1e+01");
}

TEST(ParseTest, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  // Enough keys to take the hash table path too.
  std::string json = "{";
  // Key kN is added at position N with the value N, so the checks below can use the number in the
  // name as the index. The trailing comma lets the repeated keys follow directly.
  for (int i = 0; i < 40; ++i)
    json += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  // k3 is repeated twice and k30 once, which shows that a later value wins over an earlier repeat
  // too. The object must still hold 40 keys, not 43.
  json += "\"k3\": \"again\", \"k30\": \"again\", \"k3\": \"last\"}";
  const Value v = parsed(json);
  ASSERT_EQ(v.Keys.size(), 40u);
  ASSERT_EQ(v.Vals.size(), 40u);
  EXPECT_EQ(v.Keys[3], "k3");
  EXPECT_EQ(v.Get("k3").Str, "last");
  EXPECT_EQ(v.Keys[30], "k30");
  EXPECT_EQ(v.Get("k30").Str, "again");
  // The last distinct key is still at 39: the repeats neither took a place nor moved the keys
  // after them.
  EXPECT_EQ(v.index("k39"), 39);
}

// Offsets count from 0, and running out of input reports the length of the text: "[1" fails at
// offset 2. "01" is read as the complete number 0 followed by extra data. In the last case the
// brackets at offsets 0 to 999 are accepted and the one at 1000 is one level too many.
TEST(ParseTest, Errors) {
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {"1 2", "extra data after JSON value"},
      {"{} x", "extra data after JSON value"},
      {"[1]]", "extra data after JSON value"},
      {"null,", "extra data after JSON value"},
      {"]", "unexpected JSON token ]"},
      {"}", "unexpected JSON token }"},
      {"[1,]", "unexpected JSON token ]"},
      {"{\"a\":}", "unexpected JSON token }"},
      {"[,1]", "unexpected JSON token ,"},
      {":", "unexpected JSON token :"},
      {"", "unexpected end of JSON input at offset 0"},
      {"   ", "unexpected end of JSON input at offset 3"},
      {"[1", "unexpected end of JSON input at offset 2"},
      {"\"abc", "unexpected end of JSON input at offset 4"},
      {"nul", "unexpected end of JSON input at offset 3"},
      {"nulx", "invalid character 'x' in literal null at offset 3"},
      {"x", "invalid character 'x' looking for beginning of value at offset 0"},
      {"01", "extra data after JSON value"},
      {"-", "unexpected end of JSON input at offset 1"},
      {"-a", "invalid character 'a' in numeric literal at offset 1"},
      {"1.", "unexpected end of JSON input at offset 2"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal at offset 2"},
      {"1e+", "unexpected end of JSON input at offset 3"},
      {"[1 2]", "invalid character '2' after array element at offset 3"},
      {"{\"a\" 1}", "invalid character '1' after object key at offset 5"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair at offset 7"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string at offset 1"},
      {"\"a\nb\"", "invalid character 0x0a in string literal at offset 2"},
      {"\"\\x\"", "invalid character 'x' in string escape code at offset 2"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape at offset 5"},
      {std::string(1001, '[') + std::string(1001, ']'), "JSON nested too deeply at offset 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Result<Value> v = Parse(c.json);
    // Stops here if the parse succeeded, since the next line reads the error, which a Result with
    // a value doesn't have.
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().Message, c.message);
  }
  // As deep as is allowed still reads.
  EXPECT_TRUE(Parse(std::string(1000, '[') + std::string(1000, ']')).has_value());
}

// Every value counts toward the limit: items, an object's values and the
// containers themselves; keys do not.
TEST(ParseTest, AParseBuildsAtMostItsLimitOfValues) {
  struct Case {
    std::string json;
    size_t limit;
    bool reads;
  };
  // "[0,0,0]" counts as 4, the list and its three items, so a limit of 4 reads and 3 fails. The
  // object counts as 3: itself, the list and the inner object. A limit is inclusive.
  const Case cases[] = {
      {"[0,0,0]", 4, true},
      {"[0,0,0]", 3, false},
      {"{\"a\":[],\"b\":{}}", 3, true},
      {"{\"a\":[],\"b\":{}}", 2, false},
      {"\"text\"", 1, true},
      {"[[[]]]", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json + " within " + std::to_string(c.limit));
    const Result<Value> v = Parse(c.json, c.limit);
    EXPECT_EQ(v.has_value(), c.reads);
    if (!v) {
      EXPECT_EQ(v.error().Message, "JSON holds more than " + std::to_string(c.limit) + " values");
    }
  }
  // The default limit: a few MiB of "0," is refused, not read into gigabytes.
  std::string zeros = "[";
  // With the closing "0" and the list itself this makes kMaxValues + 2 values, just past the
  // default limit. The message below spells out 1048576, so changing the constant also needs a
  // change there.
  for (size_t i = 0; i < kMaxValues; ++i) zeros += "0,";
  const Result<Value> v = Parse(zeros + "0]");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Message, "JSON holds more than 1048576 values");
}

TEST(ParseTest, StringsDecodeToValidText) {
  struct Case {
    std::string json;
    std::string want;
  };
  // A surrogate without its partner becomes U+FFFD (EF BF BD), and the character after it is kept.
  // Some literals are split because a C++ hex escape takes as many hex digits as follow: "\xff"
  // directly before "b" would be read as one longer escape.
  const Case cases[] = {
      {R"("a\"b")", "a\"b"},
      {R"("\b\f\n\r\t\\\/")", "\b\f\n\r\t\\/"},
      {R"("\u00e9")", "\xc3\xa9"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83dx")", "\xef\xbf\xbdx"},          // a lone high surrogate
      {R"("\ude00")", "\xef\xbf\xbd"},            // a lone low surrogate
      {R"("\ud83d\u0041")",
       "\xef\xbf\xbd"
       "A"},  // a high surrogate and no low one
      {"\"\xc3\xa9\"", "\xc3\xa9"},
      {"\"a\xff"
       "b\"",
       "a\xef\xbf\xbd"
       "b"},  // invalid UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parsed(c.json).Str, c.want);
  }
}

// A key holding null is present and prints as "None", while an absent key gives the caller's
// fallback. Get on something that isn't an object acts like an absent key, so chains of Get need
// no checks between them.
TEST(ValueTest, GetOnMissingAndWrongKinds) {
  const Value object = parsed(R"({"a": {"b": "x"}, "n": null})");
  EXPECT_EQ(object.Get("a").Get("b").Text("?"), "x");
  EXPECT_TRUE(object.Get("n").Exists());
  EXPECT_EQ(object.Get("n").Text("?"), "None");
  EXPECT_EQ(object.Get("A").Text("?"), "?");  // keys are case-sensitive
  const std::string not_objects[] = {R"([{"a": 1}])", R"("a")", "1", "null"};
  for (const std::string& json : not_objects) {
    SCOPED_TRACE(json);
    const Value& missing = parsed(json).Get("a");
    EXPECT_FALSE(missing.Exists());
    // A missing value has the same Kind as a real null, so Exists is what tells the two apart.
    EXPECT_EQ(missing.Kind, Kind::kNull);
    EXPECT_EQ(missing.Text("x"), "x");
    EXPECT_EQ(missing.Or("x"), "x");
    EXPECT_FALSE(missing.Truthy());
    EXPECT_EQ(missing.Get("b").Text("y"), "y");
    EXPECT_EQ(parsed(json).index("a"), -1);
  }
}

// Text falls back just for a missing value, so its "?" appears in no row here; Or falls back for a
// falsy value as well. A number's truth comes from its value, not its text: "0e5" and the
// underflowing "1e-400" are false, while "1E400" is true. A bare true prints as Python's "True",
// but lists and objects print as JSON.
TEST(ValueTest, TruthyTextAndOr) {
  struct Case {
    std::string json;
    bool truthy;
    std::string text;  // Text("?")
    std::string or_;   // Or("?")
  };
  const Case cases[] = {
      {"null", false, "None", "?"},
      {"true", true, "True", "True"},
      {"false", false, "False", "?"},
      {"0", false, "0", "?"},
      {"-0.0", false, "-0.0", "?"},
      {"0e5", false, "0.0", "?"},
      {"1e-400", false, "0.0", "?"},
      {"1E400", true, "1E400", "1E400"},
      {"2.50", true, "2.5", "2.5"},
      {"7", true, "7", "7"},
      {R"("")", false, "", "?"},
      {R"("0")", true, "0", "0"},
      {R"("a\"b")", true, "a\"b", "a\"b"},
      {"[]", false, "[]", "?"},
      {"{}", false, "{}", "?"},
      {"[0]", true, "[0]", "[0]"},
      {R"({"k": "\u00e9"})", true, R"({"k": "\u00e9"})", R"({"k": "\u00e9"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Value v = parsed(c.json);
    EXPECT_EQ(v.Truthy(), c.truthy);
    EXPECT_EQ(v.Text("?"), c.text);
    EXPECT_EQ(v.Or("?"), c.or_);
  }
}

// An indent of 0 still breaks lines, with no spaces in front; a negative one keeps everything on
// one line. Empty lists and objects stay closed up at any indent, and a scalar ignores it.
TEST(DumpsTest, Indented) {
  struct Case {
    std::string json;
    int indent;
    std::string want;
  };
  const Case cases[] = {
      {R"([1, {"a": []}])", 1, "[\n 1,\n {\n  \"a\": []\n }\n]"},
      {R"([1, {"a": []}])", 0, "[\n1,\n{\n\"a\": []\n}\n]"},
      {R"({"a": {"b": [true, "x"]}, "c": {}})", 2,
       "{\n  \"a\": {\n    \"b\": [\n      true,\n      \"x\"\n    ]\n  },\n  \"c\": {}\n}"},
      {"[]", 1, "[]"},
      {"3.0", 4, "3.0"},
      {R"({"\u00e9": "\ud83d\ude00"})", -1, R"({"\u00e9": "\ud83d\ude00"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Dumps(parsed(c.json), c.indent), c.want);
  }
  // A default Value was never parsed, yet it prints as null rather than failing.
  EXPECT_EQ(Dumps(Value{}, 1), "null");
}

TEST(QuoteTest, Escapes) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"K1ABC", R"("K1ABC")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
      {" ~", R"(" ~")"},
      {"\xc3\xa9", R"("\u00e9")"},
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
      {"\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},           // an invalid byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is invalid
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Quote(c.text), c.want);
  }
}

}  // namespace
}  // namespace kdv::pyfmt
