/*
 * Checks how command-line text turns into typed format data. Tests named FormatOptions feed
 * KEY=VALUE entries to parse_format_options and compare either the resulting map or the exact
 * error text. Tests named FormatArgs pass format names, paths and notebook metadata to the
 * functions that build a FormatSpec, and where options are merged they use a map written by hand,
 * so the parser plays no part there. No state passes from one test to the next.
 */
#include "cli/format_args.h"

#include <gtest/gtest.h>

namespace nbw {
namespace {

TEST(FormatOptions, BooleanOptionsTakeBooleansAndEveryOtherOptionText) {
  struct Case {
    std::string entry;
    std::string key;
    Json expected;
  };
  const Case cases[] = {
      {"comment_magics=true", "comment_magics", true},
      {"comment_magics=True", "comment_magics", true},
      {"split_at_heading=false", "split_at_heading", false},
      {"rst2md=False", "rst2md", false},
      {"suffix=1", "suffix", "1"},  // a text option keeps digits as text
      {"cell_markers=\"\"\",\"\"\"", "cell_markers", "\"\"\",\"\"\""},
      {"notebook_metadata_filter=-all", "notebook_metadata_filter", "-all"},
      {"prefix=a=b", "prefix", "a=b"},  // only the first "=" splits
      {"suffix=", "suffix", ""},
      {" suffix \t= \u00a0 .nb \u3000", "suffix", ".nb"},  // Unicode white space trimmed on both sides
      {"ipynb_layout=jupyter", "ipynb_layout", "jupyter"},
  };
  for (const Case& c : cases) {
    Result<FormatOptions, std::string> options = parse_format_options({c.entry});
    // A failed ASSERT leaves the whole test, not just this round of the loop, so the cases after
    // it do not run; the entry in the message tells which one stopped it.
    ASSERT_TRUE(options) << c.entry << ": " << options.error();
    // Must hold before begin() is used below, since an empty map has no first element to read.
    ASSERT_EQ(options->size(), 1u) << c.entry;
    EXPECT_EQ(options->begin()->first, c.key) << c.entry;
    EXPECT_EQ(options->begin()->second, c.expected) << c.entry;
    // Asserts the kind of value as well as its content: "suffix=1" has to give the text "1", while
    // "comment_magics=true" has to give a real boolean.
    EXPECT_EQ(options->begin()->second.type(), c.expected.type()) << c.entry;
  }
}

TEST(FormatOptions, UnknownKeysAndNonBooleanValuesAreRefused) {
  struct Case {
    std::string entry;
    std::string message;
  };
  // The messages are compared word for word, so a change to the list of keys or its order has to
  // be made here too. The rejected value appears as JSON: 1 was read as an integer and stands
  // bare, while flase and TRUE stayed text and keep their double quotes inside the single ones.
  const Case cases[] = {
      {"coment_magics=false",
       "Unknown format option 'coment_magics' - should be one of 'comment_magics', 'hide_notebook_metadata', "
       "'root_level_metadata_as_raw_cell', 'split_at_heading', 'rst2md', 'cell_metadata_json', 'use_runtools', "
       "'doxygen_equation_markers', 'notebook_metadata_filter', 'root_level_metadata_filter', "
       "'cell_metadata_filter', 'cell_markers', 'custom_cell_magics'"},
      {"comment_magics=flase", "Format option 'comment_magics' should be a bool, not '\"flase\"'"},
      {"hide_notebook_metadata=1", "Format option 'hide_notebook_metadata' should be a bool, not '1'"},
      {"split_at_heading=TRUE", "Format option 'split_at_heading' should be a bool, not '\"TRUE\"'"},
  };
  for (const Case& c : cases) {
    Result<FormatOptions, std::string> options = parse_format_options({c.entry});
    ASSERT_FALSE(options) << c.entry;
    EXPECT_EQ(options.error(), c.message) << c.entry;
  }
}

TEST(FormatOptions, LaterKeysReplaceEarlierOnesAndEntriesWithoutEqualsAreIgnored) {
  Result<FormatOptions, std::string> options =
      parse_format_options({"suffix=1", "noequals", "prefix=x", "suffix=two", ""});
  ASSERT_TRUE(options);
  // Five entries leave two keys: "noequals" and the empty entry have no "=", and the two suffix
  // entries share one key.
  ASSERT_EQ(options->size(), 2u);
  EXPECT_EQ(options->at("prefix"), "x");
  EXPECT_EQ(options->at("suffix"), "two");
  // A value checked only after the later one replaced it: the last word counts.
  EXPECT_TRUE(parse_format_options({"comment_magics=maybe", "comment_magics=false"}));
}

TEST(FormatArgs, OptionTextsBecomeSpecsWithTheCommandLineOptions) {
  EXPECT_EQ(format_from_option("py:percent"), (FormatSpec{{"extension", ".py"}, {"format_name", "percent"}}));
  // Only the last dot starts the extension; the ".nb" before it becomes the suffix.
  EXPECT_EQ(format_from_option(".nb.py"), (FormatSpec{{"extension", ".py"}, {"suffix", ".nb"}}));
  EXPECT_EQ(format_from_option("ipynb"), (FormatSpec{{"extension", ".ipynb"}}));
  // No valid format: the text stands for an extension.
  EXPECT_EQ(format_from_option("xyz"), (FormatSpec{{"extension", ".xyz"}}));
  EXPECT_EQ(format_from_option(".xyz"), (FormatSpec{{"extension", ".xyz"}}));
  // The merge is seen from both sides: format_name "light" from the options wins over the
  // "percent" in the text, and ipynb_layout, though present in the map, must not turn up in either
  // resulting spec.
  FormatOptions options{{"comment_magics", false}, {"format_name", "light"}, {"ipynb_layout", "jupyter"}};
  EXPECT_EQ(format_from_option("py:percent", options),
            (FormatSpec{{"extension", ".py"}, {"format_name", "light"}, {"comment_magics", false}}));
  EXPECT_EQ(format_from_path("a.md", options),
            (FormatSpec{{"extension", ".md"}, {"format_name", "light"}, {"comment_magics", false}}));
}

TEST(FormatArgs, AutoExtensionFollowsTheNotebookLanguage) {
  Json python = {{"kernelspec", {{"language", "python"}, {"name", "python3"}}}};
  Result<FormatSpec, CliError> resolved = format_from_option_for("auto:percent", python);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->at("extension"), ".py");
  // An empty metadata object has no kernelspec to take a language from, so "auto" cannot be
  // resolved and the error comes back instead of a guess.
  Result<FormatSpec, CliError> unknown = format_from_option_for("auto", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "Format error: No language information in this notebook. Please replace 'auto' with an actual script "
            "extension.");
}

TEST(FormatArgs, PathsNameTheirFormat) {
  EXPECT_EQ(format_from_path("nb/a.md"), (FormatSpec{{"extension", ".md"}}));
  // The dot belongs to the directory "nb.d"; the file name "a" has none, hence no format.
  EXPECT_EQ(format_from_path("nb.d/a"), std::nullopt);
  // The byte 0xFF occurs nowhere in valid UTF-8, which makes this extension unreadable as text.
  EXPECT_EQ(format_from_path("a.\xff"), std::nullopt);
  EXPECT_EQ(extension_or_ipynb({}), ".ipynb");
  for (const char* path : {"a.ipynb", "a", "dir.x/a", "a.\xff"}) EXPECT_TRUE(is_ipynb_path(path)) << path;
  // "a.IPYNB" is in this list because the extension is matched with its case.
  for (const char* path : {"a.py", "a.IPYNB", "a.md"}) EXPECT_FALSE(is_ipynb_path(path)) << path;
}

}  // namespace
}  // namespace nbw
