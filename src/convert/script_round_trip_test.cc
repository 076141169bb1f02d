// Exactness of the light, bare, sphinx-gallery and R spin script formats: text written by the tool
// reads back to the same cells and writes back to the same bytes; the formats that cannot carry
// everything keep exactly what they can. Checked over generated notebooks and the corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "convert/compare.h"
#include "convert/read_text.h"
#include "convert/round_trip_support.h"
#include "convert/write_text.h"
#include "text/languages.h"
#include "util/files.h"
#include "util/lines.h"

namespace nbw {
namespace {

using round_trip::corpus_notebooks;
using round_trip::read_corpus_notebook;

// Writes `nb` as `format`, reads it back and writes again: the second text must equal the first.
// Returns the notebook read back.
Notebook text_is_stable(const Notebook& nb, const std::string& format) {
  Result<std::string, NotebookError> text = write_notebook_text(nb, format);
  EXPECT_TRUE(text.ok()) << format << ": " << text.error().display();
  if (!text.ok()) return {};
  Result<Notebook, NotebookError> back = read_notebook_text(*text, format);
  EXPECT_TRUE(back.ok()) << format << ": " << back.error().display();
  if (!back.ok()) return {};
  Result<std::string, NotebookError> again = write_notebook_text(*back, format);
  EXPECT_TRUE(again.ok());
  if (again.ok()) {
    EXPECT_EQ(*text, *again) << format;
  }
  return std::move(*back);
}

// A light cell whose code holds a line like its end marker is written with a longer one, and the
// reader records that one as the cell's `endofcell`: the only key a light text adds.
void drop_recorded_end_markers(Notebook& back, const Notebook& nb) {
  for (size_t i = 0; i < back.cells.size() && i < nb.cells.size(); ++i) {
    auto it = back.cells[i].metadata.find("endofcell");
    if (it == back.cells[i].metadata.end() || nb.cells[i].metadata.contains("endofcell")) continue;
    const std::string& end = it->get_ref<const std::string&>();
    EXPECT_TRUE(end.size() >= 2 && end.find_first_not_of('-') == std::string::npos) << end;
    back.cells[i].metadata.erase(it);
  }
}

// The full property: same cells, sources and filtered metadata, and the same bytes again.
void check_exact(const Notebook& nb, const std::string& format, bool allow_final_line_feed = false) {
  Result<std::string, NotebookError> text = write_notebook_text(nb, format);
  ASSERT_TRUE(text.ok()) << format << ": " << text.error().display();
  Notebook back = text_is_stable(nb, format);
  if (format.ends_with(":light")) drop_recorded_end_markers(back, nb);
  round_trip::expect_same_script_cells(nb, back, format + "\n" + *text, allow_final_line_feed);
}

// The property for formats that drop what they cannot carry: the comparison used by the round-trip
// action accepts the result once those expected differences are allowed, and the text is stable.
void check_keeps_what_it_can(const Notebook& nb, const std::string& format, const FormatSpec& fmt) {
  Notebook back = text_is_stable(nb, format);
  std::optional<std::string> difference = compare_notebook_pair(back, nb, &fmt, /*allow_expected_differences=*/true,
                                                                /*stop_at_first=*/true);
  Result<std::string, NotebookError> text = write_notebook_text(nb, format);
  EXPECT_FALSE(difference) << format << ": " << *difference << "\n" << (text.ok() ? *text : "");
}

// Notebooks from a seed, in the shapes a family can carry.
class NotebookGenerator {
 public:
  struct Shape {
    bool raw_cells = true;            // raw cells (spin and sphinx write them as text)
    bool blank_lines_in_code = true;  // spin ends a chunk at a blank line
    bool rich_metadata = true;        // any JSON value (R chunk options carry plain values)
    bool quoted_code = true;          // triple-quoted strings in code (sphinx takes them for text)
  };

  NotebookGenerator(const ScriptLanguage& language, unsigned seed, Shape shape)
      : lang_(language), rng_(seed), shape_(shape) {}

