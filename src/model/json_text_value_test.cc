/*
 * Checks that a value kept as text behaves like the tree `parse_json` builds from the same text.
 * Each entry of `kTexts` is turned into both forms, and the tree is the reference for building
 * back, compact writing and pretty writing. The other tests pin the exact bytes kept, the answers
 * for ordinary values and the in-place building of members.
 */
#include "model/json_text_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/json_io.h"

namespace nbw {
namespace {

// A failed parse is recorded without ending the test and yields null, so the caller's comparisons
// still run.
Json parsed(std::string_view text) {
  Result<Json, std::string> value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : Json();
}

// Texts whose values a kept text must stand for exactly: layout, unsorted and repeated keys,
// escapes, numbers the reader turns into other spellings.
const std::vector<std::string> kTexts = {
    "[1, 2, 3]",
    "{\n \"b\": 1,\n \"a\": [\n  true,\n  false,\n  null\n ]\n}",
    "{\"z\": {\"y\": {\"x\": [[], {}, [{}], \"\"]}}}",
    "{\"k\": 1, \"k\": {\"last\": \"wins\"}}",
    "{\"\\u00e9t\\u00e9\": \"caf\\u00e9\", \"e\": \"\\ud83d\\ude00 \\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u0001\"}",
    "[\"  blanks inside strings stay  \", \"tab\\tin\", \"\xc3\xa9\xe2\x82\xac\"]",
    "[1.0, 1.50, 1e16, 1E-5, 1e-400, -0, -0.0, 0.1, 123456789012345678901234567890, -98765432109876543210]",
    "[18446744073709551615, -9223372036854775808, 1e308, 2.5e-308]",
    "{\"b\\u0000\": 1, \"b\": 2, \"a\\\"q\": 3, \"\": 4}",
};

TEST(JsonKeptAsText, StandsForTheValueItsTextReadsAs) {
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    const Json tree = parsed(text);
    const Json kept = json_kept_as_text(text);
    ASSERT_TRUE(is_json_kept_as_text(kept));
    EXPECT_EQ(json_built(kept), tree);
    EXPECT_EQ(to_json_compact(kept), to_json_compact(tree));
    for (int indent : {0, 1, 3}) {
      for (int unit : {1, 2}) {
        std::string from_text = "<";
        std::string from_tree = "<";
        append_json_pretty(from_text, kept, indent, unit);
        append_json_pretty(from_tree, tree, indent, unit);
        EXPECT_EQ(from_text, from_tree) << indent << " " << unit;
      }
    }
    // Inside a tree too, as the member of notebook metadata it is.
    Json holder = {{"a", 1}, {"kept", kept}};
    Json built = {{"a", 1}, {"kept", tree}};
    EXPECT_EQ(to_json_pretty(holder), to_json_pretty(built));
    // The estimate may fall short, but not below half the real size: for 101 bytes written, 50 is
    // enough.
    EXPECT_GE(estimate_pretty_size(holder), to_json_pretty(holder).size() / 2);
  }
}

// The escaped quote in `x \" y` must not end the string; if it did, the blank after it would be
// dropped as layout.
TEST(JsonKeptAsText, KeepsNoBlankBetweenTokensAndEveryByteOfStrings) {
  const Json kept = json_kept_as_text("\r\n{ \"a b\" :\t[ 1 , \"x \\\" y\" ] ,\n \"c\":{ } }  ");
  EXPECT_EQ(json_kept_text(kept), "{\"a b\":[1,\"x \\\" y\"],\"c\":{}}");
}

TEST(JsonKeptAsText, OtherValuesAreNoKeptText) {
  for (const Json& value : {Json(nullptr), Json("text"), Json::array(), json_big_integer("123456789012345678901")}) {
    EXPECT_FALSE(is_json_kept_as_text(value));
    EXPECT_EQ(json_kept_text(value), "");
    EXPECT_EQ(json_built(value), value);
  }
}

TEST(BuildKeptMembers, TurnsEveryKeptMemberIntoItsValueAndLeavesTheRest) {
  Json object = {{"kept", json_kept_as_text("{\"b\": [1], \"a\": 2}")}, {"plain", {1, 2}}, {"n", 3}};
  build_kept_members(object);
  // Braces are read by shape: `{1}` is the array [1], while a list of pairs that start with a
  // string is an object.
  EXPECT_EQ(object, Json({{"kept", {{"a", 2}, {"b", {1}}}}, {"plain", {1, 2}}, {"n", 3}}));
  // `Json::array` is spelled out because braces around a single value can be taken as a copy of
  // that value.
  Json array = Json::array({json_kept_as_text("[1]")});
  build_kept_members(array);  // only the members of objects
  EXPECT_TRUE(is_json_kept_as_text(array[0]));
}

}  // namespace
}  // namespace nbw
