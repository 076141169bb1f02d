// Exactness of the Markdown and R Markdown formats: a notebook written as text reads back to the
// same cells, sources and (filtered) metadata, and writing what was read gives the same text byte
// for byte. Checked over generated notebooks, the real notebooks of the corpus and hostile texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "convert/read_text.h"
#include "convert/round_trip_support.h"
#include "convert/write_text.h"
#include "text/languages.h"
#include "util/files.h"
#include "util/lines.h"

namespace nbw {
namespace {

// The Markdown formats with their format names, so that the header a text is written with is the
// header it reads back with.
constexpr std::string_view kMarkdown = "md:markdown";
constexpr std::string_view kRMarkdown = "Rmd:rmarkdown";

using round_trip::corpus_notebooks;
using round_trip::without_layout_keys;
using round_trip::without_nbweaver;

// What a text cell may gain on the way: a text that holds its own region's closing comment is
// written in a region of another name, which reads back as `region_name`.
enum class RegionName { Kept, MayBeAdded };

void expect_same_cells(const Notebook& expected, const Notebook& actual, const std::string& where,
                       RegionName region_name = RegionName::Kept) {
  ASSERT_EQ(expected.cells.size(), actual.cells.size()) << where;
  for (size_t i = 0; i < expected.cells.size(); ++i) {
    const Cell& e = expected.cells[i];
    const Cell& a = actual.cells[i];
    EXPECT_EQ(e.cell_type, a.cell_type) << where << "\ncell " << i;
    EXPECT_EQ(e.source, a.source) << where << "\ncell " << i;
    Json actual_metadata = without_layout_keys(a.metadata);
    if (region_name == RegionName::MayBeAdded && !e.metadata.contains("region_name")) {
      actual_metadata.erase("region_name");
    }
    EXPECT_EQ(without_layout_keys(e.metadata), actual_metadata) << where << "\ncell " << i;
  }
  EXPECT_EQ(without_nbweaver(expected.metadata), without_nbweaver(actual.metadata)) << where;
}

// ipynb -> text -> notebook (same cells) -> text (same bytes).
void check_round_trip(const Notebook& nb, std::string_view format, RegionName region_name = RegionName::Kept) {
  round_trip::check_write_read_write(nb, format, [&](const Notebook& back, const std::string& text) {
    expect_same_cells(nb, back, std::string(format) + " text:\n" + text, region_name);
  });
}

// text -> notebook -> text -> notebook: whatever a text reads as, the tool's own text for it reads
// back the same and is stable. (Text read from a hostile file may hold a region's closing comment.)
void check_reads_back(std::string_view input, std::string_view format) {
  Result<Notebook, NotebookError> nb = read_notebook_text(input, format);
  ASSERT_TRUE(nb.ok()) << format << ": " << nb.error().display();
  check_round_trip(*nb, format, RegionName::MayBeAdded);
}

// Notebooks from a seed, aimed at what Markdown texts find hard: fences and region comments in text,
// backticks in code strings and comments, blank-line runs, indented blocks, headings, empty cells,
// magics, cell-magic languages and metadata of every JSON type.
class MarkdownNotebookGenerator {
 public:
  MarkdownNotebookGenerator(std::string_view language, unsigned seed, bool rmarkdown)
      : language_(language), rmarkdown_(rmarkdown), rng_(seed) {}

