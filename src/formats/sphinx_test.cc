// The sphinx-gallery script format, both directions.
#include "formats/sphinx.h"

#include <gtest/gtest.h>

#include "formats/format_test_support.h"
#include "util/lines.h"

namespace nbw {
namespace {

using format_test::cell_with;

// Gives the cells as the cell reader returns them one after another, without the text-level rules:
// no "%matplotlib inline" cell comes first, so index 0 is the first cell of `text`, and a lone
// separator line stays in the result as an empty text cell.
std::vector<Cell> read_cells(std::string_view text) {
  ReaderOptions options;
  options.extension = ".py";
  options.format_name = "sphinx";
  return format_test::read_all_cells(text, options, "sphinx").cells;
}

// `fmt` is taken by value, so a test can pass extra options while the extension and format name
// set here win over its own. The result has no line break at its end; a test that reads it back
// adds one.
std::string write_cell(const Cell& cell, FormatSpec fmt = {}) {
  fmt["extension"] = ".py";
  fmt["format_name"] = "sphinx";
  return format_test::exported_cell("sphinx", cell, "python", fmt);
}

// Spelled out rather than taken from SPHINX_DEFAULT_MARKER, so that a change to the written marker
// fails these tests.
const std::string kHashes(79, '#');

// The rows sit on the edges of the rule. Four quotes still open with the first three; "# " and 19
// "#" make 21 characters and match, with the trailing blanks kept in the marker; 19 "#" alone are
// one short; quotes later in a line open nothing.
TEST(SphinxMarkers, WhatOpensATextCell) {
  struct Case {
    std::string line;
    std::optional<std::string> marker;
  } cases[] = {
      {"\"\"", "\"\""},
      {"''", "''"},
      {"\"\"\"Docstring", "\"\"\""},
      {"'''", "'''"},
      {"\"\"\"\"", "\"\"\""},
      {std::string(20, '#'), std::string(20, '#')},
      {"# " + std::string(19, '#') + "  ", "# " + std::string(19, '#') + "  "},
      {std::string(19, '#'), std::nullopt},
      {"x = '''", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> m = sphinx_marker_of(c.line);
    EXPECT_EQ(m ? std::optional<std::string>(std::string(*m)) : std::nullopt, c.marker) << c.line;
  }
}

TEST(SphinxReader, DocstringHashBlocksAndCode) {
  // Code ends at a marker and not at a blank line, so "x = 1" and "y = 2" stay together across
  // theirs, while a comment block ends at the first line without "#".
  std::vector<Cell> cells =
      read_cells("\"\"\"\nTitle\n=====\n\"\"\"\n\nimport os\n\n" + kHashes +
                 "\n# Some text\n# more\n\nx = 1\n\ny = 2\n\"\"\n" + std::string(20, '#') + "\n# Short\n");
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells[0].cell_type, CellType::Markdown);
  EXPECT_EQ(cells[0].source, "Title\n=====");
  // A marker other than the default is kept in the metadata so that the exporter can write the
  // same one again; the 79 "#" of the third cell leave no entry.
  EXPECT_EQ(cells[0].metadata, (Json{{"cell_marker", "\"\"\""}}));
  EXPECT_EQ(cells[1].cell_type, CellType::Code);
  EXPECT_EQ(cells[1].source, "import os");
  EXPECT_EQ(cells[2].cell_type, CellType::Markdown);
  EXPECT_EQ(cells[2].source, "Some text\nmore");
  EXPECT_EQ(cells[2].metadata, Json::object());
  EXPECT_EQ(cells[3].source, "x = 1\n\ny = 2");
  EXPECT_EQ(cells[4].cell_type, CellType::Markdown);
  EXPECT_EQ(cells[4].source, "");
  EXPECT_EQ(cells[5].source, "Short");
  EXPECT_EQ(cells[5].metadata, (Json{{"cell_marker", std::string(20, '#')}}));
}

TEST(SphinxReader, OneLineAndUnclosedDocstrings) {
  // The closing quotes are found at offset 8 of the line, so the text is cut from 3 to 8, which is
  // "Title".
  std::vector<Cell> one = read_cells("\"\"\"Title\"\"\"\nx = 1\n");
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].source, "Title");
  EXPECT_EQ(one[1].source, "x = 1");

