// Markdown and R Markdown cells: which lines start and end a cell, and how cells are written so
// that they read back the same.
#include "formats/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/format_test_support.h"
#include "formats/registry.h"
#include "util/lines.h"

namespace nbw {
namespace {

// Checks the Markdown and R Markdown cells in both directions, mostly through tables of small
// cases compared as plain strings. On the reading side a text is cut into lines, a fresh reader
// takes one cell at a time from the lines still left, and the cells are flattened to short
// strings, so one comparison covers their number, order, type, source and metadata. On the writing
// side a cell is built in memory, given to the exporter of its format family and compared with the
// exact text expected. The last tests check the helpers both directions lean on: fence length,
// fence language names and the escaping of code lines that look like fences.
ReaderOptions options_for(std::string_view extension, bool split_at_heading = false) {
  ReaderOptions o;
  o.extension = std::string(extension);
  o.split_at_heading = split_at_heading;
  return o;
}

// Every cell of `text`, read the way the reading core does: a fresh reader per cell.
std::vector<Cell> read_cells(std::string_view text, const ReaderOptions& options,
                             std::optional<std::string_view> language = std::nullopt) {
  // The lines are views into `text`, so the caller's text has to stay alive until the loop is
  // done. A temporary passed as the argument does, as it lives to the end of the full expression.
  std::vector<std::string_view> lines = split_lines(text);
  std::span<const std::string_view> all(lines);
  std::vector<Cell> cells;
  for (size_t pos = 0; pos < lines.size();) {
    // Only the exact extension ".Rmd" picks the R Markdown family; any other value is read as
    // Markdown. The reader is given all the remaining lines, not one cell's worth, because finding
    // where the cell ends is part of what is tested.
    std::unique_ptr<CellReader> reader =
        find_family(options.extension == ".Rmd" ? "rmarkdown" : "markdown")->make_reader(options, language);
    CellRead read = reader->read(all.subspan(pos));
    cells.push_back(std::move(read.cell));
    // A read that takes no lines would leave `pos` where it is and loop forever. The cell is
    // stored before this check, so such a read still shows up as an extra cell in the comparison,
    // and a text with at least one line gives at least one cell.
    if (read.consumed == 0) break;
    pos += read.consumed;
  }
  return cells;
}

// A cell as "type|source" plus its metadata, for compact expectations.
std::string describe(const Cell& cell) {
  // Raw is what remains when the type is neither code nor Markdown.
  std::string type = cell.cell_type == CellType::Code ? "code" : cell.cell_type == CellType::Markdown ? "md" : "raw";
  std::string out = type + "|" + cell.source;
  // Empty metadata adds no third part, so an expectation without one also asserts that the reader
  // set no metadata. The keys are expected in alphabetical order, not in the order of the text:
  // tags=["a"] key=1 on a python fence gives key, language, tags.
  if (!cell.metadata.empty()) out += "|" + cell.metadata.dump();
  return out;
}

std::vector<std::string> describe_all(const std::vector<Cell>& cells) {
  std::vector<std::string> out;
  for (const Cell& cell : cells) out.push_back(describe(cell));
  return out;
}

// The cases fill the fields by position and may leave off the last two. A case that names a
// language must therefore also spell out `split_at_heading`, even when it is false.
struct ReadCase {
  const char* name;
  const char* extension;
  const char* text;
  std::vector<std::string> cells;
  bool split_at_heading = false;
  const char* language = nullptr;  // the notebook's own language, when it names one
};

// Several cases come in pairs that show where a rule stops. In a python cell, a line of three
// backticks inside an open triple-quoted string does not end the cell, but if that string is never
// closed, the same line does. The line s = "```" starts outside any string and holds as many
// backticks as its fence, so it closes the cell: the source is empty and the text goes on at "t".
TEST(MarkdownReader, CellBoundaries) {
  // The line that closes a fence is not part of the source, even when it holds other text: "b = 1
  // ```` c" ends the four-backtick cell and appears in neither cell. A `lines_to_next_cell` of 0
  // is expected where text follows the closing line with no blank line between, while the usual
  // single blank line after a code cell is not recorded.
  const std::vector<ReadCase> cases = {
      {"one blank line keeps one cell", ".md", "Para one\n\nPara two\n", {"md|Para one\n\nPara two"}},
      {"two blank lines split", ".md", "Para one\n\n\nPara two\n", {"md|Para one", "md|Para two"}},
      {"python fence is code",
       ".md",
       "Text\n\n```python\nx = 1\n```\n\nMore\n",
       {"md|Text", "code|x = 1|{\"language\":\"python\"}", "md|More"}},
      {"unknown and bare fences stay text",
       ".md",
       "A\n\n```text\n\n\n\nB\n```\n\n```\n\n\nC\n```\n",
       {"md|A\n\n```text\n\n\n\nB\n```\n\n```\n\n\nC\n```"}},
      {"brace fence is skipped", ".md", "A\n\n```{note}\nx\n\n\ny\n```\n", {"md|A\n\n```{note}\nx\n\n\ny\n```"}},
      {"four-backtick fence ends at a line holding four backticks",
       ".md",
       "````python\na = '```'\n```\nb = 1 ```` c\nd\n",
       {"code|a = '```'\n```|{\"language\":\"python\",\"lines_to_next_cell\":0}", "md|d"}},
      {"three-backtick fence ends at a line holding three backticks",
       ".md",
       "```python\ns = \"```\"\nt\n```\n",
       {"code||{\"language\":\"python\",\"lines_to_next_cell\":0}", "md|t\n```"}},
      {"a fence inside a python string is no end",
       ".md",
       "```python\ns = \"\"\"\n```\n\"\"\"\n```\n",
       {"code|s = \"\"\"\n```\n\"\"\"|{\"language\":\"python\"}"}},
      {"an unterminated string ends at the first closing fence",
       ".md",
       "```python\ns = \"\"\"\n```\n\nText\n",
       {"code|s = \"\"\"|{\"language\":\"python\"}", "md|Text"}},
      {"options on the fence",
       ".md",
       "```python tags=[\"a\"] key=1\nx\n```\n",
       {"code|x|{\"key\":1,\"language\":\"python\",\"tags\":[\"a\"]}"}},
      {"upper-case fence language", ".md", "```PYTHON\nx\n```\n", {"code|x|{\"language\":\"PYTHON\"}"}},
      {"c++ is the language c++",
       ".md",
       "Text\n\n```c++\nint x;\n```\n",
       {"md|Text", "code|int x;|{\"language\":\"c++\"}"}},
      {"c++ is no pattern: runs of c are no language", ".md", "```ccc\nint x;\n```\n", {"md|```ccc\nint x;\n```"}},
      {"the notebook's own language is code",
       ".md",
       "Text\n\n```wren\nSystem.print(1)\n```\n",
       {"md|Text", "code|System.print(1)|{\"language\":\"wren\"}"},
       false,
       "wren"},
      {"another unknown language stays text",
       ".md",
       "Text\n\n```wren\nx\n\n\ny\n```\n",
       {"md|Text\n\n```wren\nx\n\n\ny\n```"},
       false,
       "sqlite"},
      {"the notebook's own language is matched literally",
       ".md",
       "```a.b\nx\n```\n\n```axb\ny\n```\n",
       {"code|x|{\"language\":\"a.b\"}", "md|```axb\ny\n```"},
       false,
       "a.b"},
      {"the notebook's own language holding a brace is the whole name",
       ".md",
       "```y{\nx\n```\n",
       {"code|x|{\"language\":\"y{\"}"},
       false,
       "y{"},
      {"an unknown language in R Markdown is code",
       ".Rmd",
       "Text\n\n```{wren}\nx\n```\n",
       {"md|Text", "code|x|{\"language\":\"wren\"}"}},
      {".noeval at the start of a cell",
       ".md",
       "```python .noeval\nx = 1\n```\n\nText\n",
       {"md|```python .noeval\nx = 1\n```|{\"lines_to_next_cell\":2}", "md|Text"}},
      {".noeval inside text",
       ".md",
       "Text\n```python .noeval\nx\n\n\ny\n```\n",
       {"md|Text\n```python .noeval\nx\n\n\ny\n```"}},
      {"indented code block with blank lines",
       ".md",
       "Text\n\n    code\n\n\n    more\nend\n",
       {"md|Text\n\n    code\n\n\n    more\nend"}},
      {"raw region", ".md", "<!-- #raw -->\nraw text\n\n\nmore\n<!-- #endraw -->\n", {"raw|raw text\n\n\nmore"}},
      {"md region keeps its name", ".md", "<!-- #md -->\nA\n<!-- #endmd -->\n", {"md|A|{\"region_name\":\"md\"}"}},
      {"region with title and options",
       ".md",
       "<!-- #region My title key=\"v\" -->\nA\n<!-- #endregion -->\n",
       {"md|A|{\"key\":\"v\",\"title\":\"My title\"}"}},
      {"region with JSON options",
       ".md",
       "<!-- #region {\"a\": [1, 2]} -->\nA\n<!-- #endregion -->\n",
       {"md|A|{\"a\":[1,2]}"}},
      {"region ends the text before it",
       ".md",
       "Text\n\n<!-- #region -->\nA\n<!-- #endregion -->\n",
       {"md|Text", "md|A"}},
      {"unclosed region runs to the end", ".md", "<!-- #region -->\nA\n\n\nB\n", {"md|A\n\n\nB"}},
      {"unclosed fence runs to the end", ".md", "```python\nx\n\n\ny\n", {"code|x\n\n\ny|{\"language\":\"python\"}"}},
      {"heading without split_at_heading", ".md", "Text\n\n# Heading\n", {"md|Text\n\n# Heading"}},
      {"heading with split_at_heading", ".md", "Text\n\n# Heading\nbody\n", {"md|Text", "md|# Heading\nbody"}, true},
      {"rmd chunk",
       ".Rmd",
       "```{r setup, echo=FALSE}\nx <- 1\n```\n",
       {"code|x <- 1|{\"echo\":false,\"language\":\"R\",\"name\":\"setup\"}"}},
      {"rmd python chunk",
       ".Rmd",
       "Text\n\n```{python}\nx = 1\n```\n",
       {"md|Text", "code|x = 1|{\"language\":\"python\"}"}},
      {"rmd plain fences are text",
       ".Rmd",
       "```\nx\n\n\ny\n```\n```r\nz\n```\n",
       {"md|```\nx\n\n\ny\n```\n```r\nz\n```"}},
      {"rmd chunk marked inactive",
       ".Rmd",
       "```{r active=\"\", eval=FALSE}\nraw\n```\n",
       {"raw|raw|{\"language\":\"R\"}"}},
  };
  for (const ReadCase& c : cases) {
    std::optional<std::string_view> language;
    // The null check is needed because a string view must not be built from a null pointer.
    // Without a language the optional stays empty, which is how a notebook that names none is
    // presented to the reader.
    if (c.language) language = c.language;
    // A non-fatal check lets the remaining cases run after a mismatch, and the case name tells
    // which one failed.
    EXPECT_EQ(describe_all(read_cells(c.text, options_for(c.extension, c.split_at_heading), language)), c.cells)
        << c.name;
  }
}

TEST(MarkdownReader, CommentedMagicsComeBackOnlyWhenAsked) {
  // The two lines cover both shapes of magic: one that starts with "%" and one that ends with "?".
  const char* text = "```python\n# %time f()\n# obj?\n```\n";
  EXPECT_EQ(read_cells(text, options_for(".md"))[0].source, "# %time f()\n# obj?");
  ReaderOptions commented = options_for(".md");
  // On the reading side the option means that commented magics are uncommented. Left unset, as in
  // the check before, a Markdown cell keeps its "# " prefixes as ordinary comments.
  commented.comment_magics = true;
  EXPECT_EQ(read_cells(text, commented)[0].source, "%time f()\nobj?");
  // Magics forced with "escape" are commented whatever the option, so they always come back.
  EXPECT_EQ(read_cells("```python\n# %time f() # escape\n```\n", options_for(".md"))[0].source, "%time f() # escape");
  // R Markdown uncomments by default, in chunks of any language.
  EXPECT_EQ(read_cells("```{r}\n# %R x\n```\n", options_for(".Rmd"))[0].source, "%R x");
  EXPECT_EQ(read_cells("```{bash}\n# %time x\n```\n", options_for(".Rmd"))[0].source, "%time x");
  // Inactive cells are read as they stand.
  EXPECT_EQ(read_cells("```{r active=\"py\"}\n# %R x\n```\n", options_for(".Rmd"))[0].source, "# %R x");
}

TEST(MarkdownReader, HostileLinesFinish) {
  // A million backticks on one line makes a scan that starts again at each backtick cost in the
  // order of 10^12 steps. No time limit is checked here: the test passes by coming to an end with
  // the right cells.
  std::string backticks(1'000'000, '`');
  for (const char* ext : {".md", ".Rmd"}) {
    std::vector<Cell> cells = read_cells(backticks + "\nx\n", options_for(ext));
    // This check is fatal because the next one indexes the first cell.
    ASSERT_EQ(cells.size(), 1u) << ext;
    // The two extra characters are the line break and the "x". The final line break only ends the
    // text and is not in the source.
    EXPECT_EQ(cells[0].source.size(), backticks.size() + 2) << ext;
  }
  // A megabyte-long fence start: the closing fence must hold as many backticks.
  std::string fence = backticks + "python";
  // The middle line holds just three backticks, far fewer than the million that opened the cell,
  // so it must stay code. Only the last line is long enough to close it.
  std::vector<Cell> cells = read_cells(fence + "\nx = '```'\n" + backticks + "\n", options_for(".md"));
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].cell_type, CellType::Code);
  EXPECT_EQ(cells[0].source, "x = '```'");
}

