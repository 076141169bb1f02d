/*
 * Checks the quick JSON routines against the slower precise reader, which serves as the reference
 * for what is accepted and what value results. Two shared tables of good and bad documents drive
 * the comparison of building and skipping, and the good ones are used again to compare text laid
 * out directly with the layout of its built value. Other tests pin exact stop offsets, sweep a
 * special byte across a long string, and follow oversized integers from text to value and back.
 */
#include "model/json_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/json_io.h"

namespace nbw {
namespace {

// Forces the precise reader: an observer that watches nothing and accepts everything.
class PreciseOnly final : public JsonObserver {
 public:
  size_t watch_depth() const override { return 0; }
  // Answering false lets documents with a repeated key through, such as `{"a": 1, "a": [3]}` in
  // `kGood`, so the reference defines what a duplicate yields.
  bool rejects_duplicates(std::span<const JsonPathStep>) const override { return false; }
  std::optional<std::string> on_value(std::span<const JsonPathStep>, Json&) override { return std::nullopt; }
};

// The observer is a local, which is enough because the call finishes with it before returning. The
// result keeps the error text, which the tests print when a good document is refused.
Result<Json, std::string> precise(std::string_view text) {
  PreciseOnly observer;
  return parse_json(text, observer);
}

// Documents the precise reader accepts, each a trap for a hand-written reader.
const std::vector<std::string> kGood = {
    "0",
    "-0",
    "-0.0",
    "1.5e3",
    "1E-2",
    "0.1",
    "1e-320",
    "1e-400",
    "123456789012345678901234567890",
    "-98765432109876543210",
    "18446744073709551615",
    "18446744073709551616",
    "-9223372036854775808",
    "-9223372036854775809",
    "true",
    "false",
    "null",
    "\"\"",
    " [ ] ",
    "{}",
    R"("a\"b\\c\/d\n\t\r\b\f\u00e9\ud83d\ude00\u0000")",
    "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
    R"({"b": 1, "a": [1, 2, {"z": null, "y": [true, false]}], "c": {}})",
    R"({"a": 1, "a": [3]})",
    R"({"\u0062": 1, "a": 2})",
    R"({"b": {"d": 1, "c": [2, {"f": 0, "e": -0}]}, "a": "x", "c": {"y": 1, "z": 2}})",
    R"({"b": 1, "a": 2, "b": {"z": 3, "y": 4}})",
    R"({"output_type": "stream", "name": "stdout", "text": ["1\n"]})",
    // Escapes as the writer spells them, and escapes it spells otherwise.
    R"(["line\n\"q\" \\ \t\r\b\f\u0001\u001f", "\u001F", "\u0041", "\/", "\u000a", "\u0008", "\u00e9"])",
    "[1,2,3]",
    "\t\r\n [\"x\" , {\"k\" :\"v\"}]\n",
    R"({"data": {"image/png": "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=="}})",
    std::string(900, '[') + std::string(900, ']'),
    std::string(1000, '[') + std::string(1000, ']'),
};

// Documents it rejects.
const std::vector<std::string> kBad = {
    "",
    " ",
    "[",
    "]",
    "{",
    "[1,]",
    "{\"a\":1,}",
    "{\"a\" 1}",
    "{1: 2}",
    "01",
    "-",
    "1.",
    ".5",
    "1e",
    "+1",
    "1e400",
    "-1e400",
    "1" + std::string(400, '0'),
    "tru",
    "nul",
    "\"abc",
    "\"a\tb\"",
    "\"\\x\"",
    "\"\\u12\"",
    "\"\\ud800\"",
    "\"\\udc00\"",
    "\"\\ud800\\u0041\"",
    "\"\xff\"",
    "\"\xc0\xaf\"",
    "\"\xed\xa0\x80\"",
    "\"\xf4\x90\x80\x80\"",
    "\"\xe2\x82\"",
    "[1] x",
    "[1] [2]",
    "NaN",
    "[Infinity]",
    std::string(1001, '[') + std::string(1001, ']'),
};

