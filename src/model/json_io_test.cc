/*
 * Checks the JSON reader and writers through their public functions: text goes in, and the
 * resulting value, error message or written bytes are compared with fixed expectations. Most
 * inputs pass through `parse_ok` or `parse_error`, which record a failure and return an empty
 * result, so the calling test carries on. The observer tests share one recording class that logs
 * each callback and can stop the read or replace a value. Several writer tests read their input or
 * output with the same reader, so a broken reader can make them fail too.
 */
#include "model/json_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "util/utf8.h"

namespace nbw {
namespace {

Json parse_ok(std::string_view text) {
  Result<Json, std::string> r = parse_json(text);
  EXPECT_TRUE(r.ok()) << text << " -> " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : Json();
}

// Only the first 80 bytes of the input go into the failure text, since some tests pass in a
// million bytes.
std::string parse_error(std::string_view text) {
  Result<Json, std::string> r = parse_json(text);
  EXPECT_FALSE(r.ok()) << "parsed: " << text.substr(0, 80);
  return r.ok() ? std::string() : r.error();
}

TEST(JsonRead, KeepsIntegerKindsApartAndDoublesExact) {
  // The second number is 2^64-1, the largest unsigned value, and the third is one more. 1e-320 is
  // below the smallest normal double, so it must survive as a subnormal instead of becoming zero
  // or an error.
  Json v = parse_ok(R"([-9223372036854775808, 18446744073709551615, 18446744073709551616, 0.1, 1e-320, 7])");
  EXPECT_TRUE(v[0].is_number_integer());
  EXPECT_EQ(v[0].get<int64_t>(), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(v[1].is_number_unsigned());
  EXPECT_EQ(v[1].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  // Integers beyond 64 bits stay exact, as Python keeps them.
  EXPECT_EQ(json_big_integer_text(v[2]), "18446744073709551616");
  EXPECT_EQ(v[3].get<double>(), 0.1);
  EXPECT_EQ(v[4].get<double>(), 1e-320);
  EXPECT_EQ(v[5], 7);
}

TEST(JsonRead, DecodesEscapesAndSurrogatePairs) {
  // The surrogate pair joins as 0x10000 + (0x3D << 10) + 0x200 = U+1F600, the four bytes F0 9F 98
  // 80 expected below.
  Json v = parse_ok(R"(["a\"b\\c\/d\n\t\u00e9\ud83d\ude00\u0000"])");
  // The final \0 is part of the expected text. The array also holds the literal's own terminator,
  // which `sizeof expected - 1` leaves out.
  const char expected[] = "a\"b\\c/d\n\t\xC3\xA9\xF0\x9F\x98\x80\0";
  EXPECT_EQ(v[0].get<std::string>(), std::string(expected, sizeof expected - 1));
}

TEST(JsonRead, ARepeatedKeyKeepsTheLastValueWithoutAnObserver) {
  // The library's own parser supplies the expected value, and the repeated key changes from number
  // to array, so a leftover of the first value would show.
  EXPECT_EQ(parse_ok(R"({"a": 1, "b": 2, "a": [3]})"), Json::parse(R"({"a": [3], "b": 2})"));
}

TEST(JsonRead, ErrorsNameWhatAndWhere) {
  struct Case {
    std::string text;
    std::string what;
    std::string where;
  };
  const Case cases[] = {
      {"", "unexpected end of input", "line 1, column 1"},
      {"  \n", "unexpected end of input", "line 2, column 1"},
      {"{\n  \"a\": tru\n}", "invalid literal", "line 2, column 11"},
      {"[1,]", "syntax error", "line 1, column 4"},
      {"[1] [2]", "expected end of input", "line 1, column 5"},
      {"{\"a\" 1}", "syntax error", "line 1, column 6"},
      {"[1e400]", "number overflow parsing '1e400'", "line 1, column"},
      {"[-1e400]", "number overflow", "line 1"},
      {"\"\xff\"", "ill-formed UTF-8", "line 1, column 2"},
      {"\"\\ud800\"", "surrogate", "line 1"},
      {"\"a\x01\"", "control character", "line 1, column 3"},
      // Columns count characters, not bytes.
      {"{\"\xC3\xA9\xC3\xA9\": x}", "invalid literal", "line 1, column 8"},
      {"\xEF\xBB\xBF", "unexpected end of input", "line 1"},
      {"nul", "invalid literal", "line 1"},
      // The quoted token closes before what was expected.
      {"{bad", "invalid literal; last read: '{b'; expected string literal", "line 1, column 2"},
  };
  for (const Case& c : cases) {
    std::string message = parse_error(c.text);
    EXPECT_NE(message.find(c.what), std::string::npos) << c.text << " -> " << message;
    EXPECT_NE(message.find(" at " + c.where), std::string::npos) << c.text << " -> " << message;
    // The library starts its exception texts with this tag; it must not reach the reader's
    // messages.
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
  }
}

TEST(JsonRead, NestingIsBoundedWithoutRecursion) {
  std::string at_limit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parse_json(at_limit).ok());

  std::string over = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  EXPECT_NE(parse_error(over).find("nesting deeper than 1000 levels at line 1, column 1001"), std::string::npos);

  // No bracket is ever closed, so a nesting error rather than an end-of-input error shows that
  // reading stopped at the limit.
  std::string hostile(1'000'000, '[');
  EXPECT_NE(parse_error(hostile).find("nesting deeper"), std::string::npos);
  // Objects nest through their member values, so they need their own check of the limit.
  std::string objects;
  for (int i = 0; i < 200'000; ++i) objects += "{\"a\":";
  EXPECT_NE(parse_error(objects).find("nesting deeper"), std::string::npos);
}

TEST(JsonRead, ErrorMessagesStayShortAndValidUtf8) {
  // A huge string broken near its end must not be echoed whole into the message.
  std::string text = "[\"" + std::string(1'000'000, 'x') + "\xC3\x28\"]";
  std::string message = parse_error(text);
  EXPECT_LT(message.size(), 400u);
  // The bad sequence starts at column 1000003, after the bracket, the quote and a million x's. The
  // last digit is left off, so any column from 1000000 to 1000009 passes.
  EXPECT_NE(message.find("line 1, column 100000"), std::string::npos) << message;
  EXPECT_NE(message.find("xxx\xEF\xBF\xBD"), std::string::npos) << "the quoted end shows the bad byte: " << message;

  // A three-byte character cut short, then a run of lead bytes with no continuation: quoting any
  // of it raw would make the message ill-formed.
  std::string bad_bytes = "[\"\xE2\x82" + std::string(100, '\xE2') + "\"]";
  message = parse_error(bad_bytes);
  EXPECT_LT(message.size(), 400u);
  EXPECT_TRUE(is_valid_utf8(message)) << "anything quoted back must be printable";
}

// An observer that rejects repeated keys everywhere and records the paths it is shown.
class RecordingObserver : public JsonObserver {
 public:
  size_t watch_depth() const override { return 2; }
  // Applies to the root and to objects one step below it; an object two steps down keeps the last
  // value of a repeated key.
  bool rejects_duplicates(std::span<const JsonPathStep> path) const override { return path.size() < 2; }
  std::optional<std::string> on_value(std::span<const JsonPathStep> path, Json& value) override {
    std::string p;
    for (const JsonPathStep& s : path) p += s.is_index ? "[" + std::to_string(s.index) + "]" : "." + std::string(s.key);
    // Written out before the value may be replaced below, so the log shows what the reader
    // delivered. Copying the key into `p` matters too, as its view ends with the callback.
    seen.push_back(p + "=" + to_json_compact(value));
    if (value == "stop") return std::string("stopped here");
    if (value == "take") value = nullptr;
    return std::nullopt;
  }
  std::vector<std::string> seen;
};

TEST(JsonObserverTest, SeesShallowValuesWithTheirPathsInOrder) {
  RecordingObserver obs;
  Result<Json, std::string> r = parse_json(R"({"a": [1, {"deep": [2]}], "b": "take"})", obs);
  ASSERT_TRUE(r.ok()) << r.error();
  // Children come before their container, and the root, with its empty path, comes last. `deep` is
  // three steps down, beyond the watched depth, so it appears only inside its parents. The root's
  // entry already shows the null put in place of "take".
  EXPECT_EQ(obs.seen, (std::vector<std::string>{".a[0]=1", ".a[1]={\"deep\":[2]}", ".a=[1,{\"deep\":[2]}]",
                                                ".b=\"take\"", "={\"a\":[1,{\"deep\":[2]}],\"b\":null}"}));
  EXPECT_TRUE(r.value()["b"].is_null()) << "the observer took the value over";
}

TEST(JsonObserverTest, RejectsRepeatedKeysWhereAskedAndPlacesErrors) {
  RecordingObserver obs;
  std::string message = parse_json("{\"a\": 1,\n \"a\": 2}", obs).error();
  // Column 4 is the closing quote of the second key: the repeat is reported once the key has been
  // read, before its value.
  EXPECT_EQ(message, "duplicate field `a` at line 2, column 4");

  RecordingObserver deeper;
  EXPECT_TRUE(parse_json(R"({"x": {"y": {"k": 1, "k": 2}}})", deeper).ok()) << "depth 2 keeps the last";

  RecordingObserver stopping;
  EXPECT_EQ(parse_json("[1,\n\"stop\"]", stopping).error(), "stopped here at line 2, column 6");
}

TEST(JsonWrite, EscapesOnlyWhatJsonRequires) {
  std::string out;
  const char text[] = "q\" b\\ / \n\r\t\b\f \x01\x1f\x7f \xC3\xA9 \xF0\x9F\x98\x80 \0";
  // The explicit length keeps the embedded \0 in the input. 0x7f is not below U+0020, so it stays
  // as it is.
  append_json_string(out, std::string(text, sizeof text - 1));
  EXPECT_EQ(out, "\"q\\\" b\\\\ / \\n\\r\\t\\b\\f \\u0001\\u001f\x7f \xC3\xA9 \xF0\x9F\x98\x80 \\u0000\"");
}

TEST(JsonWrite, DoublesAreSpelledAsJupyterFilesSpellThem) {
  // The notation switches at both ends of the range: 0.0001 and 1e15 stay fixed, while 1e-05 and
  // 1e16 take an exponent. 9007199254740993 is 2^53+1, which no double holds, so it is already
  // ...992 before it is written.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {2.5e-07, "2.5e-07"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {123456789012345680000.0, "1.2345678901234568e+20"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {-1.5e-10, "-1.5e-10"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e22, "1e+22"},
      {1234567890123456.7, "1234567890123456.8"},
      {999999999999999.9, "999999999999999.9"},
      {0.000099999, "9.9999e-05"},
      {3.0e-5, "3e-05"},
      {100.0, "100.0"},
      {-12345.678, "-12345.678"},
  };
  for (const auto& [d, expected] : cases) {
    std::string out;
    append_json_double(out, d);
    EXPECT_EQ(out, expected);
    // What is written reads back to the very same double.
    Json back = parse_ok(out);
    // Whole doubles must keep a fraction or an exponent, or they would read back as integers.
    ASSERT_TRUE(back.is_number_float()) << out;
    double again = back.get<double>();
    // Compares bits, because `==` would accept 0.0 for -0.0.
    EXPECT_EQ(std::memcmp(&again, &d, sizeof d), 0) << out;
  }
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::string out;
    append_json_double(out, d);
    EXPECT_EQ(out, "null");
  }
}

TEST(JsonWrite, IndentedLayoutWithSortedKeysAndInlineEmptyContainers) {
  // Byte order puts Z (0x5A) before a (0x61) and z (0x7A), with the accented key (0xC3) last.
  Json v = parse_ok(R"({"b": [1, -2, {"z": null, "Z": true, "\u00e9": false, "a": 1.5}], "a": {}, "c": []})");
  EXPECT_EQ(to_json_pretty(v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -2,\n"
            "    {\n"
            "      \"Z\": true,\n"
            "      \"a\": 1.5,\n"
            "      \"z\": null,\n"
            "      \"\xC3\xA9\": false\n"
            "    }\n"
            "  ],\n"
            "  \"c\": []\n"
            "}");
  std::string nested;
  // Starting from level 2, the member gets 3 * 2 = 6 blanks, the element 8 and the closing brace
  // 4; the opening brace gets none, since the caller has already placed it.
  append_json_pretty(nested, parse_ok(R"({"k": [1]})"), 2);
  EXPECT_EQ(nested, "{\n      \"k\": [\n        1\n      ]\n    }");
  EXPECT_EQ(to_json_pretty(Json("x")), "\"x\"");
}

TEST(JsonWrite, CompactFormHasNoBlanks) {
  EXPECT_EQ(to_json_compact(parse_ok(R"({"tags": ["a", "b"], "n": [1, 2.0, null, true], "o": {}, "e": []})")),
            R"({"e":[],"n":[1,2.0,null,true],"o":{},"tags":["a","b"]})");
  EXPECT_EQ(to_json_compact(Json("x\"y")), R"("x\"y")");
  EXPECT_EQ(to_json_compact(Json(-3)), "-3");
}

TEST(JsonWrite, ReadingWhatWasWrittenGivesTheSameValue) {
  const char* text = R"({"a": [1, 2.5, -0.0, 1e300, "s\u0007", {"x": [[], {}]}], "b": 18446744073709551615})";
  Json v = parse_ok(text);
  // Equality ignores the sign of -0.0 here; the bitwise check of doubles covers it.
  EXPECT_EQ(parse_ok(to_json_pretty(v)), v);
  EXPECT_EQ(parse_ok(to_json_compact(v)), v);
  // The estimate serves to allocate a buffer once, so for this value it must not fall below the
  // real size.
  EXPECT_LE(to_json_pretty(v).size(), estimate_pretty_size(v));
}

TEST(JsonPosition, CountsLinesAndCharacters) {
  EXPECT_EQ(describe_position("", 0), "line 1, column 1");
  EXPECT_EQ(describe_position("ab\ncd", 4), "line 2, column 2");
  // Byte 4 is the x after two two-byte characters, hence column 3.
  EXPECT_EQ(describe_position("\xC3\xA9\xC3\xA9x", 4), "line 1, column 3");
  // An offset beyond the text counts as its end, just after the b.
  EXPECT_EQ(describe_position("ab", 99), "line 1, column 3");
}

}  // namespace
}  // namespace nbw