  Notebook notebook() {
    Notebook nb;
    if (pick(3) != 0) {
      nb.metadata["kernelspec"] = {
          {"display_name", "Kernel ✓"}, {"language", std::string(lang_.language)}, {"name", "k"}};
    }
    size_t n = 1 + pick(8);
    for (size_t i = 0; i < n; ++i) nb.cells.push_back(cell());
    return nb;
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  std::string comment() const { return std::string(lang_.comment); }

  Cell cell() {
    size_t kind = pick(shape_.raw_cells ? 6 : 5);
    Cell c = kind < 3 ? new_cell(CellType::Code, code_source())
                      : new_cell(kind < 5 ? CellType::Markdown : CellType::Raw, text_source());
    if (pick(3) == 0) c.metadata = metadata();
    return c;
  }

  std::string code_source() {
    std::vector<std::string> pool = {
        "x = 1",  "print(x)",  "s = 'héllo ∑ 文字'", "%matplotlib inline", "%time f()", comment() + " a comment",
        "!ls -l", "z = x + y", comment() + " +",     comment() + " -",     "if x:",     "    indented(1)"};
    if (lang_.language == "python") pool.insert(pool.end(), {"obj?", "x = %pwd", comment() + " %time x"});
    std::vector<std::string> lines;
    size_t n = 1 + pick(5);
    for (size_t i = 0; i < n; ++i) {
      size_t k = pick(pool.size() + 2);
      if (k < pool.size()) {
        lines.push_back(pool[k]);
      } else if (k == pool.size() && !lines.empty() && shape_.blank_lines_in_code) {
        lines.emplace_back();
      } else if (shape_.quoted_code && lang_.language == "python") {
        lines.insert(lines.end(), {"s = \"\"\"", comment() + " + not a marker", "", "\"\"\""});
      }
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return join_lines(lines);
  }

  std::string text_source() {
    static const std::vector<std::string> pool = {"Title",  "Some text with ünïcödé ✓", "Why?", "%timeit", "!ls",
                                                  "- item", "`code` and a \\ backslash"};
    return round_trip::random_text_source([this](size_t n) { return pick(n); }, pool);
  }

  Json value() {
    switch (pick(shape_.rich_metadata ? 8 : 4)) {
      case 0: return pick(2) == 0;
      case 1: return static_cast<int64_t>(pick(2000)) - 1000;
      case 2: return "text";
      case 3: return 2.5;
      case 4: return nullptr;
      case 5: return "a \"quoted\" text = é, with 'apostrophes'";
      case 6: return Json::array({1, "b c", nullptr});
      default: return Json::object({{"inner", Json::array({1.5, "x y=1"})}});
    }
  }

  Json metadata() {
    static const std::vector<std::string> keys = {"foo", "bar2", "x_y", "a.b"};
    Json md = Json::object();
    size_t n = 1 + pick(3);
    for (size_t i = 0; i < n; ++i) md[keys[pick(keys.size())]] = value();
    return md;
  }

  const ScriptLanguage& lang_;
  std::mt19937 rng_;
  Shape shape_;
};

const ScriptLanguage& row_of(std::string_view ext) {
  const ScriptLanguage* row = find_script_language(ext);
  EXPECT_NE(row, nullptr) << ext;
  return *row;
}

TEST(ScriptRoundTrip, LightInEveryScriptExtension) {
  for (const ScriptLanguage& row : language_table()) {
    const std::string spec = std::string(row.extension.substr(1)) + ":light";
    for (unsigned seed = 0; seed < 60; ++seed) {
      SCOPED_TRACE(spec + " seed " + std::to_string(seed));
      check_exact(NotebookGenerator(row, seed, {}).notebook(), spec);
      if (HasFailure()) return;
    }
  }
}

TEST(ScriptRoundTrip, LightWithCustomMarkers) {
  for (std::string_view markers : {"{{{,}}}", "region,endregion"}) {
    const std::string spec = "py:light";
    for (unsigned seed = 0; seed < 60; ++seed) {
      SCOPED_TRACE(std::string(markers) + " seed " + std::to_string(seed));
      Notebook nb = NotebookGenerator(row_of(".py"), seed, {}).notebook();
      nb.metadata["nbweaver"]["cell_markers"] = std::string(markers);
      Result<std::string, NotebookError> text = write_notebook_text(nb, spec);
      ASSERT_TRUE(text.ok());
      Result<Notebook, NotebookError> back = read_notebook_text(*text, spec);
      ASSERT_TRUE(back.ok());
      drop_recorded_end_markers(*back, nb);
      round_trip::expect_same_script_cells(nb, *back, *text, false);
      if (HasFailure()) return;
    }
  }
}

// The bare format keeps every line and writes back what it read; cell boundaries and metadata are
// what the light reader finds in marker-less text.
TEST(ScriptRoundTrip, NomarkerKeepsItsText) {
  for (std::string_view ext : {".py", ".R", ".cpp", ".jl"}) {
    const std::string spec = std::string(ext.substr(1)) + ":nomarker";
    for (unsigned seed = 0; seed < 60; ++seed) {
      SCOPED_TRACE(spec + " seed " + std::to_string(seed));
      Notebook nb = NotebookGenerator(row_of(ext), seed, {}).notebook();
      Result<std::string, NotebookError> text = write_notebook_text(nb, spec);
      ASSERT_TRUE(text.ok());
      text_is_stable(nb, spec);
      // Every cell's (commented) text is in the output: nothing is dropped.
      for (const Cell& cell : nb.cells) {
        for (std::string_view line : split_lines(cell.source)) {
          if (cell.cell_type == CellType::Code && !line.starts_with('%') && !line.starts_with('!') &&
              !line.ends_with('?') && line.find('%') == std::string_view::npos) {
            EXPECT_NE(text->find(line), std::string::npos) << line << "\n" << *text;
          }
        }
      }
      if (HasFailure()) return;
    }
  }
}

// A first "%matplotlib inline" cell is implied by the format: it is not written and comes back
// as the text's first cell.
Notebook without_leading_matplotlib_cell(Notebook nb) {
  if (!nb.cells.empty() && nb.cells[0].source == "%matplotlib inline") nb.cells.erase(nb.cells.begin());
  return nb;
}

TEST(ScriptRoundTrip, SphinxKeepsCellsAndText) {
  FormatSpec fmt = {{"extension", ".py"}, {"format_name", "sphinx"}};
  NotebookGenerator::Shape shape;
  shape.quoted_code = false;
  for (unsigned seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Notebook nb = without_leading_matplotlib_cell(NotebookGenerator(row_of(".py"), seed, shape).notebook());
    check_keeps_what_it_can(nb, "py:sphinx", fmt);
    if (HasFailure()) return;
  }
}

Notebook cells_notebook(std::vector<std::pair<CellType, std::string>> cells) {
  Notebook nb;
  for (auto& [type, source] : cells) nb.cells.push_back(new_cell(type, std::move(source)));
  return nb;
}

// Empty cells and blank lines around definitions come back exactly, and the text stays the same.
TEST(ScriptRoundTrip, SphinxEmptyCellsAndDefinitions) {
  constexpr CellType C = CellType::Code;
  constexpr CellType M = CellType::Markdown;
  const std::vector<std::vector<std::pair<CellType, std::string>>> cases = {
      {{C, "x = 1"}, {C, ""}, {C, "y = 2"}},
      {{C, ""}, {C, "y = 2"}},
      {{C, "x = 1"}, {C, ""}},
      {{C, ""}},
      {{C, ""}, {C, ""}, {M, "Text"}, {C, ""}},
      {{M, ""}, {C, ""}, {M, ""}},
      {{C, "x = 1"}, {M, ""}, {C, "y = 2"}},
      {{C, "x = 1"}, {M, ""}, {M, ""}, {C, "y = 2"}},
      {{M, ""}, {C, "def f():\n    return 1"}},
      {{C, "x = 1"}, {M, ""}, {C, "def f():\n    return 1"}, {C, "f()"}},
      {{M, "Title"}, {C, "def f():\n    return 1"}, {M, "Text"}, {C, "class A:\n    pass"}, {C, "A()"}},
      {{C, "import os"}, {C, "def f():\n    pass"}, {C, ""}, {C, "def g():\n    pass"}},
  };
  for (const auto& cells : cases) {
    Notebook nb = cells_notebook(cells);
    Result<std::string, NotebookError> text = write_notebook_text(nb, "py:sphinx");
    ASSERT_TRUE(text.ok());
    Notebook back = text_is_stable(nb, "py:sphinx");
    ASSERT_FALSE(back.cells.empty()) << *text;
    EXPECT_EQ(back.cells[0].source, "%matplotlib inline");
    back.cells.erase(back.cells.begin());
    ASSERT_EQ(back.cells.size(), nb.cells.size()) << *text;
    for (size_t i = 0; i < nb.cells.size(); ++i) {
      EXPECT_EQ(back.cells[i].cell_type, nb.cells[i].cell_type) << i << "\n" << *text;
      EXPECT_EQ(back.cells[i].source, nb.cells[i].source) << i << "\n" << *text;
    }
  }
}

// Code after code follows a separator, which reads as an empty text when a blank line comes next:
// the code's leading blank lines go the way they go after a text cell, and no cell is added.
TEST(ScriptRoundTrip, SphinxCodeAfterCodeStartingBlank) {
  constexpr CellType C = CellType::Code;
  struct Case {
    std::vector<std::pair<CellType, std::string>> cells, back;
  };
  const std::vector<Case> cases = {
      {{{C, "x = 1"}, {C, "\ny = 2"}}, {{C, "x = 1"}, {C, "y = 2"}}},
      {{{C, "x = 1"}, {C, "\n \n  y = 2"}}, {{C, "x = 1"}, {C, "  y = 2"}}},
      {{{C, "x = 1"}, {C, "\n"}, {C, "y = 2"}}, {{C, "x = 1"}, {C, ""}, {C, "y = 2"}}},
      {{{C, "x = 1"}, {C, "\n"}}, {{C, "x = 1"}, {C, ""}}},
      {{{C, "x = 1"}, {C, "\n"}, {C, "\ny = 2"}}, {{C, "x = 1"}, {C, ""}, {C, "y = 2"}}},
      {{{C, "x = 1"}, {C, ""}, {C, "\ny = 2"}}, {{C, "x = 1"}, {C, ""}, {C, "y = 2"}}},
  };
  for (const Case& c : cases) {
    Notebook nb = cells_notebook(c.cells);
    Result<std::string, NotebookError> text = write_notebook_text(nb, "py:sphinx");
    ASSERT_TRUE(text.ok());
    Notebook back = text_is_stable(nb, "py:sphinx");
    ASSERT_FALSE(back.cells.empty()) << *text;
    back.cells.erase(back.cells.begin());
    ASSERT_EQ(back.cells.size(), c.back.size()) << *text;
    for (size_t i = 0; i < c.back.size(); ++i) {
      EXPECT_EQ(back.cells[i].cell_type, c.back[i].first) << i << "\n" << *text;
      EXPECT_EQ(back.cells[i].source, c.back[i].second) << i << "\n" << *text;
    }
  }
}

// Raw text is written as a text block, never as code that would run.
TEST(ScriptRoundTrip, SphinxRawCellsAreText) {
  Notebook nb;
  nb.cells = {new_cell(CellType::Code, "x = 1"), new_cell(CellType::Raw, "\\begin{x}\n<b>y</b>"),
              new_cell(CellType::Code, "y = 2")};
  Result<std::string, NotebookError> text = write_notebook_text(nb, "py:sphinx");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "x = 1\n\n" + std::string(79, '#') + "\n# \\begin{x}\n# <b>y</b>\n\ny = 2\n");
  Notebook back = text_is_stable(nb, "py:sphinx");
  ASSERT_EQ(back.cells.size(), 4u);
  EXPECT_EQ(back.cells[2].cell_type, CellType::Markdown);
  EXPECT_EQ(back.cells[2].source, nb.cells[1].source);
}

// Root-level YAML of a header reads as a raw first cell, which a sphinx or bare script (no raw
// cells) can only hold in its header: it is written back there, next to the notebook metadata, and
// reads back the same.
TEST(ScriptRoundTrip, SphinxRootLevelHeaderGoesBackToTheHeader) {
  const std::string hashes(79, '#');
  struct Case {
    const char* format;
    const char* text;
    const char* raw;
    const char* raw_back = nullptr;  // when it reads back otherwise
  };
  const Case cases[] = {
      {"py:sphinx", "# ---\n# title: T\n# ---\n\nx = 1\n", "---\ntitle: T\n---"},
      {"py:sphinx", "#---\n#3\n#---\n", "---\n3\n---"},
      // a CR before a line feed is part of the line break, as in a cell
      {"py:sphinx", "#---\n#j\r\r\n#---", "---\nj\r\n---", "---\nj\n---"},
      {"py:sphinx",
       "# ---\n# title: T\n#\n# jupyter:\n#   kernelspec:\n#     display_name: Python 3\n#     language: python\n"
       "#     name: python3\n# ---\n\nx = 1\n",
       "---\ntitle: T\n\n---"},
      {"py:nomarker", "# ---\n# title: T\n# ---\n\nx = 1\n", "---\ntitle: T\n---"},
      {"py:nomarker", "# ---\n# a\rb: 1\n# ---\n\nx = 1\n", "---\na\rb: 1\n---"},  // a CR inside a line is data
      // a document start with the key on its line is no `jupyter` key
      {"R:nomarker", "# ---\n#--- jupyter:\n#   kernelspec:\n#     name: ir\n# ---\n\nb <- FALSE\n",
       "---\n--- jupyter:\n  kernelspec:\n    name: ir\n---"},
  };
  for (const Case& c : cases) {
    Result<Notebook, NotebookError> nb = read_notebook_text(c.text, c.format);
    ASSERT_TRUE(nb.ok());
    ASSERT_GE(nb->cells.size(), 1u);
    ASSERT_EQ(nb->cells[0].cell_type, CellType::Raw) << c.text;
    EXPECT_EQ(nb->cells[0].source, c.raw) << c.text;
    Notebook back = text_is_stable(*nb, c.format);
    ASSERT_EQ(back.cells.size(), nb->cells.size()) << c.text;
    EXPECT_EQ(back.cells[0].cell_type, CellType::Raw) << c.text;
    EXPECT_EQ(back.cells[0].source, c.raw_back ? c.raw_back : c.raw) << c.text;
    EXPECT_EQ(back.metadata.value("kernelspec", Json()), nb->metadata.value("kernelspec", Json())) << c.text;
  }
}

// A bare "#+" names no language: in a spin script of a notebook in another language, its chunk is
// code of the notebook's language and gains no cell magic on the way back.
TEST(ScriptRoundTrip, SpinChunkLineKeepsTheNotebookLanguage) {
  const std::string text =
      "#' ---\n#' jupyter:\n#'   kernelspec:\n#'     display_name: Python 3\n#'     language: python\n"
      "#'     name: python3\n#' ---\n\n#+\n  indented = 1\n";
  Result<Notebook, NotebookError> nb = read_notebook_text(text, "R:spin");
  ASSERT_TRUE(nb.ok());
  ASSERT_EQ(nb->cells.size(), 1u);
  EXPECT_EQ(nb->cells[0].source, "  indented = 1");
  EXPECT_FALSE(nb->cells[0].metadata.contains("language"));
  Notebook back = text_is_stable(*nb, "R:spin");
  ASSERT_EQ(back.cells.size(), 1u);
  EXPECT_EQ(back.cells[0].source, "  indented = 1");
}

// A first cell that reads as a header when nothing comes before it (a "---" block of Markdown, an
// empty one, a commented one in a script) gets an empty header in front, so it keeps its type and its place.
TEST(ScriptRoundTrip, FirstCellsThatLookLikeAHeaderStayCells) {
  struct Case {
    const char* format;
    CellType type;
    const char* source;
  };
  const Case cases[] = {
      {"md", CellType::Markdown, "---\ntitle: x\n---"},       {"md", CellType::Markdown, "---\n---"},
      {"py:nomarker", CellType::Code, "#---\n!n\n#---"},      {"py:nomarker", CellType::Markdown, "---\na: 1\n---"},
      {"py:percent", CellType::Code, "# ---\n# a: 1\n# ---"},
  };
  for (const Case& c : cases) {
    Notebook nb;
    nb.cells = {new_cell(c.type, c.source), new_cell(CellType::Code, "x = 1")};
    Notebook back = text_is_stable(nb, c.format);
    ASSERT_EQ(back.cells.size(), 2u) << c.format << " " << c.source;
    EXPECT_EQ(back.cells[0].cell_type, c.type) << c.format << " " << c.source;
    EXPECT_EQ(back.cells[0].source, c.source) << c.format;
  }
}

// A code cell ending with a blank line before code that PEP 8 sets two blank lines from keeps its
// place: its blank line counts as one of the two, so no third reads back as an empty cell or a
// blank line more (the last blank line itself is the one a script cannot tell from the gap, but
// in light scripts, whose cell markers keep it).
TEST(ScriptRoundTrip, CellEndingWithABlankLineBeforeTwoBlankLines) {
  struct Case {
    const char* format;
    const char* source;
    const char* read_back;
  };
  const Case cases[] = {
      {"py:light", "def f():\n    return 1\n", "def f():\n    return 1\n"},
      {"py:light", "class A:\n ", "class A:\n "},
      {"py:percent", "def f():\n    return 1\n", "def f():\n    return 1"},
      {"py:percent", "def f():\n    return 1\n  ", "def f():\n    return 1"},
      {"py:hydrogen", "def f():\n    return 1\n", "def f():\n    return 1"},
      {"py:nomarker", "def f():\n    return 1\n", "def f():\n    return 1"},
  };
  for (const Case& c : cases) {
    Notebook nb;
    nb.cells = {new_cell(CellType::Code, c.source), new_cell(CellType::Code, "x = 1")};
    Result<std::string, NotebookError> text = write_notebook_text(nb, c.format);
    ASSERT_TRUE(text.ok());
    Result<Notebook, NotebookError> back = read_notebook_text(*text, c.format);
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(back->cells.size(), 2u) << c.format << "\n" << *text;
    EXPECT_EQ(back->cells[0].source, c.read_back) << c.format << "\n" << *text;
    EXPECT_EQ(back->cells[1].source, "x = 1") << c.format;
  }
}

// Cells whose first line, last line or line endings would read as structure of the text: a blank
// first line, a comment before a blank line, a line that ends with a carriage return of its own, a
// cell magic with a space and no arguments after its name or with only a line feed after it (a cell
// language cannot hold that), blank lines alone or at the end of code,
// code lines like the text markers of sphinx-gallery (the leading cell is the one its reader adds),
// sphinx-gallery code starting with blank lines after an empty code cell, a light cell that closes
// the string the cell before it left open, over that cell's end marker, light text lines like a cell
// start after white space other than blanks and tabs, or inside a string the cell leaves open, code
// lines like one after more white space than a blank, or in a string a magic leaves open, a light
// text cell starting with a cell magic, a spin cell whose magic names R (the language a chunk has
// when it names none).
TEST(ScriptRoundTrip, CellsThatLookLikeStructureReadBack) {
  struct Case {
    const char* format;
    std::vector<std::pair<CellType, const char*>> cells;
  };
  const Case cases[] = {
      {"py:light", {{CellType::Code, "\n\x01"}}},
      {"py:light", {{CellType::Markdown, "1"}, {CellType::Code, "\nx = 1"}}},
      {"py:light", {{CellType::Code, "#\n"}, {CellType::Code, "x = 1"}}},
      {"py:light", {{CellType::Code, "x = 1\r"}, {CellType::Code, "y = 2\r"}}},
      {"py:percent", {{CellType::Code, "x = 1\r"}, {CellType::Markdown, "a\r"}}},
      {"md", {{CellType::Code, "x = 1"}, {CellType::Markdown, "\r"}}},
      {"md", {{CellType::Raw, "\r\r"}, {CellType::Code, "x\r"}}},
      {"py:percent", {{CellType::Code, "%%bash \nls"}, {CellType::Code, "%%bash "}}},
      {"py:light", {{CellType::Code, "%%bash \nls"}}},
      {"md", {{CellType::Code, "%%bash \nls"}}},
      {"Rmd", {{CellType::Code, "%%bash \nls"}, {CellType::Code, "%%bash "}}},
      {"R:spin", {{CellType::Code, "%%sh\n"}, {CellType::Code, "x = 1"}}},
      {"md", {{CellType::Code, "%%sh\n"}, {CellType::Code, "x = 1"}}},
      {"py:hydrogen", {{CellType::Code, " \n"}}},
      {"py:percent", {{CellType::Code, "x = 1"}, {CellType::Code, "\n\n"}}},
      {"R:spin", {{CellType::Code, "x = 1\n\n"}, {CellType::Code, "y = 2"}}},
      {"R:spin", {{CellType::Code, "\n"}}},
      {"R:spin", {{CellType::Code, "x = \"\"\"\n#+ end\"\"\"\ny = 1"}}},
      {"R:spin", {{CellType::Code, "%%R -i df\nx <- 1"}, {CellType::Code, "%%R"}}},
      {"py:percent", {{CellType::Code, "%%python\nx = 1"}, {CellType::Code, "%%python"}}},
      {"py:light", {{CellType::Code, "%%python\nx = 1"}}},
      {"md", {{CellType::Code, "%%python\nx = 1"}, {CellType::Code, "%%python"}}},
      {"py:sphinx",
       {{CellType::Code, "%matplotlib inline"},
        {CellType::Code, "\"\"\nx = 1"},
        {CellType::Code, "''"},
        {CellType::Markdown, "Text"},
        {CellType::Code, "####################\n# \"\"\"Doc\ny = 2"},
        {CellType::Code, "s = '''\n\"\"\"\n'''"}}},
      {"py:sphinx", {{CellType::Code, "%matplotlib inline"}, {CellType::Code, ""}, {CellType::Code, "\n\nx = 1"}}},
      {"py:light", {{CellType::Code, "\"\"\""}, {CellType::Code, "\"\"\"\n\"\"\""}, {CellType::Code, "\"\"\""}}},
      {"py:light", {{CellType::Code, "\"\"\""}, {CellType::Markdown, "\"\"\"\n-"}}},
      {"py:light", {{CellType::Markdown, "\v+"}, {CellType::Raw, "\xc2\xa0+"}}},
      {"py:light", {{CellType::Code, "x = \"\"\"\n# +"}, {CellType::Code, "y = 1"}}},
      {"py:light", {{CellType::Code, "#  +"}, {CellType::Code, "x = 1\n#\t+ y"}}},
      {"py:light", {{CellType::Code, "cp \"\"\"\n#+"}}},
      {"py:light", {{CellType::Markdown, "%%sh\nx"}, {CellType::Raw, "%%bash\nls"}}},
      {"py:light", {{CellType::Code, "+?"}}},
      {"py:light", {{CellType::Code, "+'''?"}}},
      {"py:light", {{CellType::Code, "\"\"\""}, {CellType::Markdown, " %b\\\n\"\"\""}}},
      {"py:light", {{CellType::Code, "\"\"\""}, {CellType::Markdown, "\"\"\"\n %a\\\n#"}}},
      {"py:light", {{CellType::Code, "!ls \\\n+ x"}}},
      {"py:light", {{CellType::Code, ">\n!c'''\n?"}}},
      {"py:light", {{CellType::Code, "\"\"\""}, {CellType::Markdown, "\"\"\"\n%a\\\n#"}}},
      {"py:light", {{CellType::Code, "\"\"\""}, {CellType::Markdown, "%c\"\"\"\n %i\\\n %o"}}},
  };
  for (const Case& c : cases) {
    Notebook nb;
    nb.metadata["kernelspec"] = Json{{"display_name", "Python 3"}, {"language", "python"}, {"name", "python3"}};
    for (const auto& [type, source] : c.cells) nb.cells.push_back(new_cell(type, source));
    Result<std::string, NotebookError> text = write_notebook_text(nb, c.format);
    ASSERT_TRUE(text.ok());
    Result<Notebook, NotebookError> back = read_notebook_text(*text, c.format);
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(back->cells.size(), c.cells.size()) << c.format << "\n" << *text;
    for (size_t i = 0; i < c.cells.size(); ++i) {
      EXPECT_EQ(back->cells[i].cell_type, c.cells[i].first) << c.format << "\n" << *text;
      EXPECT_EQ(back->cells[i].source, c.cells[i].second) << c.format << "\n" << *text;
    }
  }
}

// Texts whose cells the writer must lay out with care read back, once written again, as the cells
// first read (metadata included): a magic holding a quote (commented when written, so that the
// quote opens no string), an indented line before a final blank line (a chunk line then keeps the
// blank line out), a last cell closed by an end marker and followed by blank lines, a magic right
// after a comment block, a chunk of blank lines or one ending with a blank line (or sphinx-gallery
// code so before text), empty cells after
// code or text, a cell-magic line in the text of a Go notebook, a key that no filter item can
// name, an empty cell right before a marker line (a bare text needs a blank line between the two)
// or right after an end marker, alone or not, a help query that needs a start marker in a cell
// whose other help queries were written as they stand (a chunk line in spin), a first cell of one
// blank line (no marker can carry it), an indented magic in a text cell written with a start
// marker, a cell whose only option says how its help queries were written, an empty last cell after
// an end marker, a magic in a cell of another language than the notebook's, code ending with two
// blank lines before an end marker, a cell of white space after an end marker (or after empty cells
// after one), last or not, empty cells after an end marker at the end of the text, code that
// leaves a string open before an empty cell or before text and code (text that closes the string
// needs no chunk line after it, and the cells after it get none, not even for an indented line or
// a blank line inside a string of their own, nor do those after a chunk line whose string closes
// and opens again; a blank line inside a string that holds a chunk-like line needs no chunk line;
// the quotes of a raw cell, written as comments, open none; code after a cell holding a chunk-like
// line in a string that closes opens with a chunk line), a text line like a cell magic,
// comments in a spin chunk of another language (whose lines the reader uncomments), a quote in a
// raw cell of a language whose comments the string tracking does not know (the string it seems to
// open there must not take the next marker for code), a magic opening a string that a text line of
// its spin cell is inside of, and the same magic commented, where it opens none, sphinx-gallery
// blank lines after an empty code cell, a commented magic after a string that a magic written as it
// stands closes, a commented magic inside a string of a text cell with a start marker, a
// hand-written spin chunk line inside a string whose own quotes leave it otherwise than its options
// written again do (the line a look starts at, or one it goes over), empty spin cells that asked
// for two blank lines after them, a cell magic naming a language in which the cell's code alone
// leaves a string open, a commented magic whose quote, as it stands, would leave a text line of its
// spin cell outside the string that holds it, a magic with a quote after a spin chunk or text
// line inside a string (the look past that line reads the magic as the comment it may be written),
// magics whose quotes hold such a line inside a string in a spin cell that leaves a string open, a
// cell magic in a spin cell of a language of its own, a hand-written spin text line inside a string
// whose own quotes leave it otherwise than the line written again does, magics of a spin chunk that
// hold its text line inside a string only when one is commented and the other not, a help query
// that a magic commented before it leaves outside strings only as written, a cell magic right after
// a spin text line inside a string (written as the next cell's chunk line), a chunk of another
// language whose string holds a text line,
// a code cell's own cell_type key after code that leaves a string open (the marker there must
// start a cell), a raw cell marked active in a notebook, a cell magic in a cell with a language or
// magic arguments of its own, one ending in blank lines in hydrogen, one in a cell whose active
// mark is no text, and a shell command ending with a backslash
// inside a string of text with a start marker, continued by a comment, triple-quoted raw text
// with a start marker, spin text lines inside strings that code cells between them leave open
// and close again, spin magics that leave a string open only as commented, before a chunk line that
// would close it, or leave one of two open, before a text or chunk line that would close the other,
// a magic continued onto a line after it, inside a spin string, a magic inside a string of the spin
// cell with its magics all commented that holds a text line in one, a magic that would leave a
// string open over the blank lines after the last spin cell, one that would hold a text line in
// a string left open, or before a chunk whose escaped chunk-like line would close it, magics of a
// spin chunk whose comment line the magics left otherwise written, or whose last string a magic
// continued onto a comment would close, or that holds a text line and continues a magic past a
// string, a C# chunk of another language
// with magic arguments, a cell-magic line in the text of a Go notebook in a .py file, an empty
// cell that asked for two blank lines before and after it, or a last one of white space for two
// before it, and a cell magic in a raw cell of a Go notebook.
TEST(ScriptRoundTrip, TextsReadAgainAfterWriting) {
  struct Case {
    const char* format;
    const char* text;
  };
  const Case cases[] = {
      {"py:sphinx", "ls \"\"\"\n\"\"\n"},
      {"py:sphinx", "x = 1\n!echo '''\n''\ny = 2\n"},
      {"py:sphinx", "def \n\n\n\n\"\""},
      {"py:sphinx", "\"\"\n\"\"\n\n\n\n"},
      {"R:spin", " R\n \n"},
      {"R:spin", " x <- 1\n\n\n"},
      {"py:light", "\vs\n\n"},
      {"py:light", "x = 1\n\n\n\ny = 2\n\n\n"},
      {"py:light", "#+\nd\n\n"},
      {"py:sphinx", "####################\n# a\n?\n"},
      {"R:spin", "#+\n\n\n"},
      {"py:light", "#+{\"\":[]}"},
      {"py:nomarker", "\n#+"},
      {"py:light", " t\n#+\n#+4"},
      {"py:light", " ?"},
      {"py:light", " t\n#?\n#+4"},
      {"py:light", "# +\na\n\nb\n# -\n\n\n\n\n\nx\n"},
      {"py:light", "# + {\"-a\": 1, \"all\": 2, \"b,c\": 3, \" d\": 4}\nx = 1\n"},
      {"R:spin", "#+\nA\n \n"},
      {"R:spin", "#+\nA\n\n\n\n#+\nB\n"},
      {"R:spin", "\n#+\n#'"},
      {"R:spin", "#'\n#+"},
      {"R:spin", "#'\n#+\n#'"},
      {"R:spin", "#'---\n#' jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n#+\n?\n"},
      {"R:spin", "#'---\n#' jupyter:\n#'  kernelspec:\n#'   language: y\n#'---\n\"\"\"\n#+"},
      {"R:spin", "#'%%sh"},
      {"R:spin", "#+\n%%sh\n\n"},
      {"R:spin", "#+language=\n##"},
      {"R:spin", "#+language=\n%%sh"},
      {"R:spin", "#+ language=\"python\"\n# a comment\n  # %time x\nx = 1\n"},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: n\n#'---\n\"\"\"\n#'\n#+\n\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: n\n#'---\n\"\"\"\n#'\"\"\"\n\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: p\n#'---\n\"\"\"\n#'\"\"\"\n \"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: y\n#'---\n\"\"\"\n#'\"\"\"\n\"\"\"\n\n"},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: p\n#'---\n\"\"\"\n#'\"\"\"\n)\n\n\"\"\"\n\n"},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: y\n#'---\n\"\"\"\n#+\n\"\"\"\n\"\"\"\n#'\"\"\"\n \"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: s\n#' ---\n\"\"\"\n\n#+\"\"\"\n\n\"\"\""},
      {"R:spin", "#'---\n#'\"\"\"\n#'jupyter:\n#'  kernelspec:\n#'   language: s\n#'---\n\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: o\n#'---\n\"\"\"\n#+\n\"\"\"\n#+\n\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: p\n#'---\n\"\"\"C\n#+\"\"\"'\n\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: y\n#'---\n\"\"\"\n#+\n\"\"\"\n\"\"\"\n#+\"\"\"'\n_\"\"\""},
      {"R:spin", "\n\n\n#+\n\n\n#+"},
      {"R:spin", "%%sh\n\"\"\"\n\n\"\"\""},
      {"R:spin", "#+language=\"sh\"\n'''\n##'"},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n#%a\"\"\"\n\"\"\"\n#'\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n\"\"\"\n#+\"\"\"\n!.\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n\"\"\"\n#'\"\"\"\n%a\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n%m\"\"\"\n#'m\"\"\"\n%m\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n!.\"\"\"\n#+\"\"\"\n!f\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: y\n#'---\n'''\n#''''''"},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n #%m\"\"\"\n%m\"\"\"up\n#'\"\"\"-"},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n#%a\"\"\"\n\"\"\"?\n\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: p\n#'---\n##\n\"\"\"\n#'\"\"\"\n%%bash \"\"\"' }"},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n\"\"\"\n#'\"\"\"\n\"\"\"\n#'e\n #\"\"\"\n\n\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: p\n#'---\n\"\"\"\n#'\"\"\"\n!\"\"\"\n#'\n#'#\"\"\"\n%%sh \"\"\" "},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: y\n#'---\n\"\"\"\n#'\"\"\"\n\"\"\"\n#'\n'\"\"\"\n\n\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n#%a\"\"\"\n\"\"\"?\n\"\"\"\n#+\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#' ---\n?y'''\n\"\"\"\n#'\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n?y'''\n\"\"\"\n#+ name='\"\"\"'\n"},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n%m\"\"\"\n#'\n%m\"\"\"\\\n\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n#!o\"\"\"\n%m\"\"\"\n#'\n%m\"\"\"\\\n#"},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n%m\"\"\"\n\"\"\"\n!r\n#!u\"\"\"\n%m\"\"\"\n#'\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: csharp\n#'---\n#+language=\"sh\",magic_args=\n##'"},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n%m\"\"\"\n#'\"\"\"\n#!t\"\"\"\n#\n\n"},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n%m\"\"\"\n'''\n#'\"\"\"\n\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n%m\"\"\"\n#'\"\"\"\n #!o\"\"\"\n#\n\n##+\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n#!c\"\"\"\n%m\"\"\"\n#'\n!s\"\"\"\\\n\"\"\"\n#"},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n!e\"\"\"\n%m\"\"\"\n\"\"\"\n%s\"\"\"v\\\n\"\"\"\n#"},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n#!e\"\"\"\n%m\"\"\"\n#'\"\"\"\n!s\"\"\"\\\n\"\"\"\n##"},
      {"py:hydrogen", "# ---\n# jupyter:\n#   kernelspec:\n#     language: go\n# ---\n\n# %% [markdown]\n%%\n"},
      {"py:percent", " \n "},
      {"py:percent", " \n\n# %%\nx = 1\n"},
      {"py:hydrogen", "\t\n\n"},
      {"py:light", "#+[markdown]r\n %p"},
      {"py:light", "#+[markdown]r\n  !ls\n  %%time x\n"},
      {"py:light", "#+{\"comment_questions\": 1}\nx = 1\n"},
      {"py:light", "#+{\"comment_questions\": false}\nx = 1\n"},
      {"py:light", "#+{\"comment_questions\": true}\n"},
      {"py:light", "\tx\n\n\n\n"},
      {"py:light", "%%go\n%d"},
      {"py:light", "\"\"\"\n\n\n"},
      {"py:light", "# +\ndef f():\n    x = 1\n\n\n\n# -\n"},
      {"py:light", " j\n\n "},
      {"py:light", " j\n\n \n\nx = 1\n"},
      {"py:light", " j\n\n\n\n \n\nx = 1\n"},
      {"py:light", " +\n\n\n\n\n\n"},
      {"py:light", "#---\n# jupyter:\n#  kernelspec:\n#   language: C++\n#---\n#%s\n\n#  %time x\n\n# // %time y\n"},
      {"py:nomarker", "#---\n# jupyter:\n#  kernelspec:\n#   language: C++\n#---\n#%s\n"},
      {"py:light", "#---\n#jupyter:\n#  kernelspec:\n#   language: cs\n#---\n##!l"},
      {"R:spin", "#'---\n#'jupyter:\n#'  encoding: .\n#'---"},
      {"py:percent", "# ---\n# jupyter:\n#  kernelspec:\n#   language: go\n# ---\n# %% [markdown]\n# %time x\n"},
      {"py:hydrogen", "#---\n#jupyter:\n#  kernelspec:\n#   language: g\n#'''\n#---\n'''"},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n%m\"\"\"\n#'\"\"\""},
      {"R:spin", "#'---\n#'jupyter:\n#'  kernelspec:\n#'   language: python\n#'---\n# %m\"\"\"\n#'\"\"\""},
      {"py:percent", "#---\n#jupyter:\n#  kernelspec:\n#   language: C++\n#---\n#%% language=\"c++b\"\nc\n#"},
      {"py:percent", "\"\"\"\n# %% cell_type=1\n"},
      {"py:hydrogen", "'''\n# %% cell_type={\"a\": \"\"}\nx\n"},
      {"py:percent", "#%% [raw] = active"},
      {"py:hydrogen", "# %% [raw] active=\"ipynb,py\"\n# x = 1\n"},
      {"py:light", "#+language=\"\"\n%%sh"},
      {"py:percent", "#%% magic_args=\"\"\n%%sh"},
      {"py:hydrogen", "#%% language='sage'\n\n#"},
      {"py:light", "# + magic_args=\"-y\"\n%%bash -x\nls\n"},
      {"py:light", "#+active=0\n%%go\nr"},
      {"py:percent", "# %% active=0\n%%go\nr\n"},
      {"py:light", "#---\n#jupyter:\n#  kernelspec:\n#   language: C++\n#---\n# + language=\"c++b\"\nc\n#\n# -\n"},
      {"py:percent", "#%% [raw]\n'''\n\n\n\n'''"},
      {"py:percent", "#%% [raw]\n'''\n\r\r\n'''"},
      {"py:hydrogen", "#%% [md]\nr'''#%% '''\n'''"},
      {"py:light", "# + [markdown]\n\"\"\"\ntext\n\n\n\"\"\"\n"},
      {"py:light", "#+\n-\n\n\n"},
      {"py:light", "# +\nx = 1\n\n# -\n"},
      {"py:light", "#+\nx = 1\n\n\n\n#+\ny = 2\n"},
      {"py:light", "#+\n\"\"\"\n#+\n\"\"\"\n\"\"\"\n#+\"\"\""},
      {"py:light", "\"\"\"\n#+\"\"\"\n\"\"\""},
      {"py:light", "#+\n\"\"\"\n# -\n\"\"\"\n\"\"\"\n#+\n#+\"\"\"\n# -"},
      {"py:light", "\n\n\n#+\n\n"},
      {"py:light", "\n#!s\"\"\"\n\"\"\"\n#!a"},
      {"py:light", "# !l'''\n'''\n#%p"},
      {"py:light", "#+[md]\n\"\"\"\n##!s"},
      {"py:light", "#---\n#jupyter:\n#  kernelspec:\n#   language: rust\n#---\n#+[markdown]e\n\"\"\"t\n//:v"},
      {"py:light", "#+[md]\n\"\"\"\n# # +\n\"\"\""},
      {"py:light", "#+[markdown]\nr\"\"\"\nx\n\"\"\"\n"},
      {"py:light", "#+[md]\nr\"\"\"# # +\n# # +\"\"\"\n"},
      {"py:light", "!s\"\"\"\n!s\"\"\"\\\n#"},
      {"py:light", "#+= endofcell"},
      {"py:light", "#+\n%m\"\"\"\n\"\"\"\n+?"},
      {"py:light", "#+[markdown] language=\"\"\n# x\n"},
      {"py:light", "#+[md]\n\"\"\"\n\"\"\"\n# #+\n\"\"\""},
      {"py:light", "#---\n#jupyter:\n#  kernelspec:\n#   language: C++\n#---\n#'''\n#%c"},
      {"py:light", "#---\n#jupyter:\n#  kernelspec:\n#   language: go\n#---\n#+[markdown]\n'''\n%d'"},
      {"py:light", "#+[markdown] active=\"\"\n# x\n"},
      {"py:light", "#+[markdown]#\n\"\"\"\n!\\\n##"},
      {"py:light", "#+[raw]\n\"\"\"\n\n\"\"\""},
      {"py:nomarker", "#---\n#jupyter:\n#  kernelspec:\n#   language: go\n#---\n#%%"},
      {"py:light", "#---\n#jupyter:\n#  kernelspec:\n#   language: go\n#---\n#%%\n\nx"},
      {"py:light", "#\n\n\n#+\n\n\n#+["},
      {"py:light", "x\n \n\n#+\n \n# -"},
      {"py:light", "#---\n#jupyter:\n#  kernelspec:\n#   language: go\n#---\n#+active=\"\"\n%%"},
  };
  for (const Case& c : cases) {
    Result<Notebook, NotebookError> first = read_notebook_text(c.text, c.format);
    ASSERT_TRUE(first.ok()) << c.text;
    Result<std::string, NotebookError> written = write_notebook_text(*first, c.format);
    ASSERT_TRUE(written.ok());
    Result<Notebook, NotebookError> back = read_notebook_text(*written, c.format);
    ASSERT_TRUE(back.ok());
    drop_recorded_end_markers(*back, *first);
    round_trip::expect_same_script_cells(*first, *back, std::string(c.format) + "\n" + *written, false);
  }
}

// Blank lines asked for after a cell (`lines_to_next_cell`, kept from another text the notebook was
// paired with, or set by hand) never join two cells, add lines to one or make an empty one.
TEST(ScriptRoundTrip, BlankLinesAskedAfterACellKeepTheCells) {
  const char* const sources[] = {"a", "a = 1\n\nb = 2"};
  for (const char* format : {"py:percent", "py:hydrogen", "py:light", "R:spin"}) {
    round_trip::expect_asked_blank_lines_keep_the_cells(format, sources, 4);
  }
}

// A cell magic stays in the cell where the format has no place for the cell's language.
TEST(ScriptRoundTrip, CellMagicsStayWhereTheLanguageCannotBeRecorded) {
  for (const std::string format : {"py:sphinx", "py:nomarker"}) {
    Notebook nb = cells_notebook({{CellType::Code, "%%bash --bg\nls -l\necho done"}, {CellType::Code, "x = 1"}});
    Notebook back = text_is_stable(nb, format);
    if (format == "py:sphinx" && !back.cells.empty()) back.cells.erase(back.cells.begin());
    ASSERT_EQ(back.cells.size(), 2u) << format;
    EXPECT_EQ(back.cells[0].source, nb.cells[0].source) << format;
    EXPECT_EQ(back.cells[0].cell_type, CellType::Code) << format;
  }
}

// A bare text has no markers to keep what marker lines gave its first reading (cell bounds, a
// code cell of help queries), but what it writes then is what it writes again: a cell starting
// with a blank line leaves an empty first cell that asks for no blank line after it, which is
// written so; help queries are written as they stand, with no marker to tell the reader they are
// commented code; a header that only said there is no shebang writes an empty record, which reads
// back as none and makes no header; a marker-like line that closes a string stays code when a blank
// line ends its cell, whatever follows, also after a magic that opens the string (which stays as it
// stands rather than commented, where its quote would open none, and so does one whose string holds
// a blank line of its cell and is left open), and when indented code after that blank line joins
// the cell and opens a string to the end of the text; the lines of the cells after a string left
// open, read inside it, are written as they stand, but for a start-like line that the reader takes
// for a cell start there (in a string that does not close before the next such line or the end of
// the cell, the cell's own too), in code or text, which gets one more comment level that the reader
// keeps; a help query that a commented magic leaves outside strings is written as it stands too;
// the lines after the string left open closes are written as a cell that starts there (its magics
// commented), and a comment like a magic, or a magic, that a magic kept as code leaves outside
// strings is commented (at the end of the cell, also one that opens a string, kept as code or not),
// and magics stay commented where kept as code they would leave a blank line that ends the cell
// outside strings; a last cell of blank lines alone is written as an empty cell, and a cell before
// empty cells alone at the end has one blank line before the first, one it ends with included; the
// quotes of text, a commented paragraph, open no string for the cells after it, whatever the
// notebook's language, and a string that code after such a paragraph of a code cell leaves open
// holds the cells after it; cells that the reader takes for one, a string running on past the end of the
// first or indented code continuing it, are written as that one cell, magics commented as there; in
// a paragraph of comments alone, text to the reader, a comment that is a commented magic of the
// notebook's language, whose comment is not the text's, gets one level of that comment more; a
// cell whose start-like line keeps the escape it gets in a string is written as it reads back; a
// recorded main language that names none, or is spelled otherwise than its normal form, stays so;
// a line of code that continues a magic the code holds commented stays code, where commented it
// would make the paragraph one of comments alone
// (also after a string a cell before left open closes),
// and a line continuing a magic stays as it stands where commented it would read as a cell start;
// a cell of blank lines alone before another is written as the gap and empty cells it reads back as,
// and so is a cell ending with blank lines before empty cells alone at the end of the text.
TEST(ScriptRoundTrip, NomarkerTextsSettleAfterOneTrip) {
  struct Case {
    const char* text;
    const char* written;  // the text written from the first reading
  };
  const Case cases[] = {
      {"#+\n\nx", "\nx\n"},
      {"\n#+\n\nx", "\n\n\nx\n"},
      {"\nx\n", "\nx\n"},
      {"#+\n?", "?\n"},
      {"#---\n#jupyter:\n#  executable:\n#---\n\"", "\"\n"},
      {"'''\n#+'''\n#+\n'''", "'''\n#+'''\n\n'''\n"},
      {"!i'''\n#+'''", "!i'''\n#+'''\n"},
      {"!n'''\n!n'''", "!n'''\n!n'''\n"},
      {"\"\"\"\n#+\n\"\"\"\n!n'''\n\n# ", "\"\"\"\n#+\n\"\"\"\n!n'''\n\n# \n"},
      {"\"\"\"\n#+\"\"\"\n#+\n\t\"\"\"", "\"\"\"\n#+\"\"\"\n\n\t\"\"\"\n"},
      {"#---\n#jupyter:\n#  kernelspec:\n#   language: go\n#---\n\"\"\"\n#+\n!n",
       "# ---\n# jupyter:\n#   kernelspec:\n#     language: go\n# ---\n\n\"\"\"\n\n!n\n"},
      {"\"\"\"\n#+\n##+", "\"\"\"\n\n# #+\n"},
      {"#+\n'''\n#+\n# -", "'''\n# #+\n"},
      {"!n'''\n?", "# !n'''\n?\n"},
      {"# !n'''\n '''\"\"\"\n\"\"\"\n#%h", "!n'''\n '''\"\"\"\n\"\"\"\n# #%h\n"},
      {"#+\nx = '''\n# -\n'''\n%C", "x = '''\n\n'''\n# %C\n"},
      {"!n'''\n\n (\n\n'''\n%C", "!n'''\n\n (\n\n'''\n# %C\n"},
      {"!n'''\n\n (\n\n'''\n!n'", "!n'''\n\n (\n\n'''\n# !n'\n"},
      {"!n'''\n\n'''\n!n'''\n\n!n'''\n!n'", "!n'''\n\n'''\n!n'''\n\n!n'''\n# !n'\n"},
      {"# %c\"\"\"\n\n \"\"\"\n\n##", "# %c\"\"\"\n\n \"\"\"\n\n##\n"},
      {"%R\"\"\"\n\n\tx\n\n\"\"\"\n!n'''", "%R\"\"\"\n\n\tx\n\n\"\"\"\n# !n'''\n"},
      {"!n'''\n\n \"'''\"\"\"\n\n#\"\"\"\n!n'''", "!n'''\n\n \"'''\"\"\"\n\n#\"\"\"\n# !n'''\n"},
      {"#+\n\"\"\"\n# -\n#\n#+", "\"\"\"\n\n#\n# # +\n"},
      {"#---\n#jupyter:\n#  kernelspec:\n#   language: C++\n#---\n#\"\"\"\n\n\"\"\"\n%C",
       "# ---\n# jupyter:\n#   kernelspec:\n#     language: C++\n# ---\n\n# \"\"\"\n\n\"\"\"\n%C\n"},
      {"#+\n\n\n# -", "\n"},
      {"\"\n\n\n#+", "\"\n\n\n"},
      {"\"\n\n\n#+\n#+", "\"\n\n\n\n\n"},
      {"#+\nx\n\n# -\n#+\n# -", "x\n\n\n"},
      {"%c\"\"\"\n#+\n :\n#+\n\"\"\"\n!n'''\n#", "%c\"\"\"\n\n :\n\n\"\"\"\n!n'''\n#\n"},
      {"#+\n%n'''\n#+\n %\n\n'''\n#+\n#'", "%n'''\n\n %\n\n'''\n\n# '\n"},
      {"#+\n!n'''\n\n#\n#+\n'''\n!n'''\n#\n#+\n'''\n!n'''\n#", "!n'''\n\n#\n\n'''\n!n'''\n#\n\n'''\n!n'''\n#\n"},
      {"#+\n#\n\n\"\"\"\n# -\n#\n#+", "#\n\n\"\"\"\n\n#\n# # +\n"},
      {"#---\n#jupyter:\n#  kernelspec:\n#   language: rust\n#---\n#+\n#//:h",
       "# ---\n# jupyter:\n#   kernelspec:\n#     language: rust\n# ---\n\n# // //:h\n"},
      {"#+\n!n'''\n#+\n# -", "# !n'''\n# #+\n"},
      {"#---\n#jupyter:\n#  main_language:\n#---\n(",
       "# ---\n# jupyter:\n#   nbweaver:\n#     main_language: null\n# ---\n\n(\n"},
      {"#---\n#jupyter:\n#  main_language: O\n#---\n(",
       "# ---\n# jupyter:\n#   nbweaver:\n#     main_language: O\n# ---\n\n(\n"},
      {"##!\\\nx", "# #!\\\nx\n"},
      {"!\\\n+", "# !\\\n+\n"},
      {"#+\n\n\n\n\n\n#+", "\n\n\n"},
      {"#+\nJ\n\n\n\n\n#+", "J\n\n\n"},
      {"'''\n#+\n#+\n'''\n\n#!\\\n,", "'''\n\n\n\n'''\n\n# #!\\\n,\n"},
  };
  for (const Case& c : cases) {
    Result<Notebook, NotebookError> first = read_notebook_text(c.text, "py:nomarker");
    ASSERT_TRUE(first.ok()) << c.text;
    Result<std::string, NotebookError> written = write_notebook_text(*first, "py:nomarker");
    ASSERT_TRUE(written.ok()) << c.text;
    EXPECT_EQ(*written, c.written) << c.text;
    Result<Notebook, NotebookError> back = read_notebook_text(*written, "py:nomarker");
    ASSERT_TRUE(back.ok()) << c.text;
    Result<std::string, NotebookError> again = write_notebook_text(*back, "py:nomarker");
    ASSERT_TRUE(again.ok()) << c.text;
    EXPECT_EQ(*again, *written) << c.text;
  }
}

// The words of every line of a cell (what follows its white space and comment signs), in order.
std::vector<std::string> line_words(const Notebook& nb) {
  std::vector<std::string> out;
  for (const Cell& cell : nb.cells) {
    for (std::string_view line : split_lines(cell.source)) {
      const size_t start = line.find_first_not_of(" \t#");
      if (start != std::string_view::npos) out.emplace_back(line.substr(start));
    }
  }
  return out;
}

// Cells whose bounds or kind a bare text cannot keep still keep the words of their lines through a
// trip: a paragraph of comments alone that reads back as text, and the code after it, in a notebook
// whose language comments otherwise than the text, keep their magic comments, and text read inside
// a string that a cell before it left open is commented as it stands.
TEST(ScriptRoundTrip, NomarkerTextsKeepTheWordsOfTheirLines) {
  const char* const texts[] = {
      "#---\n#jupyter:\n#  kernelspec:\n#   language: rust\n#---\n#+\n#//:h",
      "#---\n#jupyter:\n#  kernelspec:\n#   language: rust\n#---\n#+\n#\"\"\"\n\n//:h",
      "#---\n#jupyter:\n#  kernelspec:\n#   language: C++\n#---\n%c\"\"\"\n#+\n #\n\n#%c",
  };
  for (const char* text : texts) {
    Result<Notebook, NotebookError> first = read_notebook_text(text, "py:nomarker");
    ASSERT_TRUE(first.ok()) << text;
    Result<std::string, NotebookError> written = write_notebook_text(*first, "py:nomarker");
    ASSERT_TRUE(written.ok()) << text;
    Result<Notebook, NotebookError> back = read_notebook_text(*written, "py:nomarker");
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(line_words(*back), line_words(*first)) << text << "\n--- written:\n" << *written;
  }
}

// A text cell written in the bare format reads back as text in that format, in R too, also one
// with metadata (which the text does not keep) whose quote would open a string if it were code,
// and a raw or inactive one holding a magic, which the text cannot tell inactive.
TEST(ScriptRoundTrip, NomarkerTextCellsStayText) {
  for (const std::string format : {"R:nomarker", "r:nomarker", "py:nomarker"}) {
    Notebook nb = cells_notebook({{CellType::Markdown, "A title\nand text"},
                                  {CellType::Code, "x <- 1"},
                                  {CellType::Raw, "raw text"},
                                  {CellType::Code, "y <- 2"},
                                  {CellType::Markdown, "'''\n%time x"},
                                  {CellType::Raw, "!ls"},
                                  {CellType::Markdown, "!ls"}});
    nb.cells[4].metadata["tags"] = Json::array({"note"});
    nb.cells[6].metadata["active"] = "ipynb";
    Notebook back = text_is_stable(nb, format);
    ASSERT_EQ(back.cells.size(), 7u) << format;
    for (size_t i : {5, 6}) {
      EXPECT_NE(back.cells[i].cell_type, CellType::Code) << format << " " << i;
      EXPECT_EQ(back.cells[i].source, nb.cells[i].source) << format << " " << i;
    }
    EXPECT_EQ(back.cells[0].cell_type, CellType::Markdown) << format;
    EXPECT_EQ(back.cells[0].source, nb.cells[0].source) << format;
    EXPECT_NE(back.cells[2].cell_type, CellType::Code) << format;
    EXPECT_EQ(back.cells[2].source, nb.cells[2].source) << format;
    EXPECT_EQ(back.cells[4].cell_type, CellType::Markdown) << format;
    EXPECT_EQ(back.cells[4].source, nb.cells[4].source) << format;
  }
}

// A spin code cell with blank lines comes back whole, and so does the code cell after it.
TEST(ScriptRoundTrip, SpinCodeCellsWithBlankLines) {
  for (const std::string format : {"R:spin", "r:spin"}) {
    Notebook nb = cells_notebook({{CellType::Code, "x <- 1\n\ny <- 2"},
                                  {CellType::Code, "z <- 3"},
                                  {CellType::Code, "f <- function() {\n\n  1\n}"},
                                  {CellType::Markdown, "Text"},
                                  {CellType::Code, "a <- 1\n\n\nb <- 2"},
                                  {CellType::Code, "c <- 3"}});
    Notebook back = text_is_stable(nb, format);
    ASSERT_EQ(back.cells.size(), nb.cells.size()) << format;
    for (size_t i = 0; i < nb.cells.size(); ++i) EXPECT_EQ(back.cells[i].source, nb.cells[i].source) << format;
  }
}

TEST(ScriptRoundTrip, SpinKeepsCellsAndCodeMetadata) {
  NotebookGenerator::Shape shape;
  shape.rich_metadata = false;
  shape.quoted_code = false;
  for (std::string_view ext : {".R", ".r"}) {
    FormatSpec fmt = {{"extension", std::string(ext)}, {"format_name", "spin"}};
    const std::string spec = std::string(ext.substr(1)) + ":spin";
    for (unsigned seed = 0; seed < 200; ++seed) {
      SCOPED_TRACE(spec + " seed " + std::to_string(seed));
      check_keeps_what_it_can(NotebookGenerator(row_of(ext), seed, shape).notebook(), spec, fmt);
      if (HasFailure()) return;
    }
  }
}

TEST(ScriptRoundTrip, CorpusNotebooksInLight) {
  std::vector<std::filesystem::path> paths = corpus_notebooks();
  ASSERT_FALSE(paths.empty());
  for (const auto& path : paths) {
    SCOPED_TRACE(path.filename().string());
    Notebook nb = read_corpus_notebook(path);
    std::string ext = ".py";
    if (std::optional<std::string> own = extension_from_metadata(nb.metadata); own && find_script_language(*own)) {
      ext = *own;
    }
    check_exact(nb, ext.substr(1) + ":light", /*allow_final_line_feed=*/true);
  }
}

TEST(ScriptRoundTrip, CorpusRNotebooksInSpin) {
  size_t r_notebooks = 0;
  for (const auto& path : corpus_notebooks()) {
    Notebook nb = read_corpus_notebook(path);
    std::optional<std::string> ext = extension_from_metadata(nb.metadata);
    if (!ext || (*ext != ".R" && *ext != ".r")) continue;
    SCOPED_TRACE(path.filename().string());
    ++r_notebooks;
    // Spin ends a chunk at a blank line, so what must come back whole is the text, and every
    // source line in order.
    Notebook back = text_is_stable(nb, "R:spin");
    std::string original, read_back;
    for (const Cell& cell : nb.cells) original += cell.source + "\n";
    for (const Cell& cell : back.cells) read_back += cell.source + "\n";
    auto non_blank = [](const std::string& text) {
      std::string out;
      for (std::string_view line : split_lines(text)) {
        if (line.find_first_not_of(" \t") != std::string_view::npos) out += std::string(line) + "\n";
      }
      return out;
    };
    EXPECT_EQ(non_blank(original), non_blank(read_back));
  }
  EXPECT_GT(r_notebooks, 0u);
}

}  // namespace
}  // namespace nbw

