/*
 * These tests build small version 3 notebooks in memory, upgrade them and compare the result, or
 * the error text, with literal values. Most call `upgrade_nbformat3` directly, through a helper
 * that wraps cells in one worksheet. The last test starts from text and goes through `read_ipynb`,
 * so it also covers how the reader decides to upgrade and how it reads the upgraded document
 * again.
 */
#include "model/nbformat3.h"

#include <gtest/gtest.h>

#include "model/notebook.h"

namespace nbw {
namespace {

// `cells` must be the whole array, not a single cell. The metadata holds `name` and `signature`,
// which the upgrade removes, next to a `kernelspec` that has to survive it.
Json v3_with_cells(const Json& cells) {
  return {{"metadata", {{"name", "n"}, {"signature", "s"}, {"kernelspec", {{"language", "python"}}}}},
          {"nbformat", 3},
          {"nbformat_minor", 0},
          {"worksheets", Json::array({{{"cells", cells}, {"metadata", Json::object()}}})}};
}

Json upgraded_cell(const Json& cell) {
  // The single cell ends up at index 0 of the flattened `cells`.
  Result<Json, std::string> upgraded = upgrade_nbformat3(v3_with_cells(Json::array({cell})));
  EXPECT_TRUE(upgraded.ok()) << (upgraded.ok() ? "" : upgraded.error());
  // A failed upgrade yields null, so the caller's comparisons run on and fail as well.
  return upgraded.ok() ? (*upgraded)["cells"][0] : Json();
}

TEST(Nbformat3, HeadingsBecomeOneLineMarkdownHeadings) {
  struct Case {
    Json cell;
    std::string source;
  };
  // Pieces of a source are joined first, then split at line breaks: `a\nb\r\nc\rd\n` has `\r\n` as
  // one break and nothing after the last, giving `a b c d`. An empty line still adds its space,
  // hence two spaces between `a` and `b` in the fourth case. Its literal is cut in pieces because
  // `c` and `d` are hex digits and would extend the escape before them. A missing level counts as
  // 1, and a huge one is clamped to 100.
  const Case cases[] = {
      {{{"cell_type", "heading"}, {"level", 2}, {"source", "Title"}}, "## Title"},
      {{{"cell_type", "heading"}, {"source", "No level"}}, "# No level"},
      {{{"cell_type", "heading"}, {"level", 1}, {"source", {"a\n", "b\r\n", "c\rd\n"}}}, "# a b c d"},
      {{{"cell_type", "heading"},
        {"level", 1},
        {"source",
         "a\n\nb\xe2\x80\xa8"
         "c\x0b"
         "d"}},
       "# a  b c d"},
      {{{"cell_type", "heading"}, {"level", 1}, {"source", ""}}, "# "},
      {{{"cell_type", "heading"}, {"level", 1000000000}, {"source", "deep"}}, std::string(100, '#') + " deep"},
  };
  for (const Case& c : cases) {
    Json cell = upgraded_cell(c.cell);
    EXPECT_EQ(cell["cell_type"], "markdown") << c.cell;
    EXPECT_EQ(cell["source"], c.source) << c.cell;
    EXPECT_FALSE(cell.contains("level")) << c.cell;
    // The input cells have no metadata; the upgrade adds the empty object.
    EXPECT_EQ(cell["metadata"], Json::object()) << c.cell;
  }
}

TEST(Nbformat3, CodeCellsAndTheirOutputsTakeTheirVersion4Names) {
  Json cell =
      upgraded_cell({{"cell_type", "code"},
                     {"collapsed", true},
                     {"input", {"x = 1\n", "x"}},
                     {"language", "python"},
                     {"metadata", {{"tags", {"t"}}}},
                     {"prompt_number", 7},
                     {"outputs",
                      {{{"output_type", "stream"}, {"text", "a"}},
                       {{"output_type", "stream"}, {"stream", "stderr"}, {"text", "b"}},
                       {{"output_type", "pyout"}, {"prompt_number", 7}, {"text", "1"}, {"metadata", Json::object()}},
                       {{"output_type", "display_data"},
                        {"png", "AAA="},
                        {"json", "{\"k\": [1]}"},
                        {"javascript", "x"},
                        {"metadata", {{"png", {{"width", 5}}}}}},
                       {{"output_type", "display_data"}, {"json", "not json"}},
                       {{"output_type", "pyerr"}, {"ename", "E"}, {"evalue", "v"}, {"traceback", Json::array()}}}}});
  // Comparing the whole cell also catches version 3 keys left behind, such as `language` or
  // `input`. The first stream names no target and becomes `stdout`. The `json` text is parsed into
  // an object, while `not json` stays a string. Short keys are renamed in the output metadata too,
  // so `png` there becomes `image/png`.
  const Json expected = {
      {"cell_type", "code"},
      {"source", {"x = 1\n", "x"}},
      {"metadata", {{"collapsed", true}, {"tags", {"t"}}}},
      {"execution_count", 7},
      {"outputs",
       {{{"output_type", "stream"}, {"name", "stdout"}, {"text", "a"}},
        {{"output_type", "stream"}, {"name", "stderr"}, {"text", "b"}},
        {{"output_type", "execute_result"},
         {"execution_count", 7},
         {"data", {{"text/plain", "1"}}},
         {"metadata", Json::object()}},
        {{"output_type", "display_data"},
         {"data", {{"image/png", "AAA="}, {"application/json", {{"k", {1}}}}, {"application/javascript", "x"}}},
         {"metadata", {{"image/png", {{"width", 5}}}}}},
        {{"output_type", "display_data"}, {"data", {{"application/json", "not json"}}}, {"metadata", Json::object()}},
        {{"output_type", "error"}, {"ename", "E"}, {"evalue", "v"}, {"traceback", Json::array()}}}},
  };
  EXPECT_EQ(cell, expected);

  // Absent `input`, `prompt_number` and `outputs` get defaults. The source matters most, since the
  // notebook reader rejects a cell without one.
  Json bare = upgraded_cell({{"cell_type", "code"}, {"metadata", Json::object()}});
  EXPECT_EQ(bare["source"], "");
  EXPECT_TRUE(bare["execution_count"].is_null());
  EXPECT_EQ(bare["outputs"], Json::array());
}

TEST(Nbformat3, WorksheetsAreFlattenedAndTheNotebookBecomesVersion4) {
  Json doc = v3_with_cells(Json::array({{{"cell_type", "markdown"}, {"source", "a"}}}));
  // The second worksheet has only `cells`, the one member the upgrade needs there. Its cell must
  // follow those of the first sheet.
  doc["worksheets"].push_back({{"cells", {{{"cell_type", "raw"}, {"source", "b"}}}}});
  doc["orig_nbformat"] = 2;
  Result<Json, std::string> upgraded = upgrade_nbformat3(doc);
  ASSERT_TRUE(upgraded.ok()) << upgraded.error();
  EXPECT_EQ((*upgraded)["nbformat"], 4);
  EXPECT_EQ((*upgraded)["nbformat_minor"], 5);
  EXPECT_EQ((*upgraded)["metadata"], Json({{"kernelspec", {{"language", "python"}}}}));
  EXPECT_FALSE(upgraded->contains("worksheets"));
  EXPECT_FALSE(upgraded->contains("orig_nbformat"));
  ASSERT_EQ((*upgraded)["cells"].size(), 2u);
  EXPECT_EQ((*upgraded)["cells"][1]["cell_type"], "raw");
}

TEST(Nbformat3, AStructureThatIsNoNotebookIsAnError) {
  struct Case {
    Json doc;
    std::string error;
  };
  Json missing = v3_with_cells(Json::array());
  missing.erase("worksheets");
  Json sheet_as_text = v3_with_cells(Json::array());
  sheet_as_text["worksheets"] = {"x"};
  // Places count from 0 and are built from the outside in, worksheet, then cell, then output. The
  // upgrade stops at the first fault.
  const Case cases[] = {
      {missing, "missing field `worksheets`"},
      {sheet_as_text, "worksheet 0 is not an object"},
      {v3_with_cells(Json::array({1})), "worksheet 0, cell 0 is not an object"},
      {v3_with_cells({{{"cell_type", "code"}, {"outputs", "x"}}}), "worksheet 0, cell 0: `outputs` is not an array"},
      {v3_with_cells({{{"cell_type", "code"}, {"outputs", {1}}}}), "worksheet 0, cell 0, output 0 is not an object"},
  };
  for (const Case& c : cases) {
    Result<Json, std::string> upgraded = upgrade_nbformat3(c.doc);
    ASSERT_FALSE(upgraded.ok()) << c.error;
    EXPECT_EQ(upgraded.error(), c.error);
  }
}

TEST(Nbformat3, ReadingAnIpynbUpgradesOnlyVersion3Documents) {
  Result<Notebook, NotebookError> nb = read_ipynb(
      v3_with_cells({{{"cell_type", "heading"}, {"source", "T"}},
                     {{"cell_type", "code"}, {"input", "1"}, {"prompt_number", 1}, {"outputs", Json::array()}}})
          .dump());
  ASSERT_TRUE(nb.ok()) << nb.error().display();
  EXPECT_EQ(nb->nbformat, 4u);
  // Minor version 5 comes from the upgrade, not from the 0 in the input.
  EXPECT_EQ(nb->nbformat_minor, 5u);
  ASSERT_EQ(nb->cells.size(), 2u);
  EXPECT_EQ(nb->cells[0].source, "# T");
  EXPECT_EQ(nb->cells[1].execution_count, Json(1));

  Result<Notebook, NotebookError> bad =
      read_ipynb(R"({"metadata": {}, "nbformat": 3, "nbformat_minor": 0, "worksheets": 1})");
  // The reader ignores `worksheets` itself, so the wrong type only surfaces in the upgrade, whose
  // message is appended to the reader's prefix.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "JSON error: cannot upgrade this nbformat 3 notebook: `worksheets` is not an array");

  // A version 3 number on a document laid out as version 4 is read as it is.
  Result<Notebook, NotebookError> v4_layout = read_ipynb(
      R"({"cells": [{"cell_type": "raw", "source": "r", "metadata": {}}], "metadata": {}, "nbformat": 3, "nbformat_minor": 0})");
  // A top-level `cells` keeps the reader from asking for an upgrade, which would fail here for
  // lack of `worksheets`.
  ASSERT_TRUE(v4_layout.ok()) << v4_layout.error().display();
  EXPECT_EQ(v4_layout->nbformat, 3u);
  EXPECT_EQ(v4_layout->cells.size(), 1u);
}

}  // namespace
}  // namespace nbw
