/*
 * Checks the matching of text cells with notebook cells, and then the notebook that results from
 * combining the two. The matcher is tested twice: by a table with one small example per rule, and
 * by random notebooks whose mapping must equal that of a slow, direct version of the same rules.
 * The combination tests build a text notebook and an existing one in memory and compare cells,
 * notebook metadata and cell metadata with what each side should contribute. The tables carry a
 * name per row, printed on failure, because the rows of a table share one assertion.
 */
#include "convert/combine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "convert/combine_match.h"
#include "util/utf8.h"

namespace nbw {
namespace {

Json J(const char* text) { return Json::parse(text); }

Cell cell(CellType type, std::string source, Json metadata = Json::object()) {
  Cell c = new_cell(type, std::move(source));
  c.metadata = std::move(metadata);
  return c;
}
Cell code(std::string source, Json metadata = Json::object()) {
  return cell(CellType::Code, std::move(source), std::move(metadata));
}
Cell md(std::string source, Json metadata = Json::object()) {
  return cell(CellType::Markdown, std::move(source), std::move(metadata));
}

using Mapping = std::vector<std::optional<size_t>>;
// Lets an expected mapping be written as {1, none}, which reads as text cell 0 taking notebook
// cell 1 and text cell 1 taking nothing.
constexpr std::optional<size_t> none = std::nullopt;

TEST(CombineMatch, NormalisationDropsQuotingAndSpacingOnly) {
  EXPECT_EQ(normalise_cell_source("f('a', \"b\",)\n\tg(x\\y)"), "fabgxy");
  // The carriage return is not among the dropped characters, so it stays in the key while the line
  // feed goes. The hash and the square brackets stay as well.
  EXPECT_EQ(normalise_cell_source("a\r\nb # [x]"), "a\rb#[x]");
}

// In each row, expected[i] is the notebook index for text cell i. An empty optional means that the
// cell found no partner in any of the four passes.
TEST(CombineMatch, RulesMapTextCellsToNotebookCells) {
  struct Case {
    const char* name;
    std::vector<Cell> text;
    std::vector<Cell> notebook;
    Mapping expected;
  };
  // Two rows need tracing. In the cursor row, "a" takes 0 and "b" takes 2, which leaves the code
  // cursor at 3, so the last "a" finds nothing in order and gets index 1 from the anywhere pass.
  // In the lowest-index row, "z" ends both "bz" (2) and "az" (3); the reversed key "za" sorts
  // before "zb", so an index that simply took the first sorted entry would answer 3 instead of 2.
  const Case cases[] = {
      {"quoting, blanks and a trailing comma still match", {code("f('a', b,)")}, {code("f(\"a\",b)")}, {0}},
      {"identical cells map in order, not all to the first", {code("x"), code("x")}, {code("x"), code("x")}, {0, 1}},
      {"the in-order cursor skips cells before the last match",
       {code("a"), code("b"), code("a")},
       {code("a"), code("a"), code("b")},
       {0, 2, 1}},
      {"each type has its own cursor", {md("t"), code("a")}, {code("a"), md("t")}, {1, 0}},
      {"a moved cell is found anywhere", {code("b"), code("a")}, {code("a"), code("b")}, {1, 0}},
      {"equal source of another type never matches", {md("x")}, {code("x")}, {none}},
      {"a cell that lost its first lines matches by suffix",
       {code("a"), code("y = 2")},
       {code("x = 1\ny = 2"), code("a")},
       {1, 0}},
      {"a cell that gained lines at the top does not",
       {code("a"), code("x = 1\ny = 2")},
       {code("y = 2"), code("a")},
       {1, none}},
      {"the suffix rule takes the lowest free notebook index",
       {code("c"), code("z")},
       {code("c"), code("q"), code("bz"), code("az")},
       {0, 2}},
      {"a new cell takes the free cell right after the previous match",
       {code("a"), code("new"), code("c")},
       {code("a"), code("old"), code("c")},
       {0, 1, 2}},
      {"new cells chain from the start", {code("new1"), code("new2")}, {code("old1"), code("old2")}, {0, 1}},
      {"a blank new cell never takes outputs",
       {code("a"), code(" \n"), code("c")},
       {code("a"), code("old"), code("c")},
       {0, none, 2}},
      {"a new cell of another type does not take the next cell",
       {code("a"), md("new"), code("c")},
       {code("a"), code("old"), code("c")},
       {0, none, 2}},
      {"the next cell already held by another text cell stays there",
       {code("a"), code("new"), code("b")},
       {code("a"), code("b")},
       {0, none, 1}},
      {"empty notebook", {code("a")}, {}, {none}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_text_cells(c.text, c.notebook), c.expected) << c.name;
  }
}

// The four rules exactly as stated, one scan per cell; the indexed matcher must agree with it.
Mapping literal_matching(const std::vector<Cell>& text, const std::vector<Cell>& nb) {
  std::vector<std::string> tk, nk;
  for (const auto& c : text) tk.push_back(normalise_cell_source(c.source));
  for (const auto& c : nb) nk.push_back(normalise_cell_source(c.source));
  Mapping map(text.size());
  // One cursor per cell type, indexed by the enum value, so a match of a code cell does not move
  // the starting point of Markdown cells.
  size_t cursor[3] = {0, 0, 0};
  for (size_t i = 0; i < text.size(); ++i) {
    // A reference, so that the new position outlives this text cell. When the scan finds nothing
    // the cursor stays where it was, and a cell without a partner does not block later ones.
    size_t& cur = cursor[static_cast<int>(text[i].cell_type)];
    for (size_t j = cur; j < nb.size(); ++j) {
      if (nb[j].cell_type == text[i].cell_type && nk[j] == tk[i]) {
        map[i] = j;
        cur = j + 1;
        break;
      }
    }
  }
  // Filled in ascending order and only ever erased from, so the first hit in a scan of this list
  // is also the lowest free notebook index.
  std::vector<size_t> unused;
  for (size_t j = 0; j < nb.size(); ++j) {
    if (std::find(map.begin(), map.end(), std::optional<size_t>(j)) == map.end()) unused.push_back(j);
  }
  // Gives text cell i the first unused cell of its type whose key satisfies the predicate. The
  // erase invalidates the iterator, which is why the lambda returns at once instead of continuing
  // the loop.
  auto take_first = [&](size_t i, auto matches) {
    for (auto it = unused.begin(); it != unused.end(); ++it) {
      if (nb[*it].cell_type == text[i].cell_type && matches(nk[*it])) {
        map[i] = *it;
        unused.erase(it);
        return;
      }
    }
  };
  // Once no notebook cell is free, the later passes have nothing to hand out. The matcher stops at
  // the same points.
  if (unused.empty()) return map;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!map[i]) take_first(i, [&](const std::string& k) { return k == tk[i]; });
  }
  if (unused.empty()) return map;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!map[i]) {
      // Every string ends with the empty string, so a blank text cell would otherwise take any
      // free cell of its type. An empty key is therefore limited to sources that are empty after
      // normalisation too.
      take_first(i, [&](const std::string& k) { return tk[i].empty() ? k.empty() : k.ends_with(tk[i]); });
    }
  }
  if (unused.empty()) return map;
  std::optional<size_t> last;
  for (size_t i = 0; i < text.size(); ++i) {
    if (map[i]) {
      last = map[i];
      continue;
    }
    // Before any match the candidate is cell 0, so new cells at the top of the text can pair with
    // the first cells of the notebook.
    const size_t j = last ? *last + 1 : 0;
    // Looking j up in the unused list covers two cases at once: an index past the end and a cell
    // that is already taken. Only after that test is it certain that nb[j] exists.
    auto it = std::find(unused.begin(), unused.end(), j);
    if (it != unused.end() && nb[j].cell_type == text[i].cell_type && !trim_unicode(text[i].source).empty()) {
      map[i] = j;
      unused.erase(it);
      // Moving on to j lets several new cells in a row take consecutive notebook cells, such as
      // {0, 1} for two new cells against two old ones.
      last = j;
    }
  }
  return map;
}