TEST(ParseJsonFast, AcceptsWhatThePreciseReaderAcceptsAndBuildsTheSameValues) {
  for (const std::string& text : kGood) {
    SCOPED_TRACE(text.substr(0, 80));
    Result<Json, std::string> expected = precise(text);
    ASSERT_TRUE(expected.ok()) << expected.error();
    std::optional<Json> fast = parse_json_fast(text, nullptr);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(*fast, *expected);
    // Equality alone could let through numbers that compare equal but are stored as different
    // kinds, so the type is checked too.
    EXPECT_EQ(fast->type(), expected->type());
    std::optional<size_t> end = skip_json_value(text, 0, kMaxJsonDepth);
    ASSERT_TRUE(end.has_value());
    // Skipping ends right after the value, so white space may remain: for `" [ ] "` the end is 4
    // of 5 bytes.
    EXPECT_EQ(text.find_first_not_of(" \t\r\n", *end), std::string::npos);
  }
  for (const std::string& text : kBad) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_FALSE(precise(text).ok());
    EXPECT_FALSE(parse_json_fast(text, nullptr).has_value());
    EXPECT_FALSE(parse_json(text).ok());
    std::optional<size_t> end = skip_json_value(text, 0, kMaxJsonDepth);
    // Skipping judges a single value and not what follows it, so success is allowed here if
    // something other than white space is left. In `"[1] x"` the array ends at 3 and the `x` at 4
    // is what makes the document bad.
    EXPECT_TRUE(!end || text.find_first_not_of(" \t\r\n", *end) != std::string::npos);
  }
}

