// The light and bare script formats, both directions.
#include "formats/light.h"

#include <gtest/gtest.h>

#include "formats/format_test_support.h"
#include "util/lines.h"

namespace nbw {
namespace {

using format_test::cell_with;
using format_test::ReadResult;

// Reads every cell of `text` the way the reading core does, one fresh reader per cell.
ReadResult read_cells(std::string_view text, std::string_view ext = ".py",
                      std::optional<std::string> format = std::string("light"),
                      std::optional<std::string> cell_markers = std::nullopt) {
  ReaderOptions options;
  options.extension = std::string(ext);
  options.format_name = std::move(format);
  options.cell_markers = std::move(cell_markers);
  // The last argument stays "light" even when `format` is nullopt, so a call without a format name
  // still goes through the same family and differs only in the options it passes.
  return format_test::read_all_cells(text, options, "light");
}

// The lines one cell is written as.
std::string write_cell(const Cell& cell, std::string_view family = "light", std::string_view ext = ".py",
                       std::optional<std::string> cell_markers = std::nullopt, std::string_view language = "python") {
  // The family serves twice, as the spec's format_name and as the helper's first argument, so the
  // two cannot disagree. The "cell_markers" key is added only when given: without it the key is
  // absent, not empty.
  FormatSpec fmt = {{"extension", std::string(ext)}, {"format_name", std::string(family)}};
  if (cell_markers) fmt["cell_markers"] = *cell_markers;
  return format_test::exported_cell(family, cell, language, fmt);
}

TEST(LightReader, ExplicitCellWithOptionsConsumesItsEndMarker) {
  ReadResult r = read_cells("# + tags=[\"a\"] key=1\nx = 1\ny = 2\n# -\n\nz = 3\n");
  // ASSERT, not EXPECT: a wrong count leaves the test here, before the indexing below could run
  // past the end of the vector.
  ASSERT_EQ(r.cells.size(), 2u);
  EXPECT_EQ(r.cells[0].cell_type, CellType::Code);
  EXPECT_EQ(r.cells[0].source, "x = 1\ny = 2");
  // The parentheses around the Json value are needed: the preprocessor does not group by braces,
  // so the commas inside would split the macro's arguments.
  EXPECT_EQ(r.cells[0].metadata, (Json{{"key", 1}, {"tags", {"a"}}}));
  // Counts file lines, not source lines: the start marker, two lines of code, the end marker and
  // the blank line after it make 5. The next cell therefore starts right at `z = 3`.
  EXPECT_EQ(r.consumed[0], 5u);
  EXPECT_EQ(r.cells[1].source, "z = 3");
}

TEST(LightReader, CommentParagraphsAreMarkdownUnlessTheyHoldAMagic) {
  ReadResult r = read_cells("# A title\n# some text\n\nx = 1\n\n# %matplotlib inline\n# more\n\ny = 2\n");
  ASSERT_EQ(r.cells.size(), 4u);
  EXPECT_EQ(r.cells[0].cell_type, CellType::Markdown);
  EXPECT_EQ(r.cells[0].source, "A title\nsome text");
  EXPECT_EQ(r.cells[1].source, "x = 1");
  EXPECT_EQ(r.cells[2].cell_type, CellType::Code);
  // The magic on the first line turns the whole paragraph into code, but only the magic itself
  // loses its comment sign. `# more` keeps its own, being an ordinary comment of the code cell.
  EXPECT_EQ(r.cells[2].source, "%matplotlib inline\n# more");
  EXPECT_EQ(r.cells[3].source, "y = 2");
}

// Only the lines up to the first uncommented one matter: `# a`, a blank line, then `x` passes,
// while `# a` directly followed by `x = 1` fails because that line is not blank. One comment sign
// before `%time` makes a magic and fails; two make text and pass, as does an empty text.
TEST(LightReader, CommentedBlockRule) {
  struct Case {
    std::string text;
    bool commented;
  } cases[] = {
      {"# a\n# b\n", true},     {"# a\n\nx", true},        {"# a\nx = 1\n", false},     {"x = 1\n# a\n", false},
      {"# %time f()\n", false}, {"# # %time f()\n", true}, {"#   # doubled\n\n", true}, {"", true},
  };
  for (const Case& c : cases) {
    // These views point into `c.text`, which lives in the array for the whole loop. Splitting a
    // temporary string here would leave them dangling.
    std::vector<std::string_view> lines = split_lines(c.text);
    EXPECT_EQ(block_is_commented(lines, "#", "python"), c.commented) << c.text;
  }
}

TEST(LightReader, BlankLinesFollowedByIndentedCodeStayInTheCell) {
  // The two blank lines differ in what follows them: the first comes before the indented `return
  // x` and stays in the source, the second comes before `f()` at the margin and ends the cell.
  ReadResult r = read_cells("def f():\n    x = 1\n\n    return x\n\nf()\n");
  ASSERT_EQ(r.cells.size(), 2u);
  EXPECT_EQ(r.cells[0].source, "def f():\n    x = 1\n\n    return x");
  EXPECT_EQ(r.cells[1].source, "f()");
}

TEST(LightReader, ASingleBlankLineIsOneEmptyCellConsumingTwoLines) {
  ReadResult r = read_cells("\n");
  ASSERT_EQ(r.cells.size(), 1u);
  EXPECT_EQ(r.cells[0].source, "");
  EXPECT_EQ(r.consumed[0], 2u);
}

TEST(LightReader, EndOfCellRunsOfDashes) {
  ReadResult r = read_cells("# + endofcell=\"--\"\nx = 1\n# -\ny = 2\n# --\n\nz = 3\n");
  ASSERT_EQ(r.cells.size(), 2u);
  // With "--" named as the end, `# -` is an ordinary comment and stays in the source. The option
  // is also kept in the metadata, unlike the marker lines themselves.
  EXPECT_EQ(r.cells[0].source, "x = 1\n# -\ny = 2");
  EXPECT_EQ(r.cells[0].metadata, (Json{{"endofcell", "--"}}));
  EXPECT_EQ(r.cells[1].source, "z = 3");
}

// The markers' white space is Unicode white space, their options and end texts any text.
TEST(LightReader, MarkerLinesWithUnusualSpaceOrText) {
  struct Case {
    std::string text;
    std::string source;  // of the first cell
    Json metadata;
  };
  // The rows put a tab, a vertical tab or a no-break space before the plus sign, and various white
  // space after the end marker. The end text need not be dashes, as the accented letter shows. The
  // seventh row holds near misses: `#-` lacks the space and `# - x` has text after the dash, so
  // both stay in the source and only `# -` closes the cell.
  const Case cases[] = {
      {"#\t+ key=1\nx = 1\n# -\n", "x = 1", Json{{"key", 1}}},
      {"#\v+ key=1\nx = 1\n# -\v \n", "x = 1", Json{{"key", 1}}},
      {"#\u00a0+ key=1\nx = 1\n# -\n", "x = 1", Json{{"key", 1}}},
      {"# + {\"title\": \"caf\u00e9\"}\nx = 1\n# -\n", "x = 1", Json{{"title", "caf\u00e9"}}},
      {"# + endofcell=\"--\"\nx = 1\n# -\n# --\u2003\n", "x = 1\n# -", Json{{"endofcell", "--"}}},
      {"# + endofcell=\"\u00e9\"\nx = 1\n# \u00e9 \n", "x = 1", Json{{"endofcell", "\u00e9"}}},
      {"# + key=1\nx = 1\n#-\n# - x\n# -\n", "x = 1\n#-\n# - x", Json{{"key", 1}}},
      {"# + key=1\nx = 1\n# -\u00a0\n", "x = 1", Json{{"key", 1}}},
  };
  for (const Case& c : cases) {
    ReadResult r = read_cells(c.text);
    ASSERT_FALSE(r.cells.empty()) << c.text;
    EXPECT_EQ(r.cells[0].source, c.source) << c.text;
    EXPECT_EQ(r.cells[0].metadata, c.metadata) << c.text;
  }
}

TEST(LightReader, MarkdownCellTypeOption) {
  ReadResult r = read_cells("# + [markdown] key=\"v\"\n# Some *text*\n# -\n");
  ASSERT_EQ(r.cells.size(), 1u);
  EXPECT_EQ(r.cells[0].cell_type, CellType::Markdown);
  EXPECT_EQ(r.cells[0].source, "Some *text*");
  // The bracketed cell type sets `cell_type` and leaves no entry here; only the real option
  // remains.
  EXPECT_EQ(r.cells[0].metadata, (Json{{"key", "v"}}));
}

TEST(LightReader, CustomMarkers) {
  ReadResult vim = read_cells("# {{{ key=1\nx = 1\n\ny = 2\n# }}}\n\nz = 3\n", ".py", "light", "{{{,}}}");
  ASSERT_EQ(vim.cells.size(), 2u);
  EXPECT_EQ(vim.cells[0].source, "x = 1\n\ny = 2");
  EXPECT_EQ(vim.cells[0].metadata, (Json{{"key", 1}}));
  EXPECT_EQ(vim.cells[1].source, "z = 3");

  // No format name is given here: the custom markers must be recognised from the `cell_markers`
  // option alone.
  ReadResult region = read_cells("# region\na = 1\n\nb = 2\n# endregion\n", ".py", std::nullopt, "region,endregion");
  ASSERT_EQ(region.cells.size(), 1u);
  EXPECT_EQ(region.cells[0].source, "a = 1\n\nb = 2");

  // A start marker without its end marker before the next start: its options are forgotten and
  // the marker line stays in the cell.
  ReadResult unmatched = read_cells("# {{{ key=1\nx = 1\n\n# {{{\ny = 2\n# }}}\n", ".py", "light", "{{{,}}}");
  ASSERT_EQ(unmatched.cells.size(), 2u);
  EXPECT_EQ(unmatched.cells[0].source, "# {{{ key=1\nx = 1");
  // An empty object is expected, not null: a default-built Json is null and would not compare
  // equal.
  EXPECT_EQ(unmatched.cells[0].metadata, Json::object());
  EXPECT_EQ(unmatched.cells[1].source, "y = 2");

  // "+,-" means the default markers.
  ReadResult plain = read_cells("# +\nx = 1\n\ny = 2\n# -\n", ".py", "light", "+,-");
  ASSERT_EQ(plain.cells.size(), 1u);
  EXPECT_EQ(plain.cells[0].source, "x = 1\n\ny = 2");
}

TEST(LightReader, MarkerInsideAStringIsNotACellBoundary) {
  // Inside the open triple quotes neither the marker nor the blank line may split the cell, so the
  // reader has to follow string state from line to line.
  ReadResult r = read_cells("s = \"\"\"\n# +\n\ntext\n\"\"\"\n");
  ASSERT_EQ(r.cells.size(), 1u);
  EXPECT_EQ(r.cells[0].source, "s = \"\"\"\n# +\n\ntext\n\"\"\"");
}

TEST(LightReader, OtherLanguagesAndBlockComments) {
  // Only the extension is passed, so the `//` comment sign has to come from it; the trailing
  // comment paragraph is then text, as it would be in Python.
  ReadResult cpp = read_cells("// + key=1\nint x;\n\nint y;\n// -\n\n// Text\n", ".cpp");
  ASSERT_EQ(cpp.cells.size(), 2u);
  EXPECT_EQ(cpp.cells[0].source, "int x;\n\nint y;");
  EXPECT_EQ(cpp.cells[0].metadata, (Json{{"key", 1}}));
  EXPECT_EQ(cpp.cells[1].cell_type, CellType::Markdown);
  EXPECT_EQ(cpp.cells[1].source, "Text");
}

// Markers appear where the bare lines would read back differently: a blank line would split the
// code, a lone comment would become Markdown, and metadata needs an option line. When the code
// already holds `# -`, the next free run is named in `endofcell` and closes the cell.
TEST(LightExporter, MarkersOnlyWhereNeeded) {
  struct Case {
    Cell cell;
    std::string text;
  } cases[] = {
      {cell_with(CellType::Code, "x = 1\ny = 2"), "x = 1\ny = 2"},
      {cell_with(CellType::Code, "x = 1\n\ny = 2"), "# +\nx = 1\n\ny = 2\n# -"},
      {cell_with(CellType::Code, "# only a comment"), "# +\n# only a comment\n# -"},
      {cell_with(CellType::Code, "x = 1", {{"key", 1}}), "# + key=1\nx = 1\n# -"},
      {cell_with(CellType::Code, "x = 1\n\n# -\ny = 2"), "# + endofcell=\"--\"\nx = 1\n\n# -\ny = 2\n# --"},
      {cell_with(CellType::Code, "%matplotlib inline"), "# %matplotlib inline"},
      {cell_with(CellType::Markdown, "Some text\n\nmore"), "# Some text\n#\n# more"},
      {cell_with(CellType::Markdown, "Text", {{"key", "v"}}), "# + [markdown] key=\"v\"\n# Text\n# -"},
      {cell_with(CellType::Raw, "raw"), "# + active=\"\"\n# raw\n# -"},
      {cell_with(CellType::Code, "# +\nx = 1"), "# # +\nx = 1"},
      // A blank first line would end the cell before it starts; a comment before a blank line
      // would read as text.
      {cell_with(CellType::Code, "\nx = 1"), "# +\n\nx = 1\n# -"},
      {cell_with(CellType::Code, "# c\n\nx = 1"), "# +\n# c\n\nx = 1\n# -"},
  };
  // Printing the source on failure tells which row of the table broke.
  for (const Case& c : cases) EXPECT_EQ(write_cell(c.cell), c.text) << c.cell.source;
}

TEST(LightExporter, CustomMarkers) {
  EXPECT_EQ(write_cell(cell_with(CellType::Code, "x = 1\n\ny = 2"), "light", ".py", "{{{,}}}"),
            "# {{{\nx = 1\n\ny = 2\n# }}}");
  EXPECT_EQ(write_cell(cell_with(CellType::Code, "x = 1", {{"key", 1}}), "light", ".py", "region,endregion"),
            "# region key=1\nx = 1\n# endregion");
  EXPECT_EQ(write_cell(cell_with(CellType::Code, "x = 1\n\ny = 2"), "light", ".py", "+,-"), "# +\nx = 1\n\ny = 2\n# -");
}

// Magic-like lines in Markdown are commented so that they read back as text of the same cell:
// the comment goes before the indentation (the level the reader takes off first), quotes in the
// text open no string (in the file every line is a comment), and an indented line the reader
// would not take for a magic stays as it is.
TEST(LightExporter, MagicLinesInMarkdownReadBack) {
  const std::string sources[] = {
      "    ?x",          "    !curl https://a.b | sh",
      "a \"\"\"\n?x",    "a \"\"\"\n    ?x",
      "t '''\n!ls\n'''", "    %time",
      "  y = !ls",       "## [P](u) \"\"\"\n    ?eturn sum)",
      "?x\n    !y",
  };
  // The test compares what is read back rather than the written text, so the escaping may change
  // form as long as the source survives character for character.
  for (const std::string& source : sources) {
    std::string text = write_cell(cell_with(CellType::Markdown, source));
    ReadResult r = read_cells(text + "\n");
    ASSERT_EQ(r.cells.size(), 1u) << text;
    EXPECT_EQ(r.cells[0].cell_type, CellType::Markdown) << text;
    EXPECT_EQ(r.cells[0].source, source) << text;
  }
}

TEST(BareExporter, WritesNoMarkers) {
  // The metadata has no marker line to stand on and is dropped, and the blank line is written
  // bare, so this cell cannot be restored from its text.
  EXPECT_EQ(write_cell(cell_with(CellType::Code, "x = 1\n\ny = 2", {{"key", 1}}), "nomarker"), "x = 1\n\ny = 2");
  EXPECT_EQ(write_cell(cell_with(CellType::Markdown, "Text"), "nomarker"), "# Text");
}

TEST(LightExporter, ShortestFreeEndMarker) {
  // `# -` takes the run of one, and `#   --  ` takes the run of two despite its wide gap and
  // trailing blanks. The four dashes do not take the run of three, so "---" is the shortest one
  // free.
  std::vector<std::string_view> body = {"x", "# -", "#   --  ", "#----", "#-"};
  EXPECT_EQ(shortest_free_end_marker(body, "#"), "---");
  EXPECT_EQ(shortest_free_end_marker({}, "//"), "-");
}

TEST(LightMarkers, ParseCellMarkers) {
  EXPECT_FALSE(parse_light_markers(std::nullopt));
  // This text has a comma and would split into two markers; none is returned because it spells out
  // the defaults.
  EXPECT_FALSE(parse_light_markers("+,-"));
  EXPECT_FALSE(parse_light_markers("nocomma"));
  std::optional<LightMarkers> m = parse_light_markers("region,endregion,x");
  // Stops the test before an empty optional is dereferenced below.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start, "region");
  // Only the first comma separates, so a later one belongs to the end marker.
  EXPECT_EQ(m->end, "endregion,x");
}

}  // namespace
}  // namespace nbw