TEST(CombineMatch, AgreesWithTheLiteralRulesOnRandomNotebooks) {
  // A small pool so that duplicates, suffixes, blanks and quoting variants meet often.
  const char* const pool[] = {"a", "(a)", "'a'", "b", "x\na", "y\nx\na", "b\na", "", " ", "c", "x\nb", "a b"};
  // The fixed seed makes a build produce the same notebooks on each run, so the round number in a
  // failure message is enough to reproduce it.
  std::mt19937 rng(12345);
  auto random_cells = [&](size_t max) {
    // Gives 0 to max cells, so empty texts and empty notebooks occur among the rounds as well.
    std::vector<Cell> cells(rng() % (max + 1));
    for (auto& c : cells) c = cell(rng() % 3 == 0 ? CellType::Markdown : CellType::Code, pool[rng() % std::size(pool)]);
    return cells;
  };
  for (int round = 0; round < 5000; ++round) {
    const std::vector<Cell> text = random_cells(9);
    const std::vector<Cell> nb = random_cells(9);
    const Mapping expected = literal_matching(text, nb);
    // A fatal assertion, so that one broken rule ends the test at its first failing round instead
    // of reporting thousands of them.
    ASSERT_EQ(match_text_cells(text, nb), expected) << "round " << round;
  }
}