TEST(ReadJsonPrefix, StopsJustPastTheValueOrAtTheByteThatBrokeIt) {
  struct Case {
    std::string text;
    bool read;
    // A byte offset from the start of `text`, skipped white space included; when the text runs out
    // early it equals the text's length.
    size_t stop;
  };
  // Faults differ in where they are reported. A broken literal counts from its first byte (`tru`
  // gives 0), a bad escape from the character after the backslash, and an overflowing number from
  // its last digit (`[1e999]` gives 5). With 1001 opening brackets, offset 1000 is the first
  // bracket beyond the allowed depth.
  const std::vector<Case> cases = {
      {"  [1, 2] rest", true, 8},
      {"{\"a\": \"b\"}}", true, 10},
      {"-12.5e3,", true, 7},
      {"true false", true, 4},
      {"[1, x]", false, 4},
      {"tru", false, 0},
      {"\"abc\x01\"", false, 4},
      {"\"ab\\q\"", false, 4},
      {"\"a\xff\"", false, 2},
      {"\"abc", false, 4},
      {"[1 2]", false, 3},
      {"{\"a\" 1}", false, 5},
      {"-", false, 1},
      {"1.e5", false, 2},
      {"[1e999]", false, 5},
      {"", false, 0},
      {"   ", false, 3},
      {std::string(1001, '[') + std::string(1001, ']'), false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const JsonPrefix read = read_json_prefix(c.text);
    EXPECT_EQ(read.value.has_value(), c.read);
    EXPECT_EQ(read.stop, c.stop);
    if (read.value) {
      // The text is cut at the stop because `parse_json` refuses trailing content; the prefix
      // alone must give the same value.
      EXPECT_EQ(*read.value, parse_json(c.text.substr(0, c.stop)).value());
    }
  }
}

// Long strings are scanned many bytes at a time: a byte that ends or breaks the plain run must be
// found at every offset, whatever block or word boundary it falls on.
TEST(ReadJsonPrefix, FindsTheByteThatEndsAPlainRunAtAnyOffsetOfALongString) {
  struct Case {
    std::string inner;  // put after `offset` plain bytes, then 40 more and the closing quote
    bool read;
    std::string decoded;  // what `inner` reads as, when the string is read
    bool stops_inside;    // reading stops at `inner` (a fault, or the quote that closes early)
  };
  // The entries sit on both sides of the plain range: 0x1f breaks a string, while space and 0x7f
  // pass. `\xc3(` is a two-byte lead without its continuation, and its fault is reported at the
  // lead byte.
  const std::vector<Case> cases = {
      {"\"", true, "", true},
      {"\x01", false, "", true},
      {"\x1f", false, "", true},
      {"\xff", false, "", true},
      {"\xc3(", false, "", true},
      {"\\q", false, "", true},
      {"\xc3\xa9", true, "\xc3\xa9", false},
      {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80", false},
      {"\\n", true, "\n", false},
      {"\x7f~ ", true, "\x7f~ ", false},
  };
  for (const Case& c : cases) {
    // With the opening quote at 0, `inner` starts at each index from 1 to 70, which crosses every
    // alignment of a 64-byte block.
    for (size_t offset = 0; offset < 70; ++offset) {
      SCOPED_TRACE(testing::Message() << "inner " << testing::PrintToString(c.inner) << ", offset " << offset);
      const std::string text = "\"" + std::string(offset, 'a') + c.inner + std::string(40, 'b') + "\"";
      const JsonPrefix read = read_json_prefix(text);
      // This must be fatal, since the value is dereferenced below when the string is read whole.
      ASSERT_EQ(read.value.has_value(), c.read);
      if (c.stops_inside) {
        // `inner` begins at 1 + offset. An early quote is consumed, adding one, and a bad escape
        // stops on the character after the backslash, also adding one. At offset 5, `\x01` stops
        // at 6 and both the quote and `\q` stop at 7.
        EXPECT_EQ(read.stop, 1 + offset + (c.read ? 1 : 0) + (c.inner[0] == '\\' ? 1 : 0));
      } else {
        EXPECT_EQ(read.stop, text.size());
        EXPECT_EQ(read.value->get<std::string>(), std::string(offset, 'a') + c.decoded + std::string(40, 'b'));
      }
      const std::optional<size_t> skipped = skip_json_value(text, 0, kMaxJsonDepth);
      ASSERT_EQ(skipped.has_value(), c.read);
      if (skipped) {
        EXPECT_EQ(*skipped, read.stop);
      }
    }
  }
}

TEST(ParseJsonFast, IntegersBeyondSixtyFourBitsAreKeptExactlyAndWrittenBack) {
  const std::string text = R"({"big": 123456789012345678901234567890, "neg": [-98765432109876543210]})";
  // Both ways of calling `parse_json` are covered, without an observer and with one.
  for (const Json& v : {parse_json(text).value(), precise(text).value()}) {
    EXPECT_EQ(json_big_integer_text(v["big"]), "123456789012345678901234567890");
    EXPECT_EQ(to_json_compact(v), R"({"big":123456789012345678901234567890,"neg":[-98765432109876543210]})");
  }
}

TEST(AppendJsonTextPretty, LaysOutTextAsThePrettyWriterLaysOutItsValue) {
  for (const std::string& text : kGood) {
    if (text.size() > 1000) continue;  // the deep nesting case: the layout is not the point there
    SCOPED_TRACE(text);
    // The reference value comes from the precise reader, so a mistake in the quick one cannot hide
    // by appearing on both sides.
    Json value = precise(text).value();
    for (int unit : {1, 2}) {
      for (int indent : {0, 3}) {
        // Starting from a non-empty buffer shows that both writers append and leave earlier
        // content alone.
        std::string expected = "<";
        append_json_pretty(expected, value, indent, unit);
        std::string laid_out = "<";
        append_json_text_pretty(laid_out, text, indent, unit);
        EXPECT_EQ(laid_out, expected) << "unit " << unit << ", indent " << indent;
      }
    }
  }
}

}  // namespace
}  // namespace nbw