TEST(CodeFence, OneLongerThanAnyBacktickRun) {
  struct Case {
    std::vector<std::string_view> lines;
    std::string fence;
  };
  // The longest unbroken run counts, not the total: "``` `" holds four backticks, but its longest
  // run is three, so the fence has four. A run of two still gives the minimum of three, and a run
  // of five gives six.
  const std::vector<Case> cases = {
      {{"x = 1"}, "```"},        {{"s = '``'"}, "```"},
      {{"s = \"```\""}, "````"}, {{"# a comment with ````` five"}, "``````"},
      {{"```", "x"}, "````"},    {{"a`b`c", "``` `"}, "````"},
  };
  // The first line labels a failure, so a case needs at least one line.
  for (const Case& c : cases) EXPECT_EQ(code_fence_for(c.lines), c.fence) << c.lines[0];
}

// Only the listed spelling and its full upper-case form are accepted, so "Python" is refused
// although "python" and "PYTHON" pass. Names with a space or with plus signs count too, while an
// empty name, as after a bare fence, does not.
TEST(FenceLanguage, KnownNamesAndTheirUpperCase) {
  EXPECT_TRUE(is_fence_language("python"));
  EXPECT_TRUE(is_fence_language("PYTHON"));
  EXPECT_TRUE(is_fence_language("wolfram language"));
  EXPECT_TRUE(is_fence_language("c++"));
  EXPECT_FALSE(is_fence_language("Python"));
  EXPECT_FALSE(is_fence_language("text"));
  EXPECT_FALSE(is_fence_language(""));
}

