// Exactness of the text formats: a notebook written as text reads back to the same cells, sources
// and (filtered) metadata, and writing what was read gives the same text byte for byte. Checked
// over generated notebooks in every script extension and over the real notebooks of the corpus.
#include <gtest/gtest.h>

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

using round_trip::corpus_notebooks;

// ipynb -> text -> notebook (same cells) -> text (same bytes).
void check_round_trip(const Notebook& nb, const std::string& format, bool allow_final_line_feed = false) {
  // The lambda captures by reference because it is called before `check_write_read_write` returns.
  // A fatal failure inside it leaves only `expect_same_script_cells`, so the second write and its
  // byte comparison still run.
  round_trip::check_write_read_write(nb, format, [&](const Notebook& back, const std::string& text) {
    round_trip::expect_same_script_cells(nb, back, format + "\n" + text, allow_final_line_feed);
  });
}

// Generates notebooks from a seed: code, Markdown and raw cells holding magics, blank lines inside
// cells, markers inside triple-quoted strings, non-ASCII text and metadata of every JSON type.
class NotebookGenerator {
 public:
  // Keeps a reference to `language`, so the table row must outlive the generator. The seed fixes
  // the sequence of draws within one standard library; distributions may map it differently in
  // another.
  NotebookGenerator(const ScriptLanguage& language, unsigned seed) : lang_(language), rng_(seed) {}

  // Each draw advances `rng_`, so adding, removing or reordering a `pick` changes what later draws
  // give for the same seed. A second call continues the sequence instead of repeating the
  // notebook.
  Notebook notebook() {
    Notebook nb;
    if (pick(3) != 0) {
      nb.metadata["kernelspec"] = {
          {"display_name", "Kernel ✓"}, {"language", std::string(lang_.language)}, {"name", "k"}};
      // Nested in the kernelspec branch: about one notebook in three has both entries, one in
      // three has the kernelspec alone and one in three has neither.
      if (pick(2) == 0) nb.metadata["custom"] = {{"n", 1}, {"s", "text"}, {"l", {1, "two", 2.5}}, {"b", true}};
    }
    size_t n = 1 + pick(8);
    for (size_t i = 0; i < n; ++i) nb.cells.push_back(cell());
    return nb;
  }

 private:
  // Both bounds are inclusive, so `pick(3)` gives 0, 1 or 2. `n` must be at least 1, since 0 would
  // wrap `n - 1` to the largest `size_t`.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  bool is_python() const { return lang_.language == "python"; }

  std::string comment() const { return std::string(lang_.comment); }

  Cell cell() {
    // Of the six values, 0 to 2 make code, 3 and 4 Markdown, and 5 raw.
    size_t kind = pick(6);
    Cell c;
    if (kind < 3) {
      c = new_cell(CellType::Code, code_source());
    } else if (kind < 5) {
      c = new_cell(CellType::Markdown, text_source());
    } else {
      c = new_cell(CellType::Raw, text_source());
    }
    if (pick(3) == 0) c.metadata = metadata();
    return c;
  }