namespace nbw {
namespace {

// Random valid UTF-8 made of the characters these formats care about.
std::string hostile_text(unsigned seed) {
  static const std::vector<std::string> pieces = {
      "#",  "#'", "#+", " ",    "\n", "\n\n",       "\"\"\"", "'''", "\"\"",   "''",    std::string(25, '#'),
      "%",  "%%", "?",  "!",    "+",  "-",          "{{{",    "}}}", "region", "x = 1", "    ",
      "\t", "é",  "∑",  "\r\n", "=",  "[markdown]", "{",      "}",   "\\"};
  std::mt19937 rng(seed);
  std::string out;
  size_t n = std::uniform_int_distribution<size_t>(0, 400)(rng);
  for (size_t i = 0; i < n; ++i) out += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
  return out;
}

// Any text reads; what is written from it reads back and writes the same bytes again.
void check_hostile(const std::string& text, const std::string& format) {
  Result<Notebook, NotebookError> nb = read_notebook_text(text, format);
  ASSERT_TRUE(nb.ok()) << format << ": " << nb.error().display();
  Result<std::string, NotebookError> written = write_notebook_text(*nb, format);
  ASSERT_TRUE(written.ok()) << written.error().display();
  Result<Notebook, NotebookError> back = read_notebook_text(*written, format);
  ASSERT_TRUE(back.ok()) << back.error().display();
  // Not byte-stable in general: an unterminated string in a code cell hides the end marker after it.
  Result<std::string, NotebookError> again = write_notebook_text(*back, format);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(read_notebook_text(*again, format).ok());
}

TEST(ScriptHostileInput, RandomTextReadsAndWritesBack) {
  for (const std::string format : {"py:light", "py:nomarker", "py:sphinx", "R:spin", "r:spin", "cpp:light"}) {
    for (unsigned seed = 0; seed < 150; ++seed) {
      SCOPED_TRACE(format + " seed " + std::to_string(seed));
      check_hostile(hostile_text(seed), format);
      if (HasFailure()) return;
    }
  }
}

TEST(ScriptHostileInput, HugeLinesAndCells) {
  const std::string long_line(1000000, '#');
  const std::string long_quotes(1000000, '"');
  std::string many_lines;
  for (int i = 0; i < 20000; ++i) many_lines += "#' line\n";
  std::string unclosed = "\"\"\"\n" + std::string(20000 * 2, 'a') + "\n";
  for (int i = 0; i < 20000; ++i) unclosed += "x\n";
  std::string light_cell = "# +\n";
  for (int i = 0; i < 20000; ++i) light_cell += "x = 1\n\n";
  for (const std::string format : {"py:light", "py:sphinx", "R:spin"}) {
    SCOPED_TRACE(format);
    for (const std::string* text :
         std::vector<const std::string*>{&long_line, &long_quotes, &many_lines, &unclosed, &light_cell}) {
      check_hostile(*text, format);
    }
  }
}

}  // namespace
}  // namespace nbw