// The text an exporter writes for `cell` in `format` ("md" or "Rmd" specs).
std::string export_cell(const Cell& cell, std::string_view family, FormatSpec fmt = {},
                        std::string_view language = "python") {
  // The extension is filled in only when the caller's spec has none. `fmt` is a copy, so the
  // caller's spec does not change.
  if (!fmt.contains("extension")) fmt["extension"] = family == "rmarkdown" ? ".Rmd" : ".md";
  auto exporter = format_test::exporter_of(family, cell, language, fmt);
  // The fatal checks of GoogleTest return without a value and so cannot be used in a function that
  // returns a string. The failure is recorded here, and the next line leaves by hand before the
  // missing exporter is used.
  EXPECT_TRUE(exporter.ok());
  if (!exporter.ok()) return {};
  ExportedLines lines = (*exporter)->cell_to_text();
  return join_lines(lines.views());
}

// The given metadata replaces whatever the new cell started with, so by default the cell has an
// empty object and the expected text depends only on what the case states.
Cell cell_with(CellType type, std::string source, Json metadata = Json::object()) {
  Cell c = new_cell(type, std::move(source));
  c.metadata = std::move(metadata);
  return c;
}

// Text cells are written bare when they would read back as one cell, and get a region when
// something in them would split or change them: a fence, a comment, two blank lines in a row, a
// blank first line, an indented block at the end, or metadata.
TEST(MarkdownExporter, WritesCells) {
  struct Case {
    const char* name;
    Cell cell;
    std::string text;
  };
  // The raw cases show an order of choice: a raw cell gets a raw region, unless one of its lines
  // would end that region, when it becomes a fence with active="" instead. Fence lengths follow
  // the content, so a comment with four backticks is written between fences of five.
  const std::vector<Case> cases = {
      {"plain text", cell_with(CellType::Markdown, "# Title\n\nText"), "# Title\n\nText"},
      {"text with a fence", cell_with(CellType::Markdown, "```python\nx\n```"),
       "<!-- #region -->\n```python\nx\n```\n<!-- #endregion -->"},
      {"text with a comment", cell_with(CellType::Markdown, "<!-- #note -->"),
       "<!-- #region -->\n<!-- #note -->\n<!-- #endregion -->"},
      {"text with metadata", cell_with(CellType::Markdown, "A", {{"key", "v"}, {"tags", {"x"}}}),
       "<!-- #region key=\"v\" tags=[\"x\"] -->\nA\n<!-- #endregion -->"},
      {"a flag forces JSON", cell_with(CellType::Markdown, "A", {{"flag", nullptr}}),
       "<!-- #region {\"flag\":null} -->\nA\n<!-- #endregion -->"},
      {"md region name", cell_with(CellType::Markdown, "A", {{"region_name", "md"}}),
       "<!-- #md -->\nA\n<!-- #endmd -->"},
      {"unknown region name stays an option", cell_with(CellType::Markdown, "A", {{"region_name", "raw"}}),
       "<!-- #region region_name=\"raw\" -->\nA\n<!-- #endregion -->"},
      {"two blank lines inside", cell_with(CellType::Markdown, "A\n\n\nB"),
       "<!-- #region -->\nA\n\n\nB\n<!-- #endregion -->"},
      {"empty text", cell_with(CellType::Markdown, ""), "<!-- #region -->\n\n<!-- #endregion -->"},
      {"leading blank line", cell_with(CellType::Markdown, "\nA"), "<!-- #region -->\n\nA\n<!-- #endregion -->"},
      {"ends in an indented block", cell_with(CellType::Markdown, "A\n\n    code"),
       "<!-- #region -->\nA\n\n    code\n<!-- #endregion -->"},
      {"code", cell_with(CellType::Code, "x = 1"), "```python\nx = 1\n```"},
      {"code with metadata", cell_with(CellType::Code, "x", {{"tags", {"a"}}, {"flag", nullptr}}),
       "```python flag tags=[\"a\"]\nx\n```"},
      {"backticks in a string", cell_with(CellType::Code, "s = \"```\"\nprint(s)"),
       "````python\ns = \"```\"\nprint(s)\n````"},
      {"backticks in a comment", cell_with(CellType::Code, "x = 1  # ```` four"),
       "`````python\nx = 1  # ```` four\n`````"},
      {"cell magic language", cell_with(CellType::Code, "%%bash -x\nls"), "```bash magic_args=\"-x\"\nls\n```"},
      {"raw", cell_with(CellType::Raw, "raw\n%%bash"), "<!-- #raw -->\nraw\n%%bash\n<!-- #endraw -->"},
      {"raw starting with a cell magic", cell_with(CellType::Raw, "%%bash\nx"),
       "<!-- #raw -->\n%%bash\nx\n<!-- #endraw -->"},
      {"raw holding its region's end", cell_with(CellType::Raw, "a\n<!--#endraw-->"),
       "```python active=\"\"\na\n<!--#endraw-->\n```"},
      {"raw active in md", cell_with(CellType::Raw, "x", {{"active", "md"}}), "```python active=\"md\"\nx\n```"},
      {"a lone cell magic stays in the cell", cell_with(CellType::Code, "%%bash"), "```python\n%%bash\n```"},
      {"a magic forced with escape", cell_with(CellType::Code, "%time f() # escape"),
       "```python\n# %time f() # escape\n```"},
      {"text holding its region's end, as it stands", cell_with(CellType::Markdown, "A\n<!-- #endregion -->"),
       "A\n<!-- #endregion -->"},
      {"text holding its region's end, in another region", cell_with(CellType::Markdown, "<!-- #endregion -->"),
       "<!-- #md -->\n<!-- #endregion -->\n<!-- #endmd -->"},
      // Unreadable option text kept from a fence that opened the cell would read back as a title.
      {"unreadable options in JSON", cell_with(CellType::Markdown, "A", {{"incorrectly_encoded_metadata", "a b"}}),
       "<!-- #region {\"incorrectly_encoded_metadata\":\"a b\"} -->\nA\n<!-- #endregion -->"},
      {"unreadable options that would split, in JSON",
       cell_with(CellType::Markdown, "A", {{"incorrectly_encoded_metadata", "python\vx = \"1\""}}),
       "<!-- #region {\"incorrectly_encoded_metadata\":\"python\\u000bx = \\\"1\\\"\"} -->\nA\n<!-- #endregion -->"},
      {"two-word language with options", cell_with(CellType::Code, "x", {{"k", 1}}),
       "```wolfram language {\"k\":1}\nx\n```"},
  };
  for (const Case& c : cases) {
    // The language is picked by the start of the case name, so a case meant for "wolfram language"
    // has to be named "two-word...". Its options are expected as JSON, unlike the key=value form
    // used after "python".
    std::string_view language = std::string_view(c.name).starts_with("two-word") ? "wolfram language" : "python";
    EXPECT_EQ(export_cell(c.cell, "markdown", {}, language), c.text) << c.name;
  }
}

