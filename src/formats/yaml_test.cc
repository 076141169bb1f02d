/*
 * Checks YAML reading and writing through the public functions alone: fixed tables pin how scalars
 * resolve and which bytes are written, and round trips tie the two directions together. Most
 * writing tests pass a value to expect_round_trip, which emits it, reads the text back and emits
 * again. Documents that must be refused go straight to parse_yaml. The tests share no state and
 * may run in any order; the random one fixes its seed so that a failure repeats.
 */
#include "formats/yaml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/json_io.h"
#include "model/json_text_value.h"

namespace nbw {
namespace {

// Records a failure without stopping the test when the text is refused, then returns null so the
// caller can go on. A case that expects null therefore relies on the check in here to tell a real
// null from an error.
Json parsed(std::string_view text) {
  auto r = parse_yaml(text);
  EXPECT_TRUE(r.ok()) << text << "\n" << (r.ok() ? "" : r.error().message);
  return r.ok() ? r.value() : Json();
}

// Checks two things: the value survives reading, and emitting the value read gives the same bytes
// again. The fatal assertion leaves only this helper, so a caller's loop goes on to its next
// value.
void expect_round_trip(const Json& value) {
  std::string text = emit_yaml(value);
  auto back = parse_yaml(text);
  ASSERT_TRUE(back.ok()) << text << "\n" << back.error().message;
  EXPECT_EQ(back.value(), value) << text;
  EXPECT_EQ(emit_yaml(back.value()), text);
}

TEST(YamlRead, PlainScalarsResolveByTheCoreSchema) {
  struct Case {
    const char* text;
    Json expected;
  };
  // Pairs sit on both sides of a rule: 0o17 is octal, 1*8+7 = 15, but 0b11 stays text, and 007 is
  // decimal 7. 1e400 overflows a double and stays text, while 1e-400 underflows to 0.0. Quotes or
  // an explicit tag override what the plain form would resolve to.
  const Case cases[] = {
      {"~", nullptr},
      {"null", nullptr},
      {"NULL", nullptr},
      {"", nullptr},
      {"true", true},
      {"False", false},
      {"yes", "yes"},
      {"off", "off"},
      {"42", 42u},
      {"-7", -7},
      {"+7", 7u},
      {"007", 7u},
      {"0x1F", 31u},
      {"0o17", 15u},
      {"0b11", "0b11"},
      {"1.3", 1.3},
      {"-.5", -0.5},
      {"1e3", 1000.0},
      {"1.", 1.0},
      {"1.16.4", "1.16.4"},
      {"2020-01-01", "2020-01-01"},
      {"'1.3'", "1.3"},
      {"\"true\"", "true"},
      {"!!str 12", "12"},
      {"!!float 1", 1.0},
      {"1e400", "1e400"},
      {"1e-400", 0.0},
      {"18446744073709551615", 18446744073709551615u},
      {"-9223372036854775808", INT64_MIN},
      {"héllo wörld 😀", "héllo wörld 😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
  EXPECT_TRUE(std::isinf(parsed("-.inf").get<double>()));
  // NaN is unequal even to itself, so it can't be a row in the table above and needs its own
  // predicate.
  EXPECT_TRUE(std::isnan(parsed(".nan").get<double>()));
  // Integers beyond 64 bits keep their digits, as they do in an .ipynb file, and are written back
  // with all of them.
  const std::pair<const char*, const char*> big[] = {{"99999999999999999999999", "99999999999999999999999"},
                                                     {"-000123456789012345678901", "-123456789012345678901"},
                                                     {"+18446744073709551616", "18446744073709551616"}};
  // Leading zeros and a plus sign are dropped but a minus stays, so -000123... becomes -123....
  // The emitted line has no quotes, which keeps the value a number when it is read again.
  for (const auto& [text, digits] : big) {
    const Json value = parsed(text);
    EXPECT_EQ(json_big_integer_text(value), digits) << text;
    EXPECT_EQ(emit_yaml(Json{{"n", value}}), "n: " + std::string(digits) + "\n") << text;
  }
}

TEST(YamlRead, KeysKeepTheirWrittenText) {
  Json v = parsed("1: a\ntrue: b\n~: c\n'x y': d\n");
  EXPECT_EQ(v, Json({{"1", "a"}, {"true", "b"}, {"~", "c"}, {"x y", "d"}}));
}

// An alias may also stand as a key when its anchor holds a scalar: *y gives the key "key". The
// space before the colon ends the alias name. An alias to a mapping is refused as a key, just as a
// mapping written there would be.
TEST(YamlRead, AnchorsAndAliasesCopyValues) {
  Json v = parsed("a: &x {k: [1, 2]}\nb: *x\nc: &y key\n*y : 3\n");
  EXPECT_EQ(v["b"], v["a"]);
  EXPECT_EQ(v["key"], 3u);
  EXPECT_FALSE(parse_yaml("a: &x {k: 1}\n*x : 3\n").ok());
}

// Calls parse_yaml directly, since parsed would record a failure for the very error wanted here.
// Only the refusal is checked, not its message.
TEST(YamlRead, RefusesWhatJsonCannotHoldOrWeDoNotTrust) {
  const char* bad[] = {
      "!!python/object:os.system x",  // foreign tag
      "a: !!binary aGVsbG8=",         // binary
      "!!int abc",                    // tag that does not fit the text
      "? [1, 2]\n: x",                // complex key
      "a: *nowhere",                  // unknown alias
      "a: 1\n---\nb: 2",              // two documents
      "a: [1, 2",                     // syntax error
      "a: &x [*x]",                   // self-reference
      "\xff\xfe",                     // not UTF-8
  };
  for (const char* text : bad) EXPECT_FALSE(parse_yaml(text).ok()) << text;
}

TEST(YamlRead, ErrorsNameTheLine) {
  // The sequence opened on the second line and the mapping opened on the third are never closed,
  // so the error comes from the syntax and not from a limit.
  auto r = parse_yaml("a: 1\nb: [1,\n c: {\n");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("line"), std::string::npos) << r.error().message;
}

TEST(YamlRead, HostileDocumentsEndInAnErrorQuickly) {
  // Billion laughs: each level doubles nine times.
  std::string bomb = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  // Each key from b to z holds nine aliases to the one before. Counting a list and each of its
  // texts as nodes, a has 10, b copies 90, c 819 and d 7380, together 8289; the first alias in e
  // adds 7381 and passes the default 10000.
  for (char c = 'b'; c <= 'z'; ++c) {
    std::string prev(1, char(c - 1));
    bomb += std::string(1, c) + ": &" + c + " [*" + prev + ",*" + prev + ",*" + prev + ",*" + prev + ",*" + prev +
            ",*" + prev + ",*" + prev + ",*" + prev + ",*" + prev + "]\n";
  }
  auto r = parse_yaml(bomb);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("alias"), std::string::npos);

  // One large text aliased many times is bounded by bytes, not nodes.
  std::string wide = "a: &a \"" + std::string(1 << 20, 'x') + "\"\nb: [";
  // With the alias after the loop this makes 101 copies of a 1 MiB text. That is far below the
  // node limit, but sixteen copies already fill the 16 MiB byte limit and the seventeenth exceeds
  // it.
  for (int i = 0; i < 100; ++i) wide += "*a,";
  wide += "*a]\n";
  EXPECT_FALSE(parse_yaml(wide).ok());

  EXPECT_FALSE(parse_yaml(std::string(10000, '[') + std::string(10000, ']')).ok());
  std::string deep_block;
  // Each key is indented one space more than the last, so this nests 1000 block mappings, where
  // the text before it nested flow sequences by brackets.
  for (int i = 0; i < 1000; ++i) deep_block += std::string(i, ' ') + "k:\n";
  EXPECT_FALSE(parse_yaml(deep_block).ok());

  // An alias may not smuggle a deep value under a deep position.
  std::string nested = "a: &a " + std::string(60, '[') + std::string(60, ']') + "\nb: " + std::string(60, '[') + "*a" +
                       std::string(60, ']') + "\n";
  // The anchored value is 60 levels deep and its alias sits under 60 more. Neither part passes the
  // limit of 100 alone, but the expanded result has at least 120.
  EXPECT_FALSE(parse_yaml(nested).ok());
}

// Pins the exact edge of the default depth limit: 100 nested sequences are read, 101 are refused.
TEST(YamlRead, NestingWithinTheLimitIsFine) {
  Json v = parsed(std::string(100, '[') + std::string(100, ']'));
  EXPECT_TRUE(v.is_array());
  EXPECT_FALSE(parse_yaml(std::string(101, '[') + std::string(101, ']')).ok());
}

TEST(YamlWrite, LayoutOfAHeader) {
  Json meta = {{"jupyter",
                {{"kernelspec", {{"display_name", "Python 3"}, {"language", "python"}, {"name", "python3"}}},
                 {"nbweaver",
                  {{"formats", "ipynb,py:percent"},
                   {"text_representation", {{"format_version", "1.3"}, {"nbweaver_version", "1.16.4"}}}}},
                 {"tags", Json::array({"a", "b"})},
                 {"empty", Json::object()},
                 {"none", Json::array()}}}};
  // Members come out in key order, not as listed above: empty precedes kernelspec and none
  // precedes tags. The text 1.3 is quoted because it would read as a float, while 1.16.4 is no
  // number and stays plain.
  EXPECT_EQ(emit_yaml(meta),
            "jupyter:\n"
            "  empty: {}\n"
            "  kernelspec:\n"
            "    display_name: Python 3\n"
            "    language: python\n"
            "    name: python3\n"
            "  nbweaver:\n"
            "    formats: ipynb,py:percent\n"
            "    text_representation:\n"
            "      format_version: '1.3'\n"
            "      nbweaver_version: 1.16.4\n"
            "  none: []\n"
            "  tags:\n"
            "  - a\n"
            "  - b\n");
}

TEST(YamlWrite, NestedMappingFromMembersIsTheDocumentsText) {
  // Longer than the 1024 characters YAML allows for an implicit key, so the long-key layout is
  // compared as well.
  const std::string long_key(1200, 'k');
  const Json members_of[] = {
      Json::object(),
      {{"a", 1}},
      {{"empty", Json::object()}, {"list", Json::array({1, Json::object({{"x", "y z"}})})}, {"text", "two\nlines"}},
      {{long_key, {{"nested", Json::array()}}}, {"n", nullptr}, {"'quoted'", true}},
  };
  for (const Json& members : members_of) {
    std::vector<YamlMember> list;
    // The reference binds to the entries of the map itself, so the key views and value pointers in
    // the list stay valid while members lives. Walking the map also supplies its order, which the
    // equality below depends on.
    for (const auto& [key, value] : members.get_ref<const Json::object_t&>()) list.push_back({key, &value});
    EXPECT_EQ(emit_yaml_nested_mapping("jupyter", list), emit_yaml(Json{{"jupyter", members}})) << members.dump();
  }
}

// Values kept as their JSON text are laid out byte for byte as the values they stand for, at
// every place a value can stand: the whole document, a member of a header, an item of a list.
TEST(YamlWrite, ValuesKeptAsTextWriteTheBytesOfTheirValues) {
  const std::string long_key(1200, 'k');
  std::vector<std::string> texts = {
      "{\"runs\": [{\"run\": 0, \"ok\": true, \"tag\": \"t0\"}, {\"run\": 1, \"ok\": false, \"tag\": null}]}",
      "[[1, [2, [3, []]]], {\"a\": {\"b\": {}}}, [{\"x\": [1, 2]}, {}]]",
      "{\"1\": 1, \"true\": 2, \"null\": 3, \"\": 4, \"a: b\": 5, \"- x\": 6, \"#c\": 7, \"line\\nbreak\": 8, "
      "\"\\u00e9\": 9, \"it's\": 10, \"tab\\tkey\": 11, \"" +
          long_key + "\": 12}",
      "[\"yes\", \"1.0\", \"0x1F\", \"\", \" lead\", \"trail \", \"multi\\nline\\n\", \"multi\\nline\", "
      "\"  indented\\nblock\", \"\\u0000\\u0085\\u2028\", \"caf\\u00e9 \\ud83d\\ude00\", \"'q' \\\"d\\\"\", "
      "\"a # b\", \"k: v\", \"---\", \"last line \\nends in a blank \"]",
      "[0, -0, -0.0, 1.0, 1.5e300, 1e-400, 2.5e-7, 1e16, 123.456, 18446744073709551615, -9223372036854775808, "
      "123456789012345678901234567890, -98765432109876543210]",
      "{\"b\": 1, \"a\": 2, \"b\": {\"last\": [\"wins\"]}, \"\\u0061\": 3}",
      "{\"nested\": {\"list\": [[], {}, [[]], [{}]], \"deep\": {\"er\": {\"est\": [true, null]}}}}",
  };
  // Deep nesting with keys out of order at every level, and lists of objects between them.
  std::string deep;
  // Every third level opens a list and an object, the others just an object, so 300 levels make
  // 400 nested collections. That is beyond the reader's default depth, which is why this test
  // compares emitted texts and never reads them back.
  for (int level = 0; level < 300; ++level) deep += level % 3 == 2 ? "[{\"z\": 1, \"y\": " : "{\"b\": [0, {}], \"a\": ";
  deep += "\"end\"";
  // The condition tests before it decrements, so the body sees 299 down to 0 and closes the levels
  // in reverse order of opening.
  for (int level = 300; level-- > 0;) deep += level % 3 == 2 ? "}, 2]" : "}";
  texts.push_back(deep);
  // One text repeats a key and spells another through an escape, so equal output needs both forms
  // to settle duplicates and order keys alike.
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Result<Json, std::string> tree = parse_json(text);
    ASSERT_TRUE(tree.ok());
    const Json kept = json_kept_as_text(text);
    EXPECT_EQ(emit_yaml(kept), emit_yaml(*tree));
    EXPECT_EQ(emit_yaml(Json::array({kept, 1})), emit_yaml(Json::array({*tree, 1})));
    EXPECT_EQ(emit_yaml(Json{{"m", kept}}), emit_yaml(Json{{"m", *tree}}));
    // The second member is a parsed tree in both lists, so a member written from kept text is
    // followed by an ordinary one and must leave the layout intact for it.
    const YamlMember from_text[] = {{"a", &kept}, {"z", &*tree}};
    const YamlMember from_tree[] = {{"a", &*tree}, {"z", &*tree}};
    EXPECT_EQ(emit_yaml_nested_mapping("jupyter", from_text), emit_yaml_nested_mapping("jupyter", from_tree));
  }
}

TEST(YamlWrite, QuotingOfTexts) {
  struct Case {
    const char* text;
    const char* written;
  };
  // A literal block with a final line feed uses "|" and one without uses "|-". A first line
  // starting with a space needs the explicit indent, "|2-", or that space would count as
  // indentation. Text ending in two line feeds or in a blank goes to double quotes.
  const Case cases[] = {
      {"", "''"},
      {"1.3", "'1.3'"},
      {"true", "'true'"},
      {"Null", "'Null'"},
      {"~", "'~'"},
      {"0x1f", "'0x1f'"},
      {"-0b101", "'-0b101'"},
      {"0123", "'0123'"},
      {"1e5", "'1e5'"},
      {".inf", "'.inf'"},
      {"yes", "yes"},
      {"1.16.4", "1.16.4"},
      {"a: b", "'a: b'"},
      {"a #b", "'a #b'"},
      {"#x", "'#x'"},
      {"- x", "'- x'"},
      {"-x", "-x"},
      {" lead", "' lead'"},
      {"it's", "it's"},
      {"'q'", "'''q'''"},
      {"ends:", "'ends:'"},
      {"---", "'---'"},
      {"naïve 😀", "naïve 😀"},
      {"tab\there", "'tab\there'"},
      {"bell\x07", "\"bell\\x07\""},
      {"nel\xc2\x85", "\"nel\\N\""},
      {"a\nb", "|-\n  a\n  b"},
      {"a\nb\n", "|\n  a\n  b"},
      {" a\nb", "|2-\n   a\n  b"},
      {"a\n\n", "\"a\\n\\n\""},
      {"a\nb ", "\"a\\nb \""},
  };
  for (const auto& c : cases) {
    // The line feed added here is the one that ends every document; for "a\nb\n" it also serves as
    // the text's own last line feed.
    EXPECT_EQ(emit_yaml(Json(c.text)), std::string(c.written) + "\n") << c.text;
    expect_round_trip(Json({{"k", c.text}}));
    // The same text must survive as a key too, where a multi-line text has to be read back from
    // key position.
    expect_round_trip(Json({{c.text, 1}}));
    expect_round_trip(Json::array({c.text}));
  }
}

TEST(YamlWrite, NumbersReadBackAsNumbers) {
  // Includes the smallest positive double, 5e-324, and 1.2345678901234568e+20, which needs 17
  // significant digits to read back exactly.
  const double doubles[] = {
      0.0, -0.0, 1.0, 2.5, 0.1, 1e-5, 1e16, 1.2345678901234568e+20, 1e300, -3.75, 123456789012345.6, 5e-324};
  for (double d : doubles) expect_round_trip(Json({{"x", d}}));
  EXPECT_EQ(emit_yaml(Json(1e-5)), "1e-05\n");
  EXPECT_EQ(emit_yaml(Json(1e16)), "1e+16\n");
  // The ".0" keeps a whole float from reading back as an integer.
  EXPECT_EQ(emit_yaml(Json(2.0)), "2.0\n");
  EXPECT_EQ(emit_yaml(Json(0.0001)), "0.0001\n");
  expect_round_trip(Json({{"i", -5}, {"u", 18446744073709551615u}, {"n", nullptr}, {"b", false}}));
  EXPECT_TRUE(std::isinf(parse_yaml(emit_yaml(Json(INFINITY))).value().get<double>()));
}

TEST(YamlWrite, NestedCollectionsRoundTrip) {
  Json v = Json::parse(R"({
    "a": [[1, [2, 3]], {"b": {"c": [4, {"d": "x\ny\n"}]}}, [], {}, "multi\nline"],
    "list of maps": [{"k": "v", "m": {"n": [1, 2]}}, {"only": "x\n  indented"}],
    "deep": {"e": {"f": {"g": {"h": ["one\ntwo", " three\nfour"]}}}}
  })");
  expect_round_trip(v);
  expect_round_trip(v["a"]);
  // A collection inside a list starts on the line of its dash, giving "- - 1", and its later lines
  // are indented by two. The list under b keeps b's own indentation.
  EXPECT_EQ(emit_yaml(Json::parse(R"([[1, 2], {"a": 1, "b": [3]}])")), "- - 1\n  - 2\n- a: 1\n  b:\n  - 3\n");
}