  // A string closes at a line that ends with its marker. The quotes inside the second line do not
  // count, so the cell runs to the end of the text and loses just its opening quotes.
  std::vector<Cell> unclosed = read_cells("\"\"\"abc\ndef \"\"\" ghi\n");
  ASSERT_EQ(unclosed.size(), 1u);
  EXPECT_EQ(unclosed[0].cell_type, CellType::Markdown);
  EXPECT_EQ(unclosed[0].source, "abc\ndef \"\"\" ghi");
}

TEST(SphinxExporter, TextCellMarkers) {
  EXPECT_EQ(write_cell(cell_with(CellType::Markdown, "Title\ntext")), kHashes + "\n# Title\n# text");
  EXPECT_EQ(write_cell(cell_with(CellType::Markdown, "")), "\"\"");
  EXPECT_EQ(write_cell(cell_with(CellType::Markdown, "", {{"cell_marker", "''"}})), "''");
  EXPECT_EQ(write_cell(cell_with(CellType::Markdown, "T", {{"cell_marker", "\"\"\""}})), "\"\"\"\nT\n\"\"\"");
  EXPECT_EQ(write_cell(cell_with(CellType::Markdown, "T", {{"cell_marker", std::string(20, '#')}})),
            std::string(20, '#') + "\n# T");
  // A marker the reader would not recognise, or quotes the text itself would close early.
  EXPECT_EQ(write_cell(cell_with(CellType::Markdown, "T", {{"cell_marker", std::string(20, '#') + "x"}})),
            kHashes + "\n# T");
  // The exporter refuses triple quotes when the text holds them anywhere, even in mid-line where
  // the reader would read past them.
  EXPECT_EQ(write_cell(cell_with(CellType::Markdown, "a \"\"\" b", {{"cell_marker", "\"\"\""}})),
            kHashes + "\n# a \"\"\" b");
  EXPECT_EQ(write_cell(cell_with(CellType::Code, "%matplotlib inline\nx = 1")), "# %matplotlib inline\nx = 1");
}

// Code lines the reader would take for a text-cell marker are written one comment level deeper
// ("## " before a line of "#", which is still a marker after "# "), and so are the code lines
// already that deep over a marker; lines inside a string are left alone. The reader takes the
// level off again.
TEST(SphinxExporter, CodeLinesLikeMarkersAreEscaped) {
  const std::string hashes(20, '#');
  // Strings are followed on the lines as written. Once the first ''' is commented it opens no
  // string, so the last ''' is outside one and is escaped too; after "x = '''" the quote lines are
  // inside the string and stay. The last row holds near misses, such as a missing blank after "#"
  // or a leading blank, which must pass unchanged.
  struct Case {
    std::string source;
    std::string text;
  } cases[] = {
      {"\"\"\nx = 1", "# \"\"\nx = 1"},
      {"x = 1\n''", "x = 1\n# ''"},
      {"\"\"\"Docstring\"\"\"", "# \"\"\"Docstring\"\"\""},
      {"'''\ntext\n'''", "# '''\ntext\n# '''"},
      {hashes, "## " + hashes},
      {"# " + std::string(19, '#'), "## # " + std::string(19, '#')},
      {"# \"\"\n# # '''x", "# # \"\"\n# # # '''x"},
      {"## " + hashes, "## ## " + hashes},
      {"x = '''\n\"\"\"\n'''", "x = '''\n\"\"\"\n'''"},
      {"#\"\"\n# \"\"x\n ''\n# " + hashes + "x", "#\"\"\n# \"\"x\n ''\n# " + hashes + "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_cell(cell_with(CellType::Code, c.source)), c.text) << c.source;
    std::vector<Cell> back = read_cells(c.text + "\n");
    // A marker left unescaped would split the code or turn it into text; stopping here also keeps
    // back[0] from being read out of an empty vector.
    ASSERT_EQ(back.size(), 1u) << c.text;
    EXPECT_EQ(back[0].cell_type, CellType::Code) << c.text;
    EXPECT_EQ(back[0].source, c.source) << c.text;
  }
}

TEST(SphinxExporter, Rst2mdIsReadOnly) {
  FormatSpec fmt = {{"extension", ".py"}, {"format_name", "sphinx"}, {"rst2md", true}};
  Cell cell = cell_with(CellType::Code, "x");
  // The refusal comes when the exporter is made, before any cell is written, and depends on the
  // option's value: with the key present but false it succeeds.
  EXPECT_FALSE(format_test::exporter_of("sphinx", cell, "python", fmt).ok());
  fmt["rst2md"] = false;
  EXPECT_TRUE(format_test::exporter_of("sphinx", cell, "python", fmt).ok());
}

}  // namespace
}  // namespace nbw