// Markdown leaves magics alone unless the format spec asks for comments, while R Markdown comments
// them with no option set. These defaults mirror those of the readers, so a cell written and read
// with default options keeps its magics.
TEST(MarkdownExporter, CommentsMagicsOnlyWhenAsked) {
  Cell cell = cell_with(CellType::Code, "%time f()");
  EXPECT_EQ(export_cell(cell, "markdown"), "```python\n%time f()\n```");
  EXPECT_EQ(export_cell(cell, "markdown", {{"comment_magics", true}}), "```python\n# %time f()\n```");
  EXPECT_EQ(export_cell(cell, "rmarkdown"), "```{python}\n# %time f()\n```");
  // Inactive cells are read back as they stand, so they are written so.
  Cell inactive = cell_with(CellType::Code, "%time f()", {{"active", "ipynb"}});
  EXPECT_EQ(export_cell(inactive, "markdown", {{"comment_magics", true}}),
            "```python active=\"ipynb\"\n%time f()\n```");
}

// Here the order of choice for raw cells is the reverse of Markdown's: an inactive chunk comes
// first, and a raw region is used when a line would close the chunk. When the cell holds both a
// closing fence and the region's end, the chunk is kept with a longer fence, four backticks around
// a line of three.
TEST(RMarkdownExporter, WritesChunks) {
  struct Case {
    const char* name;
    Cell cell;
    std::string text;
  };
  // The `name` entry becomes the bare word after the language, and the false value of `echo` is
  // written the R way, so the first case gives "r setup, echo=FALSE". Inactive cells also get
  // eval=FALSE.
  const std::vector<Case> cases = {
      {"r chunk", cell_with(CellType::Code, "x <- 1", {{"name", "setup"}, {"echo", false}}),
       "```{r setup, echo=FALSE}\nx <- 1\n```"},
      {"inactive code", cell_with(CellType::Code, "x <- 1", {{"active", "py"}}),
       "```{r active=\"py\", eval=FALSE}\nx <- 1\n```"},
      {"raw", cell_with(CellType::Raw, "%R x"), "```{r active=\"\", eval=FALSE}\n%R x\n```"},
      {"text", cell_with(CellType::Markdown, "```{r}\nx\n```"),
       "<!-- #region -->\n```{r}\nx\n```\n<!-- #endregion -->"},
      {"raw that would close its chunk", cell_with(CellType::Raw, "a\n```\nb"),
       "<!-- #raw -->\na\n```\nb\n<!-- #endraw -->"},
      {"raw that would close its chunk and its region", cell_with(CellType::Raw, "```\n<!-- #endraw -->"),
       "````{r active=\"\", eval=FALSE}\n```\n<!-- #endraw -->\n````"},
      {"raw starting with a cell magic", cell_with(CellType::Raw, "%%bash\nls"),
       "```{r active=\"\", eval=FALSE}\n%%bash\nls\n```"},
  };
  for (const Case& c : cases) {
    // The language is passed as "R" but expected as a lower-case "r" in the chunk header; reading
    // such a header gives "R" back.
    EXPECT_EQ(export_cell(c.cell, "rmarkdown", {}, "R"), c.text) << c.name;
  }
}