TEST(YamlWrite, LongKeysAndLinesStayWhole) {
  std::string long_text(5000, 'x');
  std::string long_key = std::string(2000, 'k');
  Json v = {{"t", long_text + " with spaces " + long_text},
            {long_key, {{"nested", 1}}},
            {long_key + "2", Json::array({1, 2})},
            {long_key + "3", "v"}};
  std::string text = emit_yaml(v);
  // Folding would break at a space and continue on an indented line, so a line feed, two spaces
  // and ten x's would show it.
  EXPECT_EQ(text.find("\n  " + long_text.substr(0, 10)), std::string::npos) << "folded";
  expect_round_trip(v);
  expect_round_trip(Json::array({v, Json::array({v})}));
  expect_round_trip(Json({{"outer", {{"inner", v}}}}));
}

// Random texts over an alphabet rich in YAML's special characters must always read back.
TEST(YamlWrite, RandomTextsRoundTrip) {
  const std::string pieces[] = {"a",   "b",   " ",  "  ",   ":",    "#",    "-",  "?",           "'",
                                "\"",  "\\",  "\n", "\t",   "[",    "]",    "{",  "}",           ",",
                                "&",   "*",   "!",  "|",    ">",    "%",    "@",  "`",           "1",
                                "0",   ".",   "e",  "é",    "😀",    "\x01", "\r", "\xc2\x85",    "\xe2\x80\xa8",
                                "---", "...", "~",  "true", "null", "0x",   "|-", "\xef\xbb\xbf"};
  // The standard fixes this generator's output for a given seed, so each run tests the same texts.
  std::mt19937 rng(1234);
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    // Zero to seven pieces are joined, so the empty text occurs too. Pieces are whole characters
    // or longer, which keeps each result valid UTF-8.
    int len = int(rng() % 8);
    for (int i = 0; i < len; ++i) s += pieces[rng() % std::size(pieces)];
    // Puts the text in four places: a member's value, a key, a list item and a value in a mapping
    // inside a list. No piece contains the letter k, so the random key can't collide with "k".
    expect_round_trip(Json({{"k", s}, {s, Json::array({s, {{"x", s}}})}}));
  }
}

}  // namespace
}  // namespace nbw