TEST(Combine, MatchedCellKeepsTheNotebookSideOfTheCell) {
  Notebook nb;
  nb.nbformat_minor = 5;
  // Differs from the text's first cell in its quotes only, so the two have the same normalised
  // source and pair in the first pass.
  Cell with_outputs = code("print('hi')", J(R"({"collapsed": true, "tags": ["old"]})"));
  with_outputs.execution_count = 3;
  with_outputs.outputs = std::vector<Json>{J(R"({"output_type": "stream", "name": "stdout", "text": "hi"})")};
  with_outputs.id = "cell-1";
  Cell picture = md("![x](attachment:x.png)");
  picture.attachments = J(R"({"x.png": {"image/png": "AAAA"}})");
  picture.id = "cell-2";
  nb.cells = {with_outputs, picture, md("dropped")};

  Notebook text;
  text.nbformat_minor = 4;
  // The second cell has gained a line, so neither equality nor the suffix rule applies; it follows
  // the match at 0 and takes the free Markdown cell 1. "fresh = 1" then looks at cell 2, which is
  // Markdown, and stays unmatched.
  text.cells = {code("print(\"hi\")", J(R"({"tags": ["new"]})")), md("![x](attachment:x.png)\nmore"),
                code("fresh = 1")};

  const Notebook result = combine_text_with_notebook(text, nb, nullptr);
  EXPECT_EQ(result.nbformat_minor, 5u);
  ASSERT_EQ(result.cells.size(), 3u);

  Cell expected_first = with_outputs;
  expected_first.source = "print(\"hi\")";
  // The tags come from the text, while "collapsed", which the text does not mention, survives from
  // the notebook.
  expected_first.metadata = J(R"({"collapsed": true, "tags": ["new"]})");
  EXPECT_EQ(result.cells[0], expected_first);

  Cell expected_picture = picture;  // matched by position: new source, notebook's attachments and id
  expected_picture.source = "![x](attachment:x.png)\nmore";
  EXPECT_EQ(result.cells[1], expected_picture);

  EXPECT_EQ(result.cells[2], text.cells[2]);  // taken as it is; the unmatched notebook cell is dropped
}

TEST(Combine, NotebookMetadataMergesAndTidiesTheOwnSection) {
  struct Case {
    const char* name;
    const char* text_metadata;
    const char* notebook_metadata;
    // An empty value means that no format is passed at all (a null pointer), so the combination
    // has to rely on the extension recorded in the text's metadata.
    std::optional<std::string> fmt_extension;
    const char* expected;
  };
  const Case cases[] = {
      {"text values of passing keys win, notebook-only keys stay",
       R"({"kernelspec": {"name": "k2"}, "nbweaver": {"text_representation": {"extension": ".py"}}})",
       R"({"kernelspec": {"name": "k1"}, "widgets": {"state": 1}})", std::nullopt,
       R"({"kernelspec": {"name": "k2"}, "nbweaver": {"text_representation": {"extension": ".py"}},
           "widgets": {"state": 1}})"},
      {"a text filter of -all keeps the notebook's metadata exactly",
       R"({"added": 1, "nbweaver": {"notebook_metadata_filter": "-all"}})", R"({"kernelspec": {"name": "k1"}})",
       std::nullopt, R"({"kernelspec": {"name": "k1"}})"},
      {"paired formats drop the text representation",
       R"({"nbweaver": {"formats": "ipynb,py", "text_representation": {"extension": ".py"}}})", "{}", std::nullopt,
       R"({"nbweaver": {"formats": "ipynb,py"}})"},
      {"a Markdown text drops it, and an emptied section goes",
       R"({"nbweaver": {"text_representation": {"extension": ".md"}}})", "{}", std::nullopt, "{}"},
      {"the given format's extension wins over the recorded one",
       R"({"nbweaver": {"text_representation": {"extension": ".py"}}})", "{}", ".Rmd", "{}"},
  };
  for (const auto& c : cases) {
    Notebook text, nb;
    text.metadata = J(c.text_metadata);
    nb.metadata = J(c.notebook_metadata);
    FormatSpec fmt;
    if (c.fmt_extension) fmt["extension"] = *c.fmt_extension;
    // Only the metadata of the result is compared; both notebooks are left without cells, so no
    // cell can influence the outcome.
    EXPECT_EQ(combine_text_with_notebook(text, nb, c.fmt_extension ? &fmt : nullptr).metadata, J(c.expected)) << c.name;
  }
}