  std::string code_source() {
    std::vector<std::string> pool = {"x = 1",
                                     "print(x)",
                                     "    indented(1)",
                                     "s = 'héllo ∑ 文字'",
                                     "%matplotlib inline",
                                     "%time f()",
                                     "y = 2 \\",
                                     comment() + " a comment",
                                     "!ls -l",
                                     "z = x + y"};
    if (is_python()) pool.insert(pool.end(), {"?print", "obj?", "x = %pwd", "files = !ls", comment() + " %time x"});
    if (lang_.language == "rust") pool.push_back(":dep serde");
    std::vector<std::string> lines;
    // Added before the draws so that "%%" is the first line. When `n` is then 0, it is the whole
    // source.
    if (lang_.language == "go" && pick(4) == 0) lines.push_back("%%");
    size_t n = pick(6);
    for (size_t i = 0; i < n; ++i) {
      // Two values lie past the pool. Python has 15 entries, so 15 asks for a blank line and 16
      // for the quoted block. A blank drawn before any line falls through to the block, or adds
      // nothing in R.
      size_t k = pick(pool.size() + 2);
      if (k < pool.size()) {
        lines.push_back(pool[k]);
      } else if (k == pool.size() && !lines.empty()) {
        lines.emplace_back();  // a blank line inside the cell
      } else if (lang_.language != "R") {
        // A marker inside a triple-quoted string is no cell boundary (R has no such strings).
        lines.insert(lines.end(), {"s = \"\"\"", comment() + " %% not a marker", "\"\"\""});
      }
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // The result can be empty. Trailing blank lines are gone by now because generated notebooks
    // are compared without the allowance for a final line feed.
    return join_lines(lines);
  }

  std::string text_source() {
    static const std::vector<std::string> pool = {"# Title",
                                                  "Some text with ünïcödé ✓",
                                                  "# Why?",
                                                  "%timeit",
                                                  "!ls",
                                                  "?x",
                                                  "  indented",
                                                  "`code` and a \\ backslash",
                                                  "- item",
                                                  "x = %pwd",
                                                  "text *) with a closing comment",
                                                  "\"\"\"quoted\"\"\""};
    // Drawing through `pick` keeps text and code on one random sequence, so the seed alone
    // reproduces the notebook.
    return round_trip::random_text_source([this](size_t n) { return pick(n); }, pool);
  }

  Json value() {
    switch (pick(9)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      // The cast comes before the subtraction because `pick` is unsigned: a draw of 0 must give
      // -1000, not wrap. The range is -1000 to 999.
      case 2: return static_cast<int64_t>(pick(2000)) - 1000;
      case 3: return 2.5;
      case 4: return 1e-05;
      case 5: return "a \"quoted\" text = é, with 'apostrophes' and a \\ backslash";
      case 6: return "";
      case 7: return Json::array({1, "b c", nullptr, Json::object({{"k", false}})});
      default: return Json::object({{"inner", Json::array({1.5, "x y=1"})}, {"empty", Json::object()}});
    }
  }

  Json metadata() {
    static const std::vector<std::string> keys = {"foo", "bar2", "x_y", "a.b", "k-1", "data@x", "path/a", "tags"};
    // `value` is handed over as a callable, so it draws only for keys other than "tags". A key
    // drawn twice is overwritten, which can leave fewer keys than draws.
    return round_trip::random_cell_metadata([this](size_t n) { return pick(n); }, keys, [this] { return value(); });
  }

  const ScriptLanguage& lang_;
  std::mt19937 rng_;
};

TEST(RoundTrip, GeneratedNotebooksInEveryScriptExtension) {
  for (const ScriptLanguage& row : language_table()) {
    for (std::string_view format : {"percent", "hydrogen"}) {
      // Drops the extension's leading dot: ".py" becomes "py:percent".
      const std::string spec = std::string(row.extension.substr(1)) + ":" + std::string(format);
      for (unsigned seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(spec + " seed " + std::to_string(seed));
        // A new generator per check gives both formats the same notebook for a given seed.
        check_round_trip(NotebookGenerator(row, seed).notebook(), spec);
        // A fatal failure in the helper returns only from the helper, so the test has to stop
        // itself here.
        if (HasFatalFailure() || HasFailure()) return;
      }
    }
  }
}

TEST(RoundTrip, CorpusNotebooksInPercentAndHydrogen) {
  std::vector<std::filesystem::path> paths = corpus_notebooks();
  // Without this, an empty corpus would pass with nothing checked.
  ASSERT_FALSE(paths.empty());
  for (const auto& path : paths) {
    SCOPED_TRACE(path.filename().string());
    Result<std::string, IoError> json = read_file(path.string());
    ASSERT_TRUE(json.ok());
    Result<Notebook, NotebookError> nb = read_ipynb(*json);
    ASSERT_TRUE(nb.ok()) << nb.error().display();
    std::vector<std::string> formats = {"py:percent", "py:hydrogen"};
    // Python is already in the list, and an extension without a script language is skipped. A
    // notebook whose extension is ".R" would add "R:percent" and "R:hydrogen".
    if (std::optional<std::string> ext = extension_from_metadata(nb->metadata);
        ext && *ext != ".py" && find_script_language(*ext)) {
      formats.push_back(ext->substr(1) + ":percent");
      formats.push_back(ext->substr(1) + ":hydrogen");
    }
    // A failure here does not end the loop, so the remaining formats and notebooks are still
    // checked.
    for (const std::string& format : formats) check_round_trip(*nb, format, /*allow_final_line_feed=*/true);
  }
}

}  // namespace
}  // namespace nbw
