/*
 * Checks format guessing and the normalisation of format metadata against literal expectations, or
 * against a second route to the same result. The guessing tests hand in a text and an extension,
 * or a text alone, and compare the format name or the options. The normalising tests build a
 * metadata object, let it be rewritten in place, and compare the whole object or its `formats`
 * text. Two tests carry a ParsedFormats between calls or build one separately, and require the
 * same outcome as a plain reading. One more passes such a reading into guessing, where it may
 * count only if its text matches the header's.
 */
#include "formats/guess.h"

#include <gtest/gtest.h>

#include <random>

#include "util/comma_list.h"
#include "util/utf8.h"

namespace nbw {
namespace {

// Drops the options and passes no earlier reading of the header's formats, so tests that care
// about either call guess_format_name directly.
std::string guessed(std::string_view text, std::string_view ext) { return guess_format_name(text, ext).format_name; }

TEST(GuessFormat, MarkersDecideTheFormat) {
  struct Case {
    const char* text;
    const char* ext;
    const char* expected;
  };
  // Neighbouring rows differ in one decisive detail. A row of "#" both above and below a line
  // gives sphinx, a single row stays light; "#'" means spin for .R and .r but not for .py; marimo
  // needs the import and the decorator together, as each alone is light. An uncommented magic
  // turns percent into hydrogen, even when it is indented or comes before the first marker.
  const Case cases[] = {
      {"# %%\nx = 1\n# %%\ny = 2\n", ".py", "percent"},
      {"# %%\n%matplotlib inline\n", ".py", "hydrogen"},
      {"%matplotlib inline\n# %% [markdown]\n", "py", "hydrogen"},
      {"# %%\nif x:\n    !ls\n", ".py", "hydrogen"},
      {"# %%\nif x:\n    # !ls\n    # %pip install a\n", ".py", "percent"},  // commented magics
      {"# In[3]:\nx = 1\n", ".py", "percent"},
      {"# <codecell>\n", ".py", "percent"},
      {"// %%\nint x;\n", ".cpp", "percent"},
      {"(* %% *)\nx\n", ".wolfram", "percent"},
      {"x = '''\n# %%\n'''\n", ".py", "light"},  // marker inside a string
      {"#####################\nx\n#####################\n", ".py", "sphinx"},
      {"#####################\nx = 1\n", ".py", "light"},
      {"#' text\nx <- 1\n", ".R", "spin"},
      {"#' text\nx <- 1\n", ".r", "spin"},
      {"#' text\nx = 1\n", ".py", "light"},
      {"import marimo\n@app.cell\ndef f():\n  pass\n", ".py", "marimo"},
      {"import marimo\n", ".py", "light"},
      {"@app.cell\n", ".py", "light"},
      {"::: note\ntext\n:::\n", ".md", "pandoc"},
      {"text\n", ".md", "markdown"},
      {"text\n", ".Rmd", "rmarkdown"},
      {"x = 1\n", ".unknown", "light"},
      {"x = 1\n", ".py", "light"},
      {"", ".py", "light"},
  };
  // All rows share this one assertion, so the text and extension are streamed to tell which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(guessed(c.text, c.ext), c.expected) << c.text << " " << c.ext;
}

TEST(GuessFormat, CustomCellMarkers) {
  FormatGuess vim = guess_format_name("# {{{ cell\nx = 1\n# }}}\n", ".py");
  EXPECT_EQ(vim.format_name, "light");
  // The option holds the opening and closing markers joined by a comma; the title "cell" after
  // "{{{" is not part of it. Comparing the whole FormatSpec also rules out extra options.
  EXPECT_EQ(vim.options, (FormatSpec{{"cell_markers", "{{{,}}}"}}));
  FormatGuess region = guess_format_name("# region\nx = 1\n# endregion\n", ".py");
  EXPECT_EQ(region.options, (FormatSpec{{"cell_markers", "region,endregion"}}));
  // Standard percent markers need no option, since the format name already implies them.
  EXPECT_TRUE(guess_format_name("# %%\nx\n", ".py").options.empty());
}

TEST(GuessFormat, TheHeaderRecordWins) {
  // The body's "# %%" alone would give percent, so light can only come from the header's record.
  std::string text =
      "# ---\n# jupyter:\n#   nbweaver:\n#     text_representation:\n#       extension: .py\n"
      "#       format_name: light\n# ---\n\n# %%\nx = 1\n";
  EXPECT_EQ(guessed(text, ".py"), "light");
  // Here each header line starts with "#'", which must neither hide the header nor decide for
  // spin.
  std::string spin =
      "#' ---\n#' jupyter:\n#'   nbweaver:\n#'     text_representation:\n#'       extension: .R\n"
      "#'       format_name: percent\n#' ---\n";
  EXPECT_EQ(guessed(spin, ".R"), "percent");
  EXPECT_EQ(read_header_metadata(spin, "R")["nbweaver"]["text_representation"]["format_name"], "percent");
  // A text without a header gives an empty object rather than null, so callers can look up keys
  // without checking the type first.
  EXPECT_EQ(read_header_metadata("x = 1\n", ".py"), Json::object());
}

TEST(FormatOfText, DivinesAShortFormat) {
  EXPECT_EQ(format_of_text(R"({"cells": [], "metadata": {}})"), "ipynb");
  EXPECT_EQ(format_of_text("# Title\n\n```\nx = 1\n```\n"), "md");
  // Unlike the case above, this has a four-backtick fence and no heading, and it counts as a
  // script.
  EXPECT_EQ(format_of_text("````python\nx = 1\n````\n"), "py:light");
  EXPECT_EQ(format_of_text("import os\nprint(os.getcwd())\n"), "py:light");
  EXPECT_EQ(format_of_text("# %%\nx = 1\n"), "py:percent");
  // With no file name to go by, the extension comes from the header, which has to be found behind
  // a comment prefix other than "#".
  EXPECT_EQ(format_of_text("// ---\n// jupyter:\n//   nbweaver:\n//     text_representation:\n"
                           "//       extension: .cpp\n//       format_name: percent\n// ---\n"),
            "cpp:percent");
  EXPECT_EQ(format_of_text("---\njupyter:\n  nbweaver:\n    text_representation:\n"
                           "      extension: .md\n      format_name: markdown\n---\n\ntext\n"),
            "md:markdown");
  // Each line also ends in a comment suffix, which must be stripped before the YAML can be read.
  EXPECT_EQ(format_of_text("(* --- *)\n(* jupyter: *)\n(*   nbweaver: *)\n(*     text_representation: *)\n"
                           "(*       extension: .wolfram *)\n(*       format_name: percent *)\n(* --- *)\n"),
            "wolfram:percent");
}

TEST(NormalizeFormatMetadata, LegacyKeysMoveIntoNbweaver) {
  Json meta = {{"qwelt_formats", "ipynb,py"},
               {"qwelt_format_version", "1.2"},
               {"main_language", "R"},
               {"encoding", "# coding: utf-8"},
               {"kernelspec", {{"name", "ir"}}}};
  normalize_format_metadata(meta);
  // The whole object is compared, so a legacy key left behind at the top level would fail just as
  // a missing one would. `kernelspec` is not a format key and stays where it was.
  EXPECT_EQ(meta, Json({{"kernelspec", {{"name", "ir"}}},
                        {"nbweaver",
                         {{"encoding", "# coding: utf-8"},
                          {"formats", "ipynb,py"},
                          {"main_language", "R"},
                          {"text_representation", {{"format_version", "1.2"}}}}}}));
}

TEST(NormalizeFormatMetadata, FormatsAreRewrittenCanonically) {
  Json meta = {{"nbweaver", {{"formats", "ipynb,py:percent,foo"}}}};
  normalize_format_metadata(meta);
  EXPECT_EQ(meta["nbweaver"]["formats"], "ipynb,py:percent");

  // The entry without a leading dot, "nb.py", is stored back as ".nb.py".
  Json old = {{"nbweaver", {{"formats", "ipynb,nb.py"}, {"text_representation", {{"nbweaver_version", "0.8.2"}}}}}};
  normalize_format_metadata(old);
  EXPECT_EQ(old["nbweaver"]["formats"], "ipynb,.nb.py");

  // "auto" is replaced by the extension of the notebook's language, here R, while the ":percent"
  // part is kept.
  Json auto_fmt = {{"kernelspec", {{"language", "R"}}}, {"nbweaver", {{"formats", "ipynb,auto:percent"}}}};
  normalize_format_metadata(auto_fmt);
  EXPECT_EQ(auto_fmt["nbweaver"]["formats"], "ipynb,R:percent");

  Json filters = {{"nbweaver", {{"metadata_filter", {{"notebook", "-all"}, {"cells", "tags"}}}}}};
  normalize_format_metadata(filters);
  EXPECT_EQ(filters, Json({{"nbweaver", {{"cell_metadata_filter", "tags"}, {"notebook_metadata_filter", "-all"}}}}));
}

TEST(NormalizeFormatMetadata, AKeptReadingServesOnlyTheSameTextInTheSameLanguage) {
  // One reading carried from call to call, as a text's header and then its notebook are read.
  struct Case {
    const char* language;
    const char* formats;
    const char* canonical;
  };
  // The order matters, since each row meets the reading left by the one before. Row two may reuse
  // row one's; row three has the same text but "auto" now stands for R, so reuse would wrongly
  // give "ipynb,py:percent". Rows four and five differ only by a space, yet share a canonical
  // form.
  const Case cases[] = {
      {"python", "ipynb,auto:percent", "ipynb,py:percent"},
      {"python", "ipynb,auto:percent", "ipynb,py:percent"},
      {"R", "ipynb,auto:percent", "ipynb,R:percent"},
      {"R", "ipynb, md", "ipynb,md"},
      {"R", "ipynb,md", "ipynb,md"},
      {"python", "ipynb,md:markdown", "ipynb,md"},
  };
  ParsedFormats kept;
  for (const Case& c : cases) {
    Json meta = {{"kernelspec", {{"language", c.language}}}, {"nbweaver", {{"formats", c.formats}}}};
    // Copied before the first call, because normalising rewrites its argument.
    Json fresh = meta;
    const std::vector<FormatSpec> paired = normalize_format_metadata(meta, kept);
    EXPECT_EQ(paired, normalize_format_metadata(fresh)) << c.language << " " << c.formats;
    EXPECT_EQ(meta, fresh) << c.language << " " << c.formats;
    // Agreement of the two overloads would not reveal an error they share, so the result is also
    // held against a literal.
    EXPECT_EQ(format_list_to_string(paired), c.canonical) << c.language << " " << c.formats;
  }
}

TEST(NormalizeFormatMetadata, AReadingBuiltFromEntriesParsedWithoutMetadataIsTheSame) {
  // A caller that parsed each entry on its own (to check it) hands that on; it must say what
  // reading the list in the notebook says, ".auto" and failing entries included.
  struct Case {
    Json language;  // the notebook metadata that names (or not) its language
    const char* formats;
  };
  const Json python = {{"kernelspec", {{"language", "python"}}}};
  const Json r = {{"kernelspec", {{"language", "R"}}}};
  // Names the script extension through `language_info` instead of a kernel language.
  const Json odd_extension = {{"language_info", {{"file_extension", ".xyz"}}}};
  const Case cases[] = {
      {python, "ipynb,py:percent"},
      {python, "ipynb, auto:percent ,md"},
      {r, "ipynb,auto:percent"},
      {r, "ipynb,auto:sphinx"},
      {Json::object(), "ipynb,auto:light"},
      {odd_extension, "auto,ipynb"},
      {python, "ipynb,md:markdown"},
      {python, "ipynb,,foo,scripts//py:light,.nb.py"},
      {python, "ipynb,py:nosuchformat"},
  };
  for (const Case& c : cases) {
    std::vector<FormatSpec> entries;
    // Mirrors what a caller does: pieces are trimmed, empty ones skipped (as between the two
    // commas of "ipynb,,foo") and failing ones left out, all without looking at the metadata.
    for (const std::string& piece : split_comma_list(c.formats)) {
      std::string_view entry = trim_unicode(piece);
      if (entry.empty()) continue;
      if (Result<FormatSpec, NbweaverFormatError> parsed = parse_format(entry)) entries.push_back(*parsed);
    }
    Json meta = c.language;
    meta["nbweaver"] = {{"formats", c.formats}};
    // Must come before normalising, which replaces the `formats` text in `meta`.
    const ParsedFormats built = parsed_formats_of(c.formats, entries, meta);
    ParsedFormats read;
    normalize_format_metadata(meta, read);
    // Checked on its own because a default ParsedFormats has `filled` false; the fields are then
    // compared one by one so that a failure names the one that differs.
    EXPECT_TRUE(built.filled) << c.formats;
    EXPECT_EQ(built.text, read.text) << c.formats;
    EXPECT_EQ(built.auto_extension, read.auto_extension) << c.formats;
    EXPECT_EQ(built.as_written, read.as_written) << c.formats;
    EXPECT_EQ(built.canonical, read.canonical) << c.formats;
    EXPECT_EQ(built.specs, read.specs) << c.formats;
  }
}

TEST(GuessFormat, AReadingOfAnotherFormatsTextIsNotUsed) {
  // The header records a text representation for another extension, so its paired formats decide.
  const std::string text =
      "# ---\n# jupyter:\n#   nbweaver:\n#     formats: ipynb,py:percent\n#     text_representation:\n"
      "#       extension: .md\n# ---\nx = 1\n";
  Json own_header = {{"nbweaver", {{"formats", "ipynb,py:percent"}}}};
  ParsedFormats same;
  normalize_format_metadata(own_header, same);
  // This reading says light for .py, so using it by mistake would change the guess below from
  // percent to light.
  Json other_header = {{"nbweaver", {{"formats", "ipynb,py:light"}}}};
  ParsedFormats other;
  normalize_format_metadata(other_header, other);
  EXPECT_EQ(guess_format_name(text, ".py").format_name, "percent");
  EXPECT_EQ(guess_format_name(text, ".py", &same).format_name, "percent");
  EXPECT_EQ(guess_format_name(text, ".py", &other).format_name, "percent");
}

TEST(NormalizeFormatMetadata, LeavesUnrelatedMetadataAlone) {
  Json none = {{"kernelspec", {{"name", "python3"}}}};
  normalize_format_metadata(none);
  EXPECT_EQ(none, Json({{"kernelspec", {{"name", "python3"}}}}));
  // An empty object is neither removed nor given new keys.
  Json empty_obj = {{"nbweaver", Json::object()}};
  normalize_format_metadata(empty_obj);
  EXPECT_EQ(empty_obj, Json({{"nbweaver", Json::object()}}));
  Json odd = {{"nbweaver", "text"}};
  normalize_format_metadata(odd);
  EXPECT_EQ(odd, Json({{"nbweaver", "text"}}));
  // A `nbweaver` value that is not an object survives only while nothing has to move into it; here
  // `main_language` does, so an object takes the place of the string.
  Json replaced = {{"nbweaver", "text"}, {"main_language", "python"}};
  normalize_format_metadata(replaced);
  EXPECT_EQ(replaced, Json({{"nbweaver", {{"main_language", "python"}}}}));
}

TEST(GuessFormat, HostileTextsFinish) {
  // One line of 8 << 20 = 8,388,608 bytes without a line feed, which would expose work that grows
  // faster than the line's length.
  std::string long_line(8u << 20, 'x');
  EXPECT_EQ(guessed(long_line, ".py"), "light");
  EXPECT_EQ(format_of_text(long_line), "py:light");
  std::string blanks(1u << 20, '\n');
  EXPECT_EQ(guessed(blanks, ".py"), "light");
  // The fixed seed gives the same text on every run, so a failure can be repeated.
  std::mt19937 rng(3);
  std::string random;
  const char* pieces[] = {"#", " ", "%%", "\n", "'", "\"", "'''", "---", "é", "{{{", "region", "!", "?", "x"};
  // Joins fragments of quotes, markers and delimiters into unbalanced mixtures. The guesses for
  // this text are discarded, as the point is that both calls return.
  for (int i = 0; i < 200000; ++i) random += pieces[rng() % std::size(pieces)];
  (void)guessed(random, ".py");
  (void)format_of_text(random);
}

}  // namespace
}  // namespace nbw