TEST(Combine, CellFilterFollowsTheTextFormat) {
  struct Case {
    const char* name;
    const char* fmt_name;        // given format name (nullptr: none given)
    const char* representation;  // the text's own text_representation
    const char* cell_filter;     // cell_metadata_filter in the text's nbweaver section
    CellType type;
    // True when the result should have the text's "new" tag, false when it should keep the
    // notebook's "old" one.
    bool text_metadata_wins;
  };
  const Case cases[] = {
      {"percent merges", "percent", "{}", nullptr, CellType::Code, true},
      {"sphinx keeps the notebook's", "sphinx", "{}", nullptr, CellType::Code, false},
      {"marimo keeps the notebook's", "marimo", "{}", nullptr, CellType::Markdown, false},
      {"nomarker keeps the notebook's", "nomarker", "{}", nullptr, CellType::Code, false},
      {"spin merges code cells", "spin", "{}", nullptr, CellType::Code, true},
      {"spin keeps markdown cells'", "spin", "{}", nullptr, CellType::Markdown, false},
      {"recorded name counts when none is given", nullptr, R"({"format_name": "sphinx"})", nullptr, CellType::Code,
       false},
      {"the given name wins over the recorded one", "percent", R"({"format_name": "sphinx"})", nullptr, CellType::Code,
       true},
      {"markdown version 1.0 keeps the notebook's", nullptr, R"({"extension": ".md", "format_version": "1.0"})",
       nullptr, CellType::Markdown, false},
      {"later markdown versions merge", nullptr, R"({"extension": ".md", "format_version": "1.3"})", nullptr,
       CellType::Markdown, true},
      {"the text's own -all cell filter", "percent", "{}", "-all", CellType::Code, false},
      {"a cell filter hiding tags", "percent", "{}", "-tags", CellType::Code, false},
  };
  for (const auto& c : cases) {
    Notebook text, nb;
    text.metadata["nbweaver"]["text_representation"] = J(c.representation);
    if (c.cell_filter) text.metadata["nbweaver"]["cell_metadata_filter"] = c.cell_filter;
    // Both cells have the same type and source, so they pair in every row and the metadata rule is
    // the only thing that varies.
    text.cells = {cell(c.type, "same", J(R"({"tags": ["new"]})"))};
    nb.cells = {cell(c.type, "same", J(R"({"tags": ["old"], "collapsed": true})"))};
    FormatSpec fmt;
    if (c.fmt_name) fmt["format_name"] = c.fmt_name;
    const Notebook result = combine_text_with_notebook(text, nb, c.fmt_name ? &fmt : nullptr);
    // "collapsed" exists only on the notebook side and is expected in both outcomes: even when the
    // text wins, its metadata is merged in and does not replace the whole object.
    const Json expected = c.text_metadata_wins ? J(R"({"tags": ["new"], "collapsed": true})")
                                               : J(R"({"tags": ["old"], "collapsed": true})");
    ASSERT_EQ(result.cells.size(), 1u);
    EXPECT_EQ(result.cells[0].metadata, expected) << c.name;
  }
}

}  // namespace
}  // namespace nbw
