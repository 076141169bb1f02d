/*
 * Checks reading and writing of cell option text, mostly through tables of literal inputs whose
 * text is printed when a row fails. Reading is tested from the inside out: one value, then a list
 * of options, then a title or language in front of that list. Writing is tested against exact
 * strings and then by round trips, where written text goes back through the readers and must give
 * the same map. Language names and the rule for which file types a cell runs in are checked
 * separately at the end.
 */
#include "text/cell_options.h"

#include <gtest/gtest.h>

#include <string>

namespace nbw {
namespace {

// Builds expected values with `Json::parse` instead of the functions under test, so the two sides
// of a comparison are made independently.
Json J(const char* text) { return Json::parse(text); }

// Spells the key out instead of using the header's constant, so changing that constant makes these
// tests fail.
Json incorrectly_encoded(const std::string& text) { return Json{{"incorrectly_encoded_metadata", text}}; }

TEST(OptionValue, ReadsJsonLiteralsNumbersQuotesAndLists) {
  struct Case {
    const char* text;
    Json expected;
  };
  // `+5`, `007` and `.5` are not JSON, yet they must still read as numbers. Numbers without a
  // finite value become null: `1e400` is too large for a double, so it joins `nan` and
  // `-Infinity`. The lowest int64 is here because its magnitude alone does not fit in an int64.
  const Case cases[] = {
      {"1", 1},
      {"  2 ", 2},
      {"+5", 5},
      {"007", 7},
      {"-3", -3},
      {"-9223372036854775808", INT64_MIN},
      {"1.5", 1.5},
      {"+2.5", 2.5},
      {".5", 0.5},
      {"1e400", nullptr},
      {"nan", nullptr},
      {"-Infinity", nullptr},
      {"True", true},
      {"true", true},
      {"False", false},
      {"None", nullptr},
      {"null", nullptr},
      {"'x'", "x"},
      {"\"a b\"", "a b"},
      {"\"é\"", "é"},
      // Quoted texts outside JSON are taken as they stand, without unescaping.
      {R"('a\'b')", R"(a\'b)"},
      {R"("a" "b")", R"(a" "b)"},
      {"[]", Json::array()},
      {"[  ]", Json::array()},
      {"[1, 'a', [2, 'b,c'], {\"k\": [1, 2]}]", J(R"([1, "a", [2, "b,c"], {"k": [1, 2]}])")},
      {"['x', True]", J(R"(["x", true])")},
      {R"({"a": [1, {"b": null}]})", J(R"({"a": [1, {"b": null}]})")},
  };
  for (const auto& c : cases) {
    auto value = parse_option_value(c.text, false);
    // ASSERT leaves the test at once, so the next line does not take a value out of a failed
    // result.
    ASSERT_TRUE(value.ok()) << c.text;
    EXPECT_EQ(*value, c.expected) << c.text;
  }
}

// Reads each text both ways: plain reading must fail, and wrapping must turn the same failure into
// a map. One bad item spoils a whole list, as `x` does in `[1, x]`, and `TRUE` fails although
// `True` and `true` are accepted.
TEST(OptionValue, UnreadableTextFailsOrIsWrapped) {
  for (const char* text :
       {"some-text", "", "'", "[1, x]", "{", "[", "1 2", "'a\"", "TRUE", "0x10", "[1, 'a', (3, 4)]"}) {
    auto plain = parse_option_value(text, false);
    EXPECT_FALSE(plain.ok()) << text;
    // The added spaces show that the trimmed text is what gets kept: ` [1, x] ` is stored as `[1,
    // x]`. The empty text arrives as two spaces and is stored as an empty string.
    auto wrapped = parse_option_value(std::string(" ") + text + " ", true);
    ASSERT_TRUE(wrapped.ok()) << text;
    EXPECT_EQ(*wrapped, incorrectly_encoded(text)) << text;
  }
}

TEST(OptionValue, HostileNestingFailsInsteadOfRecursing) {
  const std::string deep_json = std::string(100000, '[') + std::string(100000, ']');
  // Wrapping returns all 200000 brackets unchanged, so text refused for its depth is not lost.
  EXPECT_EQ(*parse_option_value(deep_json, true), incorrectly_encoded(deep_json));
  // Within the reader's nesting limit, deep JSON is an ordinary value.
  const std::string nested = std::string(500, '[') + std::string(500, ']');
  auto value = parse_option_value(nested, false);
  ASSERT_TRUE(value.ok());
  // The single quotes make this text invalid as JSON, so the depth limit of the JSON reader is not
  // enough; the reading of quoted lists needs a bound of its own.
  EXPECT_TRUE(value->is_array());
  // Lists read outside JSON (single quotes) are bounded too.
  const std::string deep_list = std::string(5000, '[') + "'x'" + std::string(5000, ']');
  EXPECT_FALSE(parse_option_value(deep_list, false).ok());
}

TEST(OptionList, ReadsKeysFlagsAndKeepsWhatItCannotRead) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Options are taken from the right until one cannot be read, and everything left of that point
  // is kept whole. In `x=1 bad-word y=2`, `y=2` is read, `bad-word` fails because a flag may not
  // contain a hyphen, and `x=1` stays with it although it is readable alone. Of repeated keys the
  // rightmost wins, so `a=1 a=2` gives 2, and an option after a leading JSON object overrides the
  // object's key.
  const Case cases[] = {
      {"", "{}"},
      {"   ", "{}"},
      {"a=1 b=True c='x' d hide", R"({"a": 1, "b": true, "c": "x", "d": null, "hide": null})"},
      {"key=some-text", R"({"incorrectly_encoded_metadata": "key=some-text"})"},
      {"key=some text", R"({"incorrectly_encoded_metadata": "key=some", "text": null})"},
      {"a=1 a=2", R"({"a": 2})"},
      {"lines=[1, 2] tags=['a b', \"c\"]", R"({"lines": [1, 2], "tags": ["a b", "c"]})"},
      {"a='x=1' b=2", R"({"a": "x=1", "b": 2})"},
      {"a=b=c", R"({"incorrectly_encoded_metadata": "a=b=c"})"},
      {"--flag", R"({"incorrectly_encoded_metadata": "--flag"})"},
      {".class x", R"({".class": null, "x": null})"},
      {"k@v/w.x-y=1", R"({"k@v/w.x-y": 1})"},
      {"{\"a\": 1, \"b\": 2}", R"({"a": 1, "b": 2})"},
      {"{\"a\": 1} b=2 a=3", R"({"a": 3, "b": 2})"},
      {"{\"a\": 1", R"({"incorrectly_encoded_metadata": "{\"a\": 1"})"},
      {"x=1 bad-word y=2", R"({"incorrectly_encoded_metadata": "x=1 bad-word", "y": 2})"},
      {"incorrectly_encoded_metadata=1 ??", R"({"incorrectly_encoded_metadata": "incorrectly_encoded_metadata=1 ??"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_option_list(c.text), J(c.expected)) << c.text;
  }
}

// Many options on one line are read in one right-to-left pass; hostile lines whose reading would
// cost more than a fixed multiple of their length are kept verbatim rather than read for ever.
TEST(OptionList, LongLinesReadCompletelyAndHostileLinesStayVerbatim) {
  std::string many;
  // The single-quoted `'v'` keeps each list from being plain JSON, and the distinct keys make the
  // size check below notice a lost or merged option.
  for (int i = 0; i < 20000; ++i) many += "k" + std::to_string(i) + "=[" + std::to_string(i) + ", 'v'] ";
  const Json read = parse_option_list(many);
  ASSERT_EQ(read.size(), 20000u);
  EXPECT_EQ(read["k19999"], J(R"([19999, "v"])"));

  // Each `a=[` could open a list running to the lone `]` at the end. Trying them all would scan
  // about 5 bytes, then 10, up to 100001, roughly a billion bytes in total, so the reader must
  // give up early and keep the line whole.
  std::string hostile;
  for (int i = 0; i < 20000; ++i) hostile += "a=[x ";
  hostile += "]";
  EXPECT_EQ(parse_option_list(hostile), incorrectly_encoded(hostile));

  // The JSON object and its string never close, so the front is unreadable while the options after
  // it still are. The repeats of `a` fold into one key, which together with the kept front makes
  // two.
  std::string unterminated = "{\"a\": \"";
  for (int i = 0; i < 20000; ++i) unterminated += "a=1 ";
  const Json options = parse_option_list(unterminated);
  EXPECT_EQ(options.size(), 2u);
  EXPECT_EQ(options["a"], 1);
}

TEST(CellOptions, TitlesLanguagesAndJson) {
  struct Case {
    const char* text;
    bool allow_title;
    const char* title;
    const char* metadata;
  };
  // A title ends where the first option begins: in `My title .class` the plain words belong to the
  // title, although each could be a flag. Without titles, a first word that is no known language
  // becomes a flag, as `unknown` does, and a known one keeps its spelling, as `Python` does. A
  // JSON object is read after a title or language but not after another option, so `x=1 {"a": 1}`
  // is kept whole.
  const Case cases[] = {
      {"", true, "", "{}"},
      {"Title [markdown] lines=[1,2] key=1", true, "Title [markdown]", R"({"lines": [1, 2], "key": 1})"},
      {"My title .class", true, "My title", R"({".class": null})"},
      {"Title  key=1", true, "Title", R"({"key": 1})"},
      {"a=1", true, "", R"({"a": 1})"},
      {"%% Sub title", true, "%% Sub title", "{}"},
      {"  Title {\"a\": [1]}", true, "Title", R"({"a": [1]})"},
      {"{\"a\": 1, \"b\": \"x\"}", true, "", R"({"a": 1, "b": "x"})"},
      {"{\"a\": 1", true, "", R"({"incorrectly_encoded_metadata": "{\"a\": 1"})"},
      {"x=1 {\"a\": 1}", true, "", R"({"incorrectly_encoded_metadata": "x=1 {\"a\": 1}"})"},
      {"python key=2", false, "python", R"({"key": 2})"},
      {"python", false, "python", "{}"},
      {"Python", false, "Python", "{}"},
      {"key=2", false, "", R"({"key": 2})"},
      {"unknown key=2", false, "", R"({"unknown": null, "key": 2})"},
      {"python {\"a\": 1}", false, "python", R"({"a": 1})"},
  };
  for (const auto& c : cases) {
    const CellOptions options = parse_cell_options(c.text, c.allow_title);
    EXPECT_EQ(options.title, c.title) << c.text;
    EXPECT_EQ(options.metadata, J(c.metadata)) << c.text;
  }
}

TEST(CellOptions, FormatsOptionsInKeyOrder) {
  // The keys are deliberately out of order here, to show that `a` is written before `b`. The
  // unreadable text goes in front without its key, where a later read finds it again; in the JSON
  // form it is an ordinary entry.
  const Json metadata = J(R"({"b": null, "a": "x", "incorrectly_encoded_metadata": "raw text"})");
  EXPECT_EQ(format_cell_options("", metadata, false), R"(raw text a="x" b)");
  EXPECT_EQ(format_cell_options("T", metadata, false), R"(T raw text a="x" b)");
  EXPECT_EQ(format_cell_options("", metadata, true), R"({"a":"x","b":null,"incorrectly_encoded_metadata":"raw text"})");
  EXPECT_EQ(format_cell_options("python", J(R"({"tags": ["a", "b"], "n": 1.0})"), false),
            R"(python n=1.0 tags=["a","b"])");
  // Empty metadata adds nothing, not even `{}`, in the JSON form.
  EXPECT_EQ(format_cell_options("python", J("{}"), true), "python");
  // A kept text that is not a string has no raw form, so nothing is written for it.
  EXPECT_EQ(format_cell_options("", J(R"({"incorrectly_encoded_metadata": 5})"), false), "");
}

// The call changes its argument, so each row checks both the text and what remains in the map: a
// key that was rendered must be gone, and one that was not must still be there.
TEST(CellOptions, PercentOptionsCarryDepthTitleAndType) {
  struct Case {
    const char* metadata;
    const char* text;
    const char* left;  // metadata after the call
  };
  // Depth 2 writes two percent signs, while depth 0 writes none but keeps the separating space,
  // hence ` T`. `region_name` replaces the type in brackets only beside a markdown `cell_type`;
  // without a type it stays an ordinary option. A depth of 1000000000000 also stays an option
  // instead of becoming that many percent signs.
  const Case cases[] = {
      {R"({"title": "T", "cell_depth": 2, "cell_type": "markdown"})", "%% T [markdown]", "{}"},
      {R"({"cell_type": "markdown", "region_name": "md", "k": 1})", "[md] k=1", R"({"k": 1})"},
      {R"({"region_name": "md", "k": 1})", R"(k=1 region_name="md")", R"({"region_name": "md", "k": 1})"},
      {R"({"cell_depth": 0, "title": "T"})", " T", "{}"},
      {R"({"cell_type": "raw", "region_name": 3})", "[raw]", "{}"},
      // Values of an unexpected type stay options instead of disappearing.
      {R"({"title": 5, "cell_depth": -1, "cell_type": ["x"]})", R"(cell_depth=-1 cell_type=["x"] title=5)",
       R"({"title": 5, "cell_depth": -1, "cell_type": ["x"]})"},
      {R"({"cell_depth": 1000000000000})", "cell_depth=1000000000000", R"({"cell_depth": 1000000000000})"},
  };
  for (const auto& c : cases) {
    Json metadata = J(c.metadata);
    EXPECT_EQ(format_percent_options(metadata, false), c.text) << c.metadata;
    EXPECT_EQ(metadata, J(c.left)) << c.metadata;
  }
  Json metadata = J(R"({"title": "T", "a": [1]})");
  EXPECT_EQ(format_percent_options(metadata, true), R"(T {"a":[1]})");
}

// Whatever metadata of ordinary keys is written as options reads back to the same map. (With a
// title allowed, a leading flag would read as the title: that is the percent syntax, not a fault.)
TEST(CellOptions, WrittenOptionsReadBack) {
  // The strings hold what could mislead a reader looking for the ends of options: spaces, `=`,
  // quotes and a closing bracket inside a nested value.
  const char* maps[] = {
      R"({"a": 1, "b": -2, "c": 1.5, "d": 1e-05, "e": 1e+16, "f": 1.0})",
      R"({"t": "text with spaces", "u": "x=1 y=2", "v": "quote \" inside", "w": "é ü 日本", "x": ""})",
      R"({"flag": null, "yes": true, "no": false})",
      R"({"tags": ["a", "b c", "d=e"], "nested": {"k": [1, {"z": null}], "s": "]"}, "empty": []})",
      R"({"k": "back\\slash", "l": "tab\tand\nnewline", "m": "'single'"})",
  };
  for (const char* text : maps) {
    const Json metadata = J(text);
    // Both written forms go through both readers. Titles are off, so a leading flag stays in the
    // metadata.
    for (bool json : {false, true}) {
      const std::string written = format_cell_options("", metadata, json);
      EXPECT_EQ(parse_cell_options(written, false).metadata, metadata) << written;
      EXPECT_EQ(parse_option_list(written), metadata) << written;
    }
  }
}

