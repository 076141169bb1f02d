/*
 * Pins the exact messages the notebook comparison returns and which differences it forgives for
 * which text format. Small builders turn literals into cells, notebooks and format specs. Tables
 * of cases pair a reference with a candidate and two expected answers, and one checker runs each
 * row both ways, as a full summary and stopping at the first difference. Two further tests call
 * the functions directly, for the metadata filter and for integers set from C++ values. Messages
 * are compared whole, so a change in punctuation, diff layout or key order fails here.
 */
#include "convert/compare.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nbw {
namespace {

Json J(const char* text) { return Json::parse(text); }

Cell cell(CellType type, std::string source, const char* metadata = "{}") {
  Cell c = new_cell(type, std::move(source));
  // Replaces whatever metadata the new cell came with, so a case compares just the keys it spells
  // out.
  c.metadata = J(metadata);
  return c;
}
Cell code(std::string source, const char* metadata = "{}") { return cell(CellType::Code, std::move(source), metadata); }
Cell md(std::string source, const char* metadata = "{}") {
  return cell(CellType::Markdown, std::move(source), metadata);
}

Notebook notebook(std::vector<Cell> cells, const char* metadata = "{}") {
  Notebook nb;
  nb.cells = std::move(cells);
  nb.metadata = J(metadata);
  return nb;
}

// Builds the format the comparison is told about. Both pointers must be non-null, since their
// first character is read.
FormatSpec spec(const char* extension, const char* format_name) {
  FormatSpec f;
  // An empty argument leaves its key out of the spec altogether instead of storing a blank value.
  if (*extension) f["extension"] = extension;
  if (*format_name) f["format_name"] = format_name;
  return f;
}

// Typed as the comparison's return type, so the same constant can fill a case's expected fields
// and stand in EXPECT_EQ.
constexpr std::optional<std::string> agree = std::nullopt;

// One row of a table, filled by position. The reference comes before the candidate, the reverse of
// the argument order of `compare_notebook_pair`; swapping them in a row would turn missing cells
// into additional ones and flip the signs in the diffs.
struct Case {
  const char* name;
  Notebook reference;
  Notebook candidate;
  FormatSpec fmt;
  bool allow;
  // In each row this and `first` are both empty or both set, because stopping early changes the
  // message and not the verdict.
  std::optional<std::string> summary;  // without stop
  std::optional<std::string> first;    // with stop
};

// Runs the comparison twice, since the two modes word the same difference differently. Both checks
// are EXPECT, so a wrong summary does not hide a wrong first message. A row with `{}` for its
// format passes a pointer to an empty spec, not null.
void check(const Case& c) {
  EXPECT_EQ(compare_notebook_pair(c.candidate, c.reference, &c.fmt, c.allow, false), c.summary) << c.name;
  EXPECT_EQ(compare_notebook_pair(c.candidate, c.reference, &c.fmt, c.allow, true), c.first) << c.name << " (stop)";
}

TEST(Compare, CellsAndTolerances) {
  // Shared reference for the rows where cells are missing or added. The second number in "(1/3)"
  // is the reference's cell count, so with two extra cells the summary reads "Cells 4,5 differ
  // (2/3)", and the first number can exceed the second, as in "(2/1)".
  const Notebook three = notebook({code("x"), md("y"), code("z")});
  // Used in two rows that differ in `allow` alone: the loss of these keys passes in one and is
  // reported in the other. The expected diff repeats this object in compact form, so the two must
  // change together.
  const char* timed = R"({"ExecuteTime": {"end": "t"}, "collapsed": true})";
  // Content diffs come in two shapes. When non-blank lines differ, the diff starts with the "---
  // expected" and "+++ actual" lines. When only blank lines differ, the line test passes and the
  // whole sources are compared, giving a diff without them: "a\n\nb" against "a\nb" yields " a",
  // "-", "+b", "-b". One extra final line feed is forgiven when allowed, but "a\n \n" against "a"
  // is not.
  const Case cases[] = {
      {"equal notebooks", three, three, {}, false, agree, agree},
      {"sphinx candidate with its leading matplotlib cell", notebook({code("x")}),
       notebook({code("%matplotlib inline"), code("x")}), spec(".py", "sphinx"), false, agree, agree},
      {"the matplotlib cell counts in other formats", notebook({code("x")}),
       notebook({code("%matplotlib inline"), code("x")}), spec(".py", "percent"), false, "Cells 1,2 differ (2/1)",
       "Cell content differ on code cell #1: --- expected\n+++ actual\n-x\n+%matplotlib inline"},
      {"layout keys lost, allowed", notebook({code("x", timed)}), notebook({code("x")}), {}, true, agree, agree},
      {"layout keys lost, not allowed: keys named, no cell recorded",
       notebook({code("x", timed)}),
       notebook({code("x")}),
       {},
       false,
       "Cell metadata 'ExecuteTime', 'collapsed' differ",
       "Metadata differ on code cell #1: --- expected\n+++ actual\n"
       "-{\"ExecuteTime\":{\"end\":\"t\"},\"collapsed\":true}\n+{}\nCell content:\nx"},
      {"an empty tag list lost, allowed",
       notebook({code("x", R"({"tags": []})")}),
       notebook({code("x")}),
       {},
       true,
       agree,
       agree},
      {"an empty tag list lost, not allowed",
       notebook({code("x", R"({"tags": []})")}),
       notebook({code("x")}),
       {},
       false,
       "Cell metadata 'tags' differ",
       "Metadata differ on code cell #1: --- expected\n+++ actual\n-{\"tags\":[]}\n+{}\nCell content:\nx"},
      {"spin may lose markdown metadata", notebook({md("y", R"({"tags": ["a"]})")}), notebook({md("y")}),
       spec(".R", "spin"), true, agree, agree},
      {"sphinx may give a raw cell back as markdown", notebook({cell(CellType::Raw, "<b>r</b>")}),
       notebook({md("<b>r</b>")}), spec(".py", "sphinx"), true, agree, agree},
      {"sphinx raw as markdown, not allowed", notebook({cell(CellType::Raw, "r")}), notebook({md("r")}),
       spec(".py", "sphinx"), false, "Cells 1 differ (1/1)",
       "When comparing cell #1: expecting a raw cell, but got a markdown cell.\nExpected content:\nr\n"
       "Actual content:\nr"},
      {"other formats keep raw cells", notebook({cell(CellType::Raw, "r")}), notebook({md("r")}),
       spec(".py", "percent"), true, "Cells 1 differ (1/1)",
       "When comparing cell #1: expecting a raw cell, but got a markdown cell.\nExpected content:\nr\n"
       "Actual content:\nr"},
      {"the end marker a light text records, allowed", notebook({code("x\n# -")}),
       notebook({code("x\n# -", R"({"endofcell": "--"})")}), spec(".py", "light"), true, agree, agree},
      {"the end marker a light text records, not allowed", notebook({code("x\n# -")}),
       notebook({code("x\n# -", R"({"endofcell": "--"})")}), spec(".py", "light"), false,
       "Cell metadata 'endofcell' differ",
       "Metadata differ on code cell #1: --- expected\n+++ actual\n-{}\n+{\"endofcell\":\"--\"}\nCell content:\nx\n# "
       "-"},
      {"spin keeps code metadata", notebook({code("y", R"({"tags": ["a"]})")}), notebook({code("y")}),
       spec(".R", "spin"), true, "Cell metadata 'tags' differ",
       "Metadata differ on code cell #1: --- expected\n+++ actual\n-{\"tags\":[\"a\"]}\n+{}\nCell content:\ny"},
      {"keys: candidate-only, reference-only, then changed; each once, in order of discovery",
       notebook({code("x", R"({"b": 1, "z": 1})"), code("y", R"({"0": 1, "a": 2})")}),
       notebook({code("x", R"({"a": 1, "z": 2})"), code("y", R"({"z": 0})")}),
       {},
       false,
       "Cell metadata 'a', 'b', 'z', '0' differ",
       "Metadata differ on code cell #1: --- expected\n+++ actual\n-{\"b\":1,\"z\":1}\n+{\"a\":1,\"z\":2}\n"
       "Cell content:\nx"},
      {"an integer never equals a float",
       notebook({code("x", R"({"n": 1})")}),
       notebook({code("x", R"({"n": 1.0})")}),
       {},
       false,
       "Cell metadata 'n' differ",
       "Metadata differ on code cell #1: --- expected\n+++ actual\n-{\"n\":1}\n+{\"n\":1.0}\nCell content:\nx"},
      {"blank lines pass the line test but not the source test",
       notebook({code("a\n\nb")}),
       notebook({code("a\nb")}),
       {},
       true,
       "Cells 1 differ (1/1)",
       "Cell content differ on code cell #1:  a\n-\n+b\n-b"},
      {"a final blank line, allowed", notebook({code("a")}), notebook({code("a\n")}), {}, true, agree, agree},
      {"a final blank line, not allowed",
       notebook({code("a")}),
       notebook({code("a\n")}),
       {},
       false,
       "Cells 1 differ (1/1)",
       "Cell content differ on code cell #1:  a\n+"},
      {"two final blank lines are too many",
       notebook({code("a\n \n")}),
       notebook({code("a")}),
       {},
       true,
       "Cells 1 differ (1/1)",
       "Cell content differ on code cell #1:  a\n- \n-"},
      {"changed line",
       notebook({code("a\nb")}),
       notebook({code("a\nc")}),
       {},
       false,
       "Cells 1 differ (1/1)",
       "Cell content differ on code cell #1: --- expected\n+++ actual\n a\n-b\n+c"},
      {"type differs: the first message, nothing after it",
       notebook({code("x", R"({"a": 1})")}),
       notebook({md("x")}),
       {},
       false,
       "Cells 1 differ (1/1) | Cell metadata 'a' differ",
       "When comparing cell #1: expecting a code cell, but got a markdown cell.\nExpected content:\nx\n"
       "Actual content:\nx"},
      {"missing last cell",
       three,
       notebook({code("x"), md("y")}),
       {},
       false,
       "Cells 3 differ (1/3)",
       "No cell corresponding to code cell #3:\nz"},
      {"two additional cells",
       three,
       notebook({code("x"), md("y"), code("z"), md("extra"), code("more")}),
       {},
       false,
       "Cells 4,5 differ (2/3)",
       "Additional markdown cell: extra"},
  };
  // Metadata keys are gathered over all cells, each listed once. In the row on order of discovery,
  // cell 1 gives 'a' (candidate only), 'b' (reference only) and 'z' (changed); cell 2 meets 'z',
  // '0' and 'a' but adds just '0', hence 'a', 'b', 'z', '0'.
  for (const auto& c : cases) check(c);
}

TEST(Compare, NotebookMetadata) {
  const char* with_kernel = R"({"kernelspec": {"name": "python3"}})";
  // Rows without cells leave notebook metadata as the only possible difference. In the last row
  // cell 1 differs in metadata alone, so it is named by its key and not counted, giving "Cells 2
  // differ (1/2)". Stopping early reports that cell's metadata, before the changed source of cell
  // 2 and the lost kernelspec are reached.
  const Case cases[] = {
      {"qmd may lose kernelspec when allowed", notebook({}, with_kernel), notebook({}), spec(".qmd", "quarto"), true,
       agree, agree},
      {"but not otherwise", notebook({}, with_kernel), notebook({}), spec(".qmd", "quarto"), false,
       "Notebook metadata differ",
       "Notebook metadata differ: --- expected\n+++ actual\n-{\"kernelspec\":{\"name\":\"python3\"}}\n+{}"},
      {"marimo does not compare notebook metadata", notebook({}, with_kernel), notebook({}), spec(".py", "marimo"),
       false, agree, agree},
      {"the nbweaver section never counts",
       notebook({}, R"({"nbweaver": {"formats": "ipynb,py"}})"),
       notebook({}),
       {},
       false,
       agree,
       agree},
      {"all three summary parts",
       notebook({code("x", R"({"a": 1})"), code("y")}, with_kernel),
       notebook({code("x"), code("z")}),
       {},
       false,
       "Cells 2 differ (1/2) | Cell metadata 'a' differ | Notebook metadata differ",
       "Metadata differ on code cell #1: --- expected\n+++ actual\n-{\"a\":1}\n+{}\nCell content:\nx"},
  };
  for (const auto& c : cases) check(c);
}

TEST(Compare, ComparableMetadataUsesTheNotebooksOwnFilter) {
  // The notebook's own filter removes `widgets`; `tags` is not named there, yet it must go as
  // well.
  const Notebook nb = notebook({}, R"({"kernelspec": {}, "language_info": {}, "widgets": {}, "tags": [],
              "nbweaver": {"notebook_metadata_filter": "-widgets"}})");
  EXPECT_EQ(comparable_notebook_metadata(nb, false), J(R"({"kernelspec": {}, "language_info": {}})"));
  // Same notebook with only the flag changed, so the missing `kernelspec` is due to the flag and
  // not to a filter.
  EXPECT_EQ(comparable_notebook_metadata(nb, true), J(R"({"language_info": {}})"));
}

TEST(Compare, IntegersCompareByValueWhateverTheirSignedness) {
  Notebook parsed = notebook({code("x", R"({"n": 1, "m": -1})")});  // 1 is read as unsigned
  Notebook built = notebook({code("x")});
  // Stored from a signed type, while the parsed notebook holds the same number as unsigned; the
  // values must still count as equal.
  built.cells[0].metadata["n"] = int64_t{1};
  built.cells[0].metadata["m"] = int64_t{-1};
  // Also covers a null format, which the table rows do not pass.
  EXPECT_EQ(compare_notebook_pair(built, parsed, nullptr, false, true), agree);
  built.cells[0].metadata["m"] = uint64_t{18446744073709551615u};  // must not wrap around to -1
  // `n` still matches, so `m` is the one key named: 18446744073709551615 is 2^64 - 1, whose bits
  // read as a signed 64-bit number are the -1 on the other side.
  EXPECT_EQ(compare_notebook_pair(built, parsed, nullptr, false, false), "Cell metadata 'm' differ");
}

}  // namespace
}  // namespace nbw
