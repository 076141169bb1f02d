// The R spin script format, both directions.
#include "formats/spin.h"

#include <gtest/gtest.h>

#include "formats/format_test_support.h"
#include "util/lines.h"

namespace nbw {
namespace {

using format_test::cell_with;

std::vector<Cell> read_cells(std::string_view text, std::string_view ext = ".R") {
  ReaderOptions options;
  options.extension = std::string(ext);
  return format_test::read_all_cells(text, options, "spin").cells;
}

std::string write_cell(const Cell& cell) {
  FormatSpec fmt = {{"extension", ".R"}, {"format_name", "spin"}};
  return format_test::exported_cell("spin", cell, "R", fmt);
}

TEST(SpinReader, TextLinesChunksAndPlainCode) {
  std::vector<Cell> cells = read_cells(
      "#' # Title\n#' Some text\n\nw <- 0\nif (w) {\n\n  v <- 2\n}\n\n#+ echo=FALSE\nx <- 1\n\ny <- 2\n\n"
      "#+\nz <- 3\n#' More\nplot(x)\n");
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells[0].cell_type, CellType::Markdown);
  EXPECT_EQ(cells[0].source, "# Title\nSome text");
  EXPECT_EQ(cells[1].cell_type, CellType::Code);
  // Without a chunk line, a blank line ends a chunk unless indented code follows it.
  EXPECT_EQ(cells[1].source, "w <- 0\nif (w) {\n\n  v <- 2\n}");
  // A chunk line opens a chunk that runs on to the next chunk or text line.
  EXPECT_EQ(cells[2].source, "x <- 1\n\ny <- 2");
  EXPECT_EQ(cells[2].metadata, (Json{{"echo", false}, {"language", "R"}}));
  EXPECT_EQ(cells[3].source, "z <- 3");
  EXPECT_EQ(cells[3].metadata, (Json{{"language", "R"}, {"lines_to_next_cell", 0}}));
  EXPECT_EQ(cells[4].source, "More");
  EXPECT_EQ(cells[5].source, "plot(x)");
}

TEST(SpinReader, EvalFalseCellsAreUncommented) {
  std::vector<Cell> cells = read_cells("#+ active=\"ipynb\", eval=FALSE\n# x <- 1\n#\n# y <- 2\n", ".r");
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].cell_type, CellType::Code);
  EXPECT_EQ(cells[0].source, "x <- 1\n\ny <- 2");
  // eval=FALSE only marks the cell inactive in the text; the chunk language is settled later.
  EXPECT_EQ(cells[0].metadata, (Json{{"active", "ipynb"}, {"language", "R"}}));
}

TEST(SpinExporter, ChunkLinesOnlyWithOptions) {
  struct Case {
    Cell cell;
    std::string text;
  } cases[] = {
      {cell_with(CellType::Code, "x <- 1"), "x <- 1"},
      {cell_with(CellType::Code, "x <- 1", {{"echo", false}}), "#+ echo=FALSE\nx <- 1"},
      {cell_with(CellType::Code, "x <- 1", {{"name", "setup"}}), "#+ setup\nx <- 1"},
      {cell_with(CellType::Code, "x <- 1", {{"name", "r"}}), "#+ r\nx <- 1"},
      {cell_with(CellType::Code, "x <- 1\n\ny", {{"active", "ipynb"}}),
       "#+ active=\"ipynb\", eval=FALSE\n# x <- 1\n#\n# y"},
      {cell_with(CellType::Markdown, "Text\n\nmore"), "#' Text\n#'\n#' more"},
      // a blank line that would end the cell early, or indented code that would join the one before;
      // a final blank line, which only a chunk keeps
      {cell_with(CellType::Code, "x <- 1\n\ny <- 2"), "#+\nx <- 1\n\ny <- 2"},
      {cell_with(CellType::Code, "f <- function() {\n\n  1\n}"), "f <- function() {\n\n  1\n}"},
      {cell_with(CellType::Code, "x <- 1\n"), "#+\nx <- 1\n"},
      {cell_with(CellType::Code, "  x <- 1"), "#+\n  x <- 1"},
      {cell_with(CellType::Code, "\nx <- 1"), "#+\n\nx <- 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_cell(c.cell), c.text) << c.cell.source;
  EXPECT_EQ(spin_chunk_options(Json::object()), "");
}

// Lines a reader would take for a chunk or text line are escaped in running code, and only
// commented in a cell that does not run: its reader takes the comment off and nothing more.
TEST(SpinExporter, MarkerLikeLinesInCellsThatDoNotRunReadBack) {
  const std::string sources[] = {"#+ r, echo=FALSE", "---\n#+ r\n---", "#' text", "#+", "x\n# #+ y\n#'"};
  for (const std::string& source : sources) {
    for (CellType type : {CellType::Raw, CellType::Code}) {
      Cell cell = type == CellType::Raw ? cell_with(type, source) : cell_with(type, source, {{"active", "ipynb"}});
      std::string text = write_cell(cell);
      std::vector<Cell> cells = read_cells(text);
      ASSERT_EQ(cells.size(), 1u) << text;
      EXPECT_EQ(cells[0].source, source) << text;
    }
  }
}

}  // namespace
}  // namespace nbw