// The escapes the Markdown families declare for code lines that would read as their fences.
TEST(MarkdownCellStartEscape, DeclaredByEachFamily) {
  const CellStartEscape* md = find_family("markdown")->exporter_traits.cell_start_escape;
  const CellStartEscape* rmd = find_family("rmarkdown")->exporter_traits.cell_start_escape;
  // These compare addresses, not contents: each family has to point at the shared constant itself.
  // An inline constant has one address in the whole program, which makes this valid. The checks
  // are fatal because both pointers are used in the tables below.
  ASSERT_EQ(md, &MARKDOWN_FENCE_ESCAPE);
  ASSERT_EQ(rmd, &RMARKDOWN_CHUNK_ESCAPE);
  struct Case {
    std::string_view line;
    const CellStartEscape* escape;
    bool expected;
  };
  // Only "#" signs, each with or without one space after it, may stand before the backticks, so "#
  // ```" matches and the indented "  ```" does not. The R Markdown pattern also needs braces:
  // "```{r}" is a start, but "```r" is plain text there.
  const std::vector<Case> starts = {
      {"```", md, true},  {"```python", md, true}, {"# ```", md, true},  {"  ```", md, false},
      {"``", md, false},  {"```{r}", rmd, true},   {"```r", rmd, false}, {"#```{python echo=TRUE}", rmd, true},
      {"# +", md, false},
  };
  for (const Case& c : starts) EXPECT_EQ(is_escapable_cell_start(c.line, c.escape), c.expected) << c.line;

  using Lines = std::vector<std::string>;
  struct RoundTrip {
    Lines notebook, text;
    const CellStartEscape* escape;
    std::string_view language;
  };
  // `notebook` holds the lines as the cell has them and `text` the lines as written to the file.
  // Lines that do not look like a start, such as "int x;", must come through both steps unchanged.
  const std::vector<RoundTrip> round_trips = {
      {{"```", "```python"}, {"# ```", "# ```python"}, md, "python"},
      {{"```{r}"}, {"# ```{r}"}, rmd, "R"},
      // Markdown escapes with "#" whatever the language; reading removes that same "#".
      {{"```", "int x;"}, {"# ```", "int x;"}, md, "c++"},
  };
  for (const RoundTrip& c : round_trips) {
    // Both steps change the lines in place, so they work on a copy, and unescaping starts from
    // what escaping really produced. The case's own lines stay intact for the final comparison.
    Lines text = c.notebook;
    escape_cell_starts(text, c.escape, c.language);
    EXPECT_EQ(text, c.text) << c.notebook[0];
    unescape_cell_starts(text, c.escape, c.language);
    EXPECT_EQ(text, c.notebook) << c.text[0];
  }
}

}  // namespace
}  // namespace nbw