  Notebook notebook() {
    Notebook nb;
    // Without a header, reading takes the main language from a vote of the cell languages, which
    // cell magics can win.
    // Writing an R Markdown text without a header takes python for the main language, so the
    // generated R Markdown notebooks always name theirs.
    has_kernel_ = rmarkdown_ || pick(3) != 0;
    if (has_kernel_) {
      nb.metadata["kernelspec"] = {{"display_name", "Kernel ✓"}, {"language", language_}, {"name", "k"}};
    }
    // (Without a kernel, a header that names no language.)
    if (pick(4) == 0) nb.metadata["custom"] = {{"n", 1}, {"s", "text"}, {"l", {1, "two", 2.5}}};
    size_t n = 1 + pick(10);
    for (size_t i = 0; i < n; ++i) nb.cells.push_back(cell());
    return nb;
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  Cell cell() {
    size_t kind = pick(7);
    Cell c;
    if (kind < 3) {
      c = new_cell(CellType::Code, code_source());
    } else if (kind < 6) {
      c = new_cell(CellType::Markdown, text_source());
    } else {
      c = new_cell(CellType::Raw, text_source());
    }
    if (pick(3) == 0) c.metadata = metadata();
    if (c.cell_type == CellType::Markdown && pick(6) == 0) c.metadata["region_name"] = pick(2) == 0 ? "md" : "markdown";
    return c;
  }

  std::string join(std::vector<std::string> lines, bool allow_final_line_feed) {
    if (!allow_final_line_feed) {
      while (!lines.empty() && lines.back().empty()) lines.pop_back();
    }
    return join_lines(lines);
  }

  std::string code_source() {
    static const std::vector<std::string> pool = {"x = 1",
                                                  "print(x)",
                                                  "    indented(1)",
                                                  "s = 'héllo ∑ 文字'",
                                                  "%matplotlib inline",
                                                  "%time f()",
                                                  "# a comment with ``` backticks",
                                                  "s = \"```\"",
                                                  "t = '````'  # ````` in a comment",
                                                  "``` at the start",
                                                  "!ls -l",
                                                  "obj?",
                                                  "z = x + y",
                                                  "x = %pwd",
                                                  "# %time commented",
                                                  "%%timeit arg"};
    std::vector<std::string> lines;
    // (A cell magic of the notebook's own language reads back as a plain cell.)
    if (has_kernel_ && language_ != "bash" && language_ != "html" && pick(6) == 0) {
      // A cell magic with nothing after it reads back with a final line feed (the magic line is
      // put back in front of the empty body), so it always gets a line.
      lines.push_back(pick(2) == 0 ? "%%bash" : "%%html --isolated");
      lines.push_back("echo 1");
    }
    size_t n = pick(6);
    for (size_t i = 0; i < n; ++i) {
      size_t k = pick(pool.size() + 2);
      if (k < pool.size()) {
        lines.push_back(pool[k]);
      } else if (k == pool.size()) {
        lines.emplace_back();
      } else if (language_ == "python") {
        // A closing fence inside a triple-quoted string is no cell boundary.
        lines.insert(lines.end(), {"s = \"\"\"", "```", "\"\"\""});
      }
    }
    return join(std::move(lines), pick(5) == 0);
  }

  std::string text_source() {
    static const std::vector<std::string> pool = {"# Title",
                                                  "Some text with ünïcödé ✓",
                                                  "    indented code",
                                                  "```python",
                                                  "```",
                                                  "````",
                                                  "```{r}",
                                                  "<!-- #region -->",
                                                  "<!-- a comment -->",
                                                  "<!--#md-->",
                                                  "- item",
                                                  "%timeit",
                                                  "`code`",
                                                  "## Heading",
                                                  "\"\"\"quoted\"\"\"",
                                                  "```text",
                                                  "    ```"};
    std::vector<std::string> lines;
    size_t n = pick(6);
    for (size_t i = 0; i < n; ++i) {
      size_t k = pick(pool.size() + 3);
      if (k < pool.size()) {
        lines.push_back(pool[k]);
      } else {
        lines.emplace_back();  // blank lines, sometimes two or more in a row
      }
    }
    if (rmarkdown_) {
      // A chunk ends at the first line of three backticks alone, wherever it stands.
      std::erase_if(lines, [](const std::string& l) { return l == "```"; });
    }
    return join(std::move(lines), pick(4) == 0);
  }

  Json value() {
    switch (pick(9)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: return static_cast<int64_t>(pick(2000)) - 1000;
      case 3: return 2.5;
      // R chunk options write text in quotes without escapes: one kind of quote, no line breaks.
      case 4:
        return rmarkdown_ ? "a \"quoted\" text = é, --> and a \\ backslash"
                          : "a \"quoted\" text = é, with 'apostrophes', --> and a \\ backslash";
      case 5: return "";
      case 6: return Json::array({1, "b c", nullptr, Json::object({{"k", false}})});
      case 7: return rmarkdown_ ? "two lines" : "two\nlines";
      default: return Json::object({{"inner", Json::array({1.5, "x y=1"})}, {"empty", Json::object()}});
    }
  }

  Json metadata() {
    static const std::vector<std::string> keys = {"foo", "bar2", "x_y", "a.b", "k-1", "tags", "title", "slideshow"};
    return round_trip::random_cell_metadata([this](size_t n) { return pick(n); }, keys, [this] { return value(); });
  }

  std::string language_;
  bool rmarkdown_;
  bool has_kernel_ = true;
  std::mt19937 rng_;
};

// The main languages of the generated notebooks: every language of the table, and languages no
// table knows, whose fences are code only because they name the notebook's own language.
std::vector<std::string> main_languages() {
  std::vector<std::string> out;
  for (const ScriptLanguage& row : language_table()) {
    std::string language(row.language);
    if (std::find(out.begin(), out.end(), language) == out.end()) out.push_back(language);
  }
  out.insert(out.end(), {"wren", "sqlite3", "c++17"});
  return out;
}

TEST(MarkdownRoundTrip, GeneratedNotebooks) {
  for (const std::string& language : main_languages()) {
    for (unsigned seed = 0; seed < 30; ++seed) {
      SCOPED_TRACE(language + " seed " + std::to_string(seed));
      check_round_trip(MarkdownNotebookGenerator(language, seed, false).notebook(), kMarkdown);
      if (HasFailure()) return;
    }
  }
  for (unsigned seed = 0; seed < 30; ++seed) {
    SCOPED_TRACE("markdown extension, seed " + std::to_string(seed));
    check_round_trip(MarkdownNotebookGenerator("python", seed, false).notebook(), "markdown:markdown");
    if (HasFailure()) return;
  }
}

TEST(MarkdownRoundTrip, GeneratedNotebooksInRMarkdown) {
  for (std::string_view language : {"R", "python", "julia", "bash", "c++", "wren"}) {
    for (unsigned seed = 0; seed < 40; ++seed) {
      SCOPED_TRACE(std::string(language) + " seed " + std::to_string(seed));
      check_round_trip(MarkdownNotebookGenerator(language, seed, true).notebook(), kRMarkdown);
      if (HasFailure()) return;
    }
  }
}

// Format options that change how cells are written reach the writer and the reader through the
// notebook's nbweaver metadata (and the header that carries it).
TEST(MarkdownRoundTrip, GeneratedNotebooksWithFormatOptions) {
  const std::vector<Json> options = {
      {{"split_at_heading", true}}, {{"comment_magics", true}}, {{"cell_metadata_json", true}}};
  for (const Json& option : options) {
    for (std::string_view format : {kMarkdown, kRMarkdown}) {
      for (unsigned seed = 0; seed < 30; ++seed) {
        SCOPED_TRACE(option.dump() + " " + std::string(format) + " seed " + std::to_string(seed));
        Notebook nb = MarkdownNotebookGenerator("python", seed, format == kRMarkdown).notebook();
        nb.metadata["kernelspec"] = {{"display_name", "Python"}, {"language", "python"}, {"name", "python3"}};
        nb.metadata["nbweaver"] = option;
        check_round_trip(nb, format);
        if (HasFailure()) return;
      }
    }
  }
}

Notebook read_corpus_notebook(const std::string& name) {
  return round_trip::read_corpus_notebook(std::filesystem::path(NBWEAVER_CORPUS_DIR) / name);
}

// Every corpus notebook in both Markdown formats, named as on the command line: the same cells
// come back, and the text is byte-stable both in memory and through an ipynb file.
TEST(MarkdownRoundTrip, CorpusNotebooks) {
  std::vector<std::filesystem::path> paths = corpus_notebooks();
  ASSERT_FALSE(paths.empty());
  for (std::string_view format : {"md", "Rmd"}) {
    for (const auto& path : paths) {
      SCOPED_TRACE(std::string(format) + " " + path.filename().string());
      Notebook nb = read_corpus_notebook(path.filename().string());
      check_round_trip(nb, format);
      Result<std::string, NotebookError> text = write_notebook_text(nb, format);
      ASSERT_TRUE(text.ok());
      Result<Notebook, NotebookError> back = read_notebook_text(*text, format);
      ASSERT_TRUE(back.ok());
      Result<std::string, NotebookError> json = write_notebook_text(*back, "ipynb");
      ASSERT_TRUE(json.ok());
      Result<Notebook, NotebookError> from_ipynb = read_ipynb(*json);
      ASSERT_TRUE(from_ipynb.ok());
      Result<std::string, NotebookError> again = write_notebook_text(*from_ipynb, format);
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(*again, *text);
    }
  }
}

// Random valid UTF-8 text: printable ASCII weighted towards the characters Markdown cells are made
// of (backticks, "<!--", "#", blanks, braces), plus multi-byte characters.
std::string random_text(unsigned seed, size_t length) {
  static const std::vector<std::string> atoms = {"`",
                                                 "```",
                                                 "````",
                                                 "{",
                                                 "}",
                                                 "#",
                                                 "<!--",
                                                 "-->",
                                                 " #region",
                                                 " #endregion",
                                                 " #raw",
                                                 " #md",
                                                 " ",
                                                 "    ",
                                                 "\n",
                                                 "\n",
                                                 "\n\n",
                                                 "\n\n\n",
                                                 "=",
                                                 "\"",
                                                 "'",
                                                 "python",
                                                 "r",
                                                 "R",
                                                 ".noeval",
                                                 "é",
                                                 "文字",
                                                 "✓",
                                                 "\xF0\x9F\x98\x80",
                                                 "a",
                                                 "text",
                                                 "\t",
                                                 "\r\n",
                                                 "%%bash",
                                                 "%time",
                                                 "[",
                                                 "]",
                                                 ","};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < length) out += atoms[std::uniform_int_distribution<size_t>(0, atoms.size() - 1)(rng)];
  return out;
}

// A text cell holding a pandoc div line (":::", as in admonitions) would make the text read as
// pandoc's Markdown, which is refused: the text names its own format and reads back.
TEST(MarkdownRoundTrip, DivLinesReadBack) {
  for (const char* source : {":::", "::: note\nhello\n:::", "text\n:::{warning}\nx\n:::"}) {
    Notebook nb;
    nb.cells.push_back(new_cell(CellType::Markdown, source));
    nb.cells.push_back(new_cell(CellType::Code, "x = 1"));
    Result<std::string, NotebookError> text = write_notebook_text(nb, "md");
    ASSERT_TRUE(text.ok());
    Result<Notebook, NotebookError> back = read_notebook_text(*text, "md");
    ASSERT_TRUE(back.ok()) << back.error().display() << "\n" << *text;
    expect_same_cells(nb, *back, *text);
  }
}

// Blank lines asked for after a cell (`lines_to_next_cell`, kept from a script the notebook was
// paired with) never turn into lines of a text cell, an empty cell, or two text cells joined.
TEST(MarkdownRoundTrip, BlankLinesAskedAfterACellKeepTheCells) {
  const char* const sources[] = {"a"};
  for (std::string_view format : {kMarkdown, kRMarkdown}) {
    round_trip::expect_asked_blank_lines_keep_the_cells(format, sources, 3);
  }
}

TEST(MarkdownRoundTrip, HostileTextsReadBack) {
  const std::string backticks(1'000'000, '`');
  std::string long_cell;
  for (int i = 0; i < 20000; ++i) long_cell += "Line " + std::to_string(i) + " of a long `Markdown` cell\n";
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"unclosed fence", "Text\n\n```python\nx = 1\n\n\ny = 2\n"},
      {"unclosed chunk", "Text\n\n```{r}\nx <- 1\n"},
      {"unclosed region", "Text\n\n<!-- #region key=1 -->\nA\n\n\nB\n"},
      {"unclosed raw region", "<!-- #raw -->\nA\n```python\nB\n"},
      {"unclosed non-Jupyter fence", "Text\n```text\nA\n\n\nB\n"},
      {"20,000-line cell", long_cell},
      {"a line of a million backticks", backticks + "\nafter\n"},
      {"a million-backtick fence", backticks + "python\nx = 1\n"},
      {"a million-backtick fence, closed", "```python\n" + backticks + "\n```\n"},
      {"a megabyte of region options",
       "<!-- #region " + std::string(1'000'000, 'x') + " -->\nA\n<!-- #endregion -->\n"},
      {"a megabyte of chunk options", "```{r " + std::string(1'000'000, 'x') + "}\nx\n```\n"},
      {"a megabyte of fence options", "```python " + std::string(1'000'000, 'x') + "\nx\n```\n"},
      {"a chunk option without a name", "```{,=,=}\n```\n"},
      {"root-level lines holding the end of a raw region", "---\n<!--#endraw-->\n---"},
      {"an unknown language of two words", "```q q{}\n```\n"},
      {"a raw chunk holding a fence and the end of a raw region", "````{r active=}\n```\n<!--#endraw-->"},
      {"a fence of the notebook's language, then a word and a brace", "---\njupyter:\n---\n```julia\n```\n```julia e{"},
      {"a raw chunk that leaves a string open, in the language a vote makes the main one",
       "```{i}\n```\n```{f active=}\n\"\"\""},
      {"a chunk of the one language of two words in its short name", "```{wolfram}\n```\n```{p}"},
      {"a chunk where the kernel names R in lower case", "---\njupyter:\n kernelspec:\n  language: r\n---\n```{r}\nx\n```\n"},
      {"a vote won by a language holding a sharp sign", "```{a}\n```\n```{#}\n```\n"},
      {"a chunk of SAS in upper case, the language the vote makes the main one", "```{SAS}\n```\n"},
      {"a text without a header whose cells vote for a language outside the fence list",
       "```python {\"language\":\"wren\"}\n```\n"},
      {"a text without a header whose vote picks a fence language and a word",
       ":\n```julia\n```\n```julia e{\n```\n```julia e{"},
      {"a text without a header whose python cells all start with a cell magic", "```python\n%%bash\nls\n```\n"},
      {"a text without a header whose chunk naming no language starts with a cell magic", "```{}\n%%sh\na"},
      {"a cell of a language of its own starting with a cell magic", "---\njupyter:\n---\n```{#}\n%%sh\n`"},
      {"a text ending in a blank line right before a region", "<!--#region-->\n:\n\n<!--#endregion-->\n```"},
      {"a text ending in a blank line right before code",
       "<!--#region-->\n:\n\n<!--#endregion-->\n```python\n```\n```{r}\n```"},
      {"a text after a text, opening a fence and holding the end of a region",
       "<!--#region-->\n:\n<!--#endregion-->\n```{\n<!--#endregion-->\n```"},
      {"root-level lines and a null record of the tool's, over a chunk voting for a language",
       "---\ntitle: x\njupyter:\n  nbweaver: null\n---\n\n```{C++}\ny\n```\n"},
      {"root-level lines and a record naming no main language, over a chunk voting for a language",
       "---\ntitle: x\njupyter:\n  nbweaver:\n    main_language: null\n---\n\n```{C++}\ny\n```\n"},
  };
  for (std::string_view format : {kMarkdown, kRMarkdown}) {
    for (const auto& [name, text] : texts) {
      SCOPED_TRACE(std::string(format) + ": " + name);
      check_reads_back(text, format);
    }
    for (unsigned seed = 0; seed < 300; ++seed) {
      SCOPED_TRACE(std::string(format) + ": random text, seed " + std::to_string(seed));
      check_reads_back(random_text(seed, 1 + seed * 10), format);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace nbw