// Text that could not be read is what remained at the left end of the options; written back in
// front, it reads back the same way together with the options that followed it.
TEST(CellOptions, UnreadableTextReadsBackWithItsOptions) {
  // An exact match is possible because the readable options are already in byte order and compact
  // form: `_` sorts before `k`, and `[1,"x"]` has no space.
  for (const char* text : {"x-y a", "b\\1 _ k=1", "{\"a\": 1 z", "1,2 b c=[1,\"x\"]"}) {
    const Json read = parse_option_list(text);
    ASSERT_TRUE(read.contains("incorrectly_encoded_metadata")) << text;
    const std::string written = format_cell_options("", read, false);
    EXPECT_EQ(written, text);
    EXPECT_EQ(parse_option_list(written), read) << written;
  }
}

TEST(KnownLanguage, AcceptsTheNameOrItsLowerCase) {
  EXPECT_TRUE(is_known_language("python"));
  EXPECT_TRUE(is_known_language("PYTHON"));
  EXPECT_TRUE(is_known_language("R"));
  // The whole word must match; a known name at its start is not enough.
  EXPECT_FALSE(is_known_language("pythonx"));
  EXPECT_FALSE(is_known_language(""));
}

TEST(CellActive, TagsActiveKeyAndFrozenCells) {
  struct Case {
    const char* metadata;
    const char* extension;
    bool if_unspecified;
    bool expected;
  };
  // Where the metadata decides, `if_unspecified` is the opposite of the expected answer, so a
  // fallback cannot pass by chance. The first `active-` tag settles the matter: with
  // `active-ipynb` before `active-py`, a `.py` file gets false. Such a tag also outranks the
  // `active` key, and `frozen` set to true outranks that key, leaving the cell active in `.ipynb`
  // but not in `.py`. An empty `active` string means no file type, whereas values of the wrong
  // type, such as 1, are ignored.
  const Case cases[] = {
      {R"({"tags": ["x", "active-py-R"]})", ".py", false, true},
      {R"({"tags": ["active-py-R"]})", ".R", false, true},
      {R"({"tags": ["active-py-R"]})", ".ipynb", true, false},
      {R"({"tags": [1, "active-ipynb", "active-py"]})", ".py", true, false},
      {R"({"tags": ["other"]})", ".py", false, false},
      {R"({"active": "ipynb,py"})", ".ipynb", false, true},
      {R"({"active": "ipynb,py"})", ".py", false, true},
      {R"({"active": "ipynb,py"})", ".R", true, false},
      {R"({"active": "Rmd.md"})", ".md", false, true},
      {R"({"active": ""})", ".py", true, false},
      {R"({"active": 1})", ".py", true, true},
      {R"({"active": 1})", ".py", false, false},
      {R"({"tags": ["active-py"], "active": "R"})", ".py", false, true},
      {R"({"run_control": {"frozen": true}, "active": "py"})", ".py", true, false},
      {R"({"run_control": {"frozen": true}})", ".ipynb", false, true},
      {R"({"run_control": {"frozen": false}, "active": "py"})", ".py", false, true},
      {R"({"run_control": {"frozen": 1}})", ".py", true, true},
      {"{}", ".pct.py", true, true},
      {"[]", ".py", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_cell_active(c.extension, J(c.metadata), c.if_unspecified), c.expected)
        << c.metadata << " " << c.extension;
  }
}

}  // namespace
}  // namespace nbw
