// The percent and hydrogen formats, both directions.
#include "formats/percent.h"

#include <gtest/gtest.h>

#include "formats/format_test_support.h"
#include "util/lines.h"

namespace nbw {
namespace {

using format_test::cell_with;
using format_test::ReadResult;

// Reads every cell of `text` the way the reading core does, one fresh reader per cell.
ReadResult read_cells(std::string_view text, std::string_view ext = ".py", std::string_view format = "percent") {
  // The options name just the extension and format, so whether magics are uncommented is left to
  // the default of percent or hydrogen.
  ReaderOptions options;
  options.extension = std::string(ext);
  options.format_name = std::string(format);
  return format_test::read_all_cells(text, options, format);
}

// The lines one cell is written as.
std::string write_cell(const Cell& cell, std::string_view ext = ".py", std::string_view format = "percent",
                       std::string_view language = "python") {
  // The extension and the language are independent arguments here; a test for another language has
  // to pass both, as the OCaml cases do with ".ml" and "ocaml".
  FormatSpec fmt = {{"extension", std::string(ext)}, {"format_name", std::string(format)}};
  return format_test::exported_cell(format, cell, language, fmt);
}

TEST(PercentMarkers, WhatCountsAsAMarker) {
  struct Case {
    std::string line, comment;
    bool marker;
  } cases[] = {
      {"# %%", "#", true},
      {"#%%", "#", true},
      {"# %% Title", "#", true},
      {"#%% [markdown]", "#", true},
      {"    # %%% sub-title", "#", true},
      {"# <codecell>", "#", true},
      {"# In[12]:", "#", true},
      {"# In[ ]", "#", true},
      {"# %%Title", "#", false},
      {"x = 1  # %%", "#", false},
      {"// %%", "//", true},
      {"(* %% *)", "(*", true},
      {"# %%", "//", false},
  };
  // The near misses fix two rules: white space must follow the percent signs, so "# %%Title"
  // fails, and the comment must open the line, so "x = 1  # %%" fails. In "(* %% *)" the closing
  // "*)" passes as option text after the space.
  for (const Case& c : cases) EXPECT_EQ(is_percent_marker(c.line, c.comment), c.marker) << c.line;
}

TEST(PercentReader, TextBeforeTheFirstMarkerIsACellOfItsOwn) {
  // A marker on the first line must not produce an empty cell in front of it.
  ReadResult first = read_cells("# %%\nx = 1\n");
  ASSERT_EQ(first.cells.size(), 1u);
  EXPECT_EQ(first.cells[0].source, "x = 1");

  ReadResult third = read_cells("import os\nimport sys\n# %%\nx = 1\n");
  ASSERT_EQ(third.cells.size(), 2u);
  EXPECT_EQ(third.cells[0].cell_type, CellType::Code);
  EXPECT_EQ(third.cells[0].source, "import os\nimport sys");
  // The first cell consumes its two import lines and stops before the marker, which has to stay
  // unread for the second cell to find its title and options.
  EXPECT_EQ(third.consumed[0], 2u);
  EXPECT_EQ(third.cells[1].source, "x = 1");
}

TEST(PercentReader, CellTypesTitlesAndOptions) {
  // Six cells cover the ways a marker can set the type: a bracketed tag, or no tag at all, which
  // means code. The titles, depths and keys are mixed in so that one parse has to separate them.
  ReadResult r = read_cells(
      "# %% [markdown]\n# Title\n# text\n\n"
      "# %% [raw]\n# x\n\n"
      "# %% Loading [md] tags=[\"a\"]\n# y\n\n"
      "# %%% Sub section key=1\nz = 1\n\n"
      "# In[3]:\nw = 2\n\n"
      "# <codecell>\nv = 3\n");
  ASSERT_EQ(r.cells.size(), 6u);
  EXPECT_EQ(r.cells[0].cell_type, CellType::Markdown);
  EXPECT_EQ(r.cells[0].source, "Title\ntext");
  // The full "[markdown]" tag is expressed by the cell type alone, so no metadata is left over.
  EXPECT_EQ(r.cells[0].metadata, Json::object());
  EXPECT_EQ(r.cells[1].cell_type, CellType::Raw);
  EXPECT_EQ(r.cells[1].source, "x");
  EXPECT_EQ(r.cells[2].cell_type, CellType::Markdown);
  // The short tag "[md]" also means Markdown, but its spelling is kept as region_name so that
  // writing can restore it. The text before the tag becomes the title.
  EXPECT_EQ(r.cells[2].metadata, (Json{{"region_name", "md"}, {"tags", {"a"}}, {"title", "Loading"}}));
  // One percent sign beyond the first two gives cell_depth 1. The title ends where the first
  // key=value option begins, so "Sub section" and key 1 come apart.
  EXPECT_EQ(r.cells[3].metadata, (Json{{"cell_depth", 1}, {"key", 1}, {"title", "Sub section"}}));
  EXPECT_EQ(r.cells[3].source, "z = 1");
  EXPECT_EQ(r.cells[4].source, "w = 2");
  // The number in "In[3]:" is dropped and not stored as metadata.
  EXPECT_EQ(r.cells[4].metadata, Json::object());
  EXPECT_EQ(r.cells[5].source, "v = 3");
}

TEST(PercentReader, InactiveCodeBecomesRaw) {
  // Turning the cell raw already records that its code is inactive, so the active option is not
  // repeated in the metadata, and the body loses its comment prefix.
  ReadResult r = read_cells("# %% active=\"\"\n# x = 1\n");
  ASSERT_EQ(r.cells.size(), 1u);
  EXPECT_EQ(r.cells[0].cell_type, CellType::Raw);
  EXPECT_EQ(r.cells[0].source, "x = 1");
  EXPECT_EQ(r.cells[0].metadata, Json::object());
}

TEST(PercentReader, BlankLinesBeforeTheNextMarker) {
  // lines_to_next_cell is stored when the blank lines differ from what the writer would add by
  // itself: one after a plain statement, two after a Python function. Thus two blank lines after
  // "x = 1" store 2, while one after "def f()" stores 1. In the last case there are three blank
  // lines: two stay in the source, one is the usual separator, and no key is needed.
  struct Case {
    std::string text, ext;
    std::string source;
    Json lines_to_next_cell;  // null: no key
  } cases[] = {
      {"# %%\nx = 1\n\n# %%\ny = 2\n", ".py", "x = 1", nullptr},
      {"# %%\nx = 1\n\n\n# %%\ny = 2\n", ".py", "x = 1", 2},
      {"# %%\ndef f():\n    pass\n\n\n# %%\nf()\n", ".py", "def f():\n    pass", nullptr},
      {"# %%\ndef f():\n    pass\n\n# %%\nf()\n", ".py", "def f():\n    pass", 1},
      {"# %%\nx <- 1\n\n\n# %%\ny <- 2\n", ".R", "x <- 1", 2},
      {"# %%\nx = 1\n# %%\ny = 2\n", ".py", "x = 1", 0},
      {"# %%\nx = 1\n\n\n\n# %%\ny = 2\n", ".py", "x = 1\n\n", nullptr},
  };
  for (const Case& c : cases) {
    ReadResult r = read_cells(c.text, c.ext);
    // Stop here on a wrong count, since both cells are indexed below.
    ASSERT_EQ(r.cells.size(), 2u) << c.text;
    EXPECT_EQ(r.cells[0].source, c.source) << c.text;
    if (c.lines_to_next_cell.is_null()) {
      EXPECT_FALSE(r.cells[0].metadata.contains("lines_to_next_cell")) << c.text;
    } else {
      EXPECT_EQ(r.cells[0].metadata["lines_to_next_cell"], c.lines_to_next_cell) << c.text;
    }
    // The last cell has no following marker, so there is no distance to record.
    EXPECT_FALSE(r.cells[1].metadata.contains("lines_to_next_cell")) << c.text;
  }
}

TEST(PercentReader, MarkersInsideStringsAreNoBoundary) {
  // The reader has to follow open triple quotes across lines; without that, the string would be
  // cut in two at the marker inside it. The blank line before the real marker is a separator and
  // stays out of the source.
  ReadResult r = read_cells("# %%\ns = \"\"\"\n# %% not a cell\n\"\"\"\n\n# %%\nt = 1\n");
  ASSERT_EQ(r.cells.size(), 2u);
  EXPECT_EQ(r.cells[0].source, "s = \"\"\"\n# %% not a cell\n\"\"\"");
}

TEST(PercentReader, IndentedMarkerKeepsTheBodyIndented) {
  ReadResult r = read_cells("    # %%\n    x = 1\n");
  ASSERT_EQ(r.cells.size(), 1u);
  // The marker's indentation is not removed from the body. The exporter does the reverse and
  // indents the marker like the first code line.
  EXPECT_EQ(r.cells[0].source, "    x = 1");
}

TEST(PercentReader, MagicsPercentUncommentsHydrogenKeeps) {
  ReadResult percent = read_cells("# %%\n# %matplotlib inline\n%time x\n");
  EXPECT_EQ(percent.cells[0].source, "%matplotlib inline\n%time x");
  // Hydrogen writes magics bare, so a commented one in its text is an ordinary comment and has to
  // stay commented. The bare "%time x" reads the same in both formats.
  ReadResult hydrogen = read_cells("# %%\n# %matplotlib inline\n%time x\n", ".py", "hydrogen");
  EXPECT_EQ(hydrogen.cells[0].source, "# %matplotlib inline\n%time x");
}

TEST(PercentReader, OtherLanguagesAndBlockComments) {
  // Here the comment has a closing part too, which must be removed from the marker's options as
  // well as from the text line.
  ReadResult ml = read_cells("(* %% [markdown] *)\n(* Some text *)\n\n(* %% *)\nlet x = 1\n", ".ml");
  ASSERT_EQ(ml.cells.size(), 2u);
  EXPECT_EQ(ml.cells[0].cell_type, CellType::Markdown);
  EXPECT_EQ(ml.cells[0].source, "Some text");
  EXPECT_EQ(ml.cells[1].source, "let x = 1");

  // Code in a language other than the script's is stored commented, so the language option makes
  // the reader uncomment the body. The option stays in the metadata to name the cell's language.
  ReadResult bash = read_cells("# %% language=\"bash\"\n# ls -l\n");
  EXPECT_EQ(bash.cells[0].source, "ls -l");
  EXPECT_EQ(bash.cells[0].metadata, (Json{{"language", "bash"}}));
}

TEST(PercentReader, HostileTextsFinish) {
  // The inputs are extremes: one line of 1,048,576 characters, 10,000 empty lines, a marker
  // without a line feed at the end, and a marker surrounded by blank lines.
  std::string long_line(1 << 20, 'x');
  std::string only_blank(10000, '\n');
  for (const std::string& text : {long_line, only_blank, std::string("# %%"), std::string("\n\n# %%\n\n\n")}) {
    ReadResult r = read_cells(text);
    EXPECT_FALSE(r.cells.empty());
    // Each cell must consume at least one line, or a loop that reads cell after cell would stop
    // advancing.
    for (size_t c : r.consumed) EXPECT_GT(c, 0u);
  }
}

// ---------------------------------------------------------------------------------------------

TEST(PercentExporter, MarkersAndBodies) {
  // An empty code cell is its marker alone, with no empty line after it. Depth 1 adds one percent
  // sign, then come the title and the remaining keys, giving "# %%% T k="v"". Code active just in
  // "ipynb" is commented out in a script. A body in triple quotes gets the "r" prefix when it
  // holds a backslash, which Python would otherwise treat as an escape.
  struct Case {
    Cell cell;
    std::string format;
    std::string text;
  } cases[] = {
      {cell_with(CellType::Code, "x = 1"), "percent", "# %%\nx = 1"},
      {cell_with(CellType::Code, ""), "percent", "# %%"},
      {cell_with(CellType::Code, "    x = 1\ny"), "percent", "    # %%\n    x = 1\ny"},
      {cell_with(CellType::Markdown, "Title\ntext"), "percent", "# %% [markdown]\n# Title\n# text"},
      {cell_with(CellType::Raw, "x"), "percent", "# %% [raw]\n# x"},
      {cell_with(CellType::Code, "x", {{"title", "T"}, {"cell_depth", 1}, {"k", "v"}}), "percent",
       "# %%% T k=\"v\""
       "\nx"},
      {cell_with(CellType::Markdown, "x", {{"region_name", "md"}}), "percent", "# %% [md]\n# x"},
      {cell_with(CellType::Code, "%matplotlib inline"), "percent", "# %%\n# %matplotlib inline"},
      {cell_with(CellType::Code, "%matplotlib inline"), "hydrogen", "# %%\n%matplotlib inline"},
      {cell_with(CellType::Code, "x = 1", {{"active", "ipynb"}}), "percent", "# %% active=\"ipynb\"\n# x = 1"},
      {cell_with(CellType::Markdown, "a\\b", {{"cell_marker", "\"\"\""}}), "percent",
       "# %% [markdown]\nr\"\"\"\na\\b\n\"\"\""},
      {cell_with(CellType::Code, "x", {{"ExecuteTime", 1}, {"lines_to_next_cell", 2}}), "percent", "# %%\nx"},
  };
  // The last case shows that ExecuteTime and lines_to_next_cell are left out of the marker:
  // neither appears as an option in the text.
  for (const Case& c : cases) EXPECT_EQ(write_cell(c.cell, ".py", c.format), c.text) << c.text;
}

// The title, depth and options of a marker read back as written: a depth without a title, a title
// that starts with "%" like a depth.
TEST(PercentRoundTrip, MarkerOptionsReadBack) {
  // A depth without a title is delicate because "# %%%" at the end of a line is no marker by the
  // patterns: white space has to follow the percent signs. A title "%n" must in turn keep its
  // distance from them, or its percent sign would count as depth.
  const std::pair<CellType, Json> cases[] = {
      {CellType::Code, {{"cell_depth", 1}}},
      {CellType::Code, {{"cell_depth", 3}}},
      {CellType::Code, {{"cell_depth", 1}, {"title", "T"}}},
      {CellType::Code, {{"cell_depth", 2}, {"key", 1}}},
      {CellType::Markdown, {{"title", "%n"}}},
      {CellType::Raw, {{"cell_depth", 1}, {"title", "%n"}}},
      {CellType::Markdown, {{"cell_depth", 2}}},
  };
  for (std::string_view format : {"percent", "hydrogen"}) {
    for (const auto& [type, metadata] : cases) {
      std::string written = write_cell(cell_with(type, "x", metadata), ".py", format);
      ReadResult r = read_cells(written, ".py", format);
      // The written text goes into the failure message, since a wrong cell count usually means the
      // marker itself was not recognised.
      ASSERT_EQ(r.cells.size(), 1u) << written;
      EXPECT_EQ(r.cells[0].cell_type, type) << written;
      EXPECT_EQ(r.cells[0].metadata, metadata) << written;
      EXPECT_EQ(r.cells[0].source, "x") << written;
    }
  }
}

// Bare shell commands are commented like in every other script format; assignments to variables
// named like a command stay code.
TEST(PercentRoundTrip, ShellCommandsAreCommentedAndReadBack) {
  // Commenting works line by line: in "cd ..\nx = 1" the command gets a prefix and the assignment
  // does not. A help query such as "obj?" is treated like a command.
  struct Case {
    std::string source, text;
  } cases[] = {
      {"ls -l", "# %%\n# ls -l"},
      {"cd ..\nx = 1", "# %%\n# cd ..\nx = 1"},
      {"cpu = 1\ncat = 5", "# %%\ncpu = 1\ncat = 5"},
      {"obj?", "# %%\n# obj?"},
  };
  for (const Case& c : cases) {
    std::string written = write_cell(cell_with(CellType::Code, c.source));
    // The text is checked before it is read back; a writer and reader that agreed on a wrong form
    // would pass the round trip alone.
    EXPECT_EQ(written, c.text);
    ReadResult r = read_cells(written);
    ASSERT_EQ(r.cells.size(), 1u) << written;
    EXPECT_EQ(r.cells[0].source, c.source) << written;
  }
}

TEST(PercentExporter, BlockCommentLanguages) {
  // Each line gets its own opening and closing comment. The blank line becomes "(* *)" with a
  // single space inside, and a code cell has its marker wrapped but not its body.
  EXPECT_EQ(write_cell(cell_with(CellType::Markdown, "a\n\nb"), ".ml", "percent", "ocaml"),
            "(* %% [markdown] *)\n(* a *)\n(* *)\n(* b *)");
  EXPECT_EQ(write_cell(cell_with(CellType::Code, "let x = 1"), ".ml", "percent", "ocaml"), "(* %% *)\nlet x = 1");
}

TEST(PercentExporter, CellsInAnotherLanguageAreCommentedOut) {
  // The "%%bash" line moves into the marker as the language option and leaves the body. What
  // remains is commented, because it is not valid Python.
  EXPECT_EQ(write_cell(cell_with(CellType::Code, "%%bash\nls -l")), "# %% language=\"bash\"\n# ls -l");
}

// Markdown and raw text comes back exactly as written, whatever magic commands it seems to hold.
TEST(PercentRoundTrip, TextCellsKeepMagicLookingLines) {
  // Writing adds one comment level to text and reading takes one off, without looking for magics.
  // So "# %time" keeps its own "#" and "!ls" gains nothing, even in percent, where code cells do
  // have magics commented.
  const std::string text = "# Why?\n%timeit f()\n!ls\n?x\nobj?\n# %time\n  %%bash";
  for (std::string_view format : {"percent", "hydrogen"}) {
    for (CellType type : {CellType::Markdown, CellType::Raw}) {
      std::string written = write_cell(cell_with(type, text), ".py", format);
      ReadResult r = read_cells(written, ".py", format);
      ASSERT_EQ(r.cells.size(), 1u) << written;
      EXPECT_EQ(r.cells[0].cell_type, type) << written;
      EXPECT_EQ(r.cells[0].source, text) << format << "\n" << written;
    }
  }
}

TEST(PercentRoundTrip, CodeCellsKeepTheirMagicsAndComments) {
  // These lines are easily confused: "# %time x" is a real comment that looks like a commented
  // magic, the "-l" line continues the shell command above it, and "# %%" after code starts no
  // cell.
  const std::string code = "%matplotlib inline\n# %time x\n!ls \\\n  -l\nobj?\nx = 1  # %%\n# cd somewhere";
  for (std::string_view format : {"percent", "hydrogen"}) {
    std::string written = write_cell(cell_with(CellType::Code, code), ".py", format);
    ReadResult r = read_cells(written, ".py", format);
    ASSERT_EQ(r.cells.size(), 1u) << written;
    EXPECT_EQ(r.cells[0].source, code) << format << "\n" << written;
  }
}

// A line that would read as a marker (or as one under more comment levels) gets one more comment
// level on writing and loses it on reading, in every cell type.
TEST(PercentRoundTrip, LinesThatReadAsMarkersAreEscaped) {
  // Code lines already carry their comment, whereas text lines gain one on writing: a bare "%%" in
  // Markdown would become "# %%" and split the cell. The last code line is no marker, since code
  // precedes the comment.
  const std::string code = "# %%\n#%% [markdown]\n  # %% x\n# # %%\n# In[1]:\n# <codecell>\n# # # %% deep\nx = 1 # %%";
  const std::string text = "%%\n%% title\nIn[2]:\n# %%\n<codecell>";
  for (std::string_view format : {"percent", "hydrogen"}) {
    // The text is also tried as a code cell, where its uncommented "%%" lines are not markers but
    // its "# %%" line is.
    for (const auto& [type, source] : {std::pair{CellType::Code, code}, std::pair{CellType::Markdown, text},
                                       std::pair{CellType::Raw, text}, std::pair{CellType::Code, text}}) {
      std::string written = write_cell(cell_with(type, source), ".py", format);
      ReadResult r = read_cells(written, ".py", format);
      ASSERT_EQ(r.cells.size(), 1u) << written;
      EXPECT_EQ(r.cells[0].cell_type, type) << written;
      EXPECT_EQ(r.cells[0].source, source) << format << "\n" << written;
    }
  }
  // The extra level goes after the indentation, so "  # # %% x" becomes "  # # # %% x". "# %time"
  // gets one too, as the percent reader would otherwise uncomment it into a magic.
  EXPECT_EQ(write_cell(cell_with(CellType::Code, "# %%\n  # # %% x\n# %time")),
            "# %%\n# # %%\n  # # # %% x\n# # %time");
  // Light-format escapes mean nothing here: their lines are code as written.
  EXPECT_EQ(read_cells("# %%\n# # +\n# +\n").cells[0].source, "# # +\n# +");
}

}  // namespace
}  // namespace nbw
