// Real notebooks through `--to ipynb`: the same notebook comes out (apart from the deliberate
// repairs and the layout), and python3-nbformat finds it valid.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "e2e_support.h"
#include "model/json.h"
#include "model/json_io.h"
#include "model/json_scan.h"

namespace nbw::e2e {
namespace {

namespace fs = std::filesystem;

using Corpus = E2eTest;

// Cell ids belong to the notebook format from 4.5 on: 4.4 gives false, 4.5 and 5.0 give true. Both
// version fields must be present.
bool wants_cell_ids(const Json& nb) {
  return nb["nbformat"].get<int>() > 4 || (nb["nbformat"] == 4 && nb["nbformat_minor"].get<int>() >= 5);
}

std::string joined_source(const Json& source) {
  if (source.is_string()) return source.get<std::string>();
  if (source.is_null()) return {};
  if (!source.is_array()) return source.dump();
  std::string text;
  // The pieces are joined without a separator because each line brings its own line feed: ["a\n",
  // "b"] gives "a\nb". A piece that is not a string goes in as its JSON text.
  for (const Json& piece : source) text += piece.is_string() ? piece.get<std::string>() : piece.dump();
  return text;
}

// The notebook as the tool is meant to write it back: only the model's fields, sources joined,
// code cells always with execution_count and outputs, attachments kept.
Json expected_from(const Json& input) {
  // The result is built up from nothing instead of being copied from the input, so a field not
  // named here is expected to be dropped.
  Json nb = {{"nbformat", input["nbformat"]},
             {"nbformat_minor", input["nbformat_minor"]},
             {"metadata", input["metadata"]},
             {"cells", Json::array()}};
  for (const Json& cell : input["cells"]) {
    Json out = {{"cell_type", cell["cell_type"]},
                {"source", joined_source(cell["source"])},
                {"metadata", cell.value("metadata", Json::object())}};
    // A null counts as absent, so a null id or null attachments disappear. A null execution_count
    // is dropped too, and for code cells it is put back just below.
    for (const char* key : {"execution_count", "outputs", "id", "attachments"}) {
      if (cell.contains(key) && !cell[key].is_null()) out[key] = cell[key];
    }
    if (cell["cell_type"] == "code") {
      if (!out.contains("execution_count")) out["execution_count"] = nullptr;
      if (!out.contains("outputs")) out["outputs"] = Json::array();
    }
    nb["cells"].push_back(out);
  }
  return nb;
}

// Fresh ids are the tool's to choose: check they are valid and unique, then take them over.
void adopt_new_ids(Json& expected, const Json& written, const std::string& name) {
  // Below 4.5 the expected notebook is left alone, so an id added by the tool shows up as a
  // difference in the caller's comparison.
  if (!wants_cell_ids(expected)) return;
  std::set<std::string> seen;
  // Stops at the shorter list. A differing number of cells is left for the caller's comparison to
  // report.
  for (size_t i = 0; i < written["cells"].size() && i < expected["cells"].size(); ++i) {
    const Json& id = written["cells"][i]["id"];
    // ASSERT returns from this helper only, which is why it has to be a void function; the caller
    // still goes on to compare.
    ASSERT_TRUE(id.is_string()) << name << " cell " << i << " has no id";
    std::string text = id.get<std::string>();
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    EXPECT_TRUE(!text.empty() && text.size() <= 64 &&
                std::all_of(text.begin(), text.end(),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }))
        << name << " cell " << i << " id " << text;
    EXPECT_TRUE(seen.insert(text).second) << name << " duplicate id " << text;
    // Only a missing id is taken over. An id from the input stays as expected, so the comparison
    // fails if the tool changed it.
    if (!expected["cells"][i].contains("id")) expected["cells"][i]["id"] = id;
  }
}

std::string first_differences(const Json& expected, const Json& written) {
  Json patch = Json::diff(expected, written);
  std::string report;
  // At most five patch operations, cut to 300 characters each, keep a failure readable when a cell
  // holds large outputs. Equal notebooks give an empty string.
  for (size_t i = 0; i < patch.size() && i < 5; ++i) report += patch[i].dump().substr(0, 300) + "\n";
  return report;
}

TEST_F(Corpus, EveryNotebookRoundTripsThroughIpynb) {
  std::vector<fs::path> files = corpus_notebooks();
  // Without a lower bound, a missing or empty corpus would pass by looping over nothing.
  ASSERT_GE(files.size(), 17u);
  std::vector<std::string> written;
  for (const fs::path& file : files) {
    const std::string name = file.filename();
    CommandResult r = nbweaver({"-q", "--to", "ipynb", "-o", "out/" + name, file.string()});
    ASSERT_EQ(r.exit_status, 0) << name << ": " << r.err;
    const std::string text = read("out/" + name);
    // The parsed comparison below does not see key order or indentation, so the layout is pinned
    // on the raw text.
    EXPECT_THAT(text, testing::StartsWith("{\n  \"nbformat\": 4,\n  \"nbformat_minor\": ")) << name;
    EXPECT_THAT(text, testing::EndsWith("\n}")) << name;

    // The reader keeps integers beyond 64 bits exactly, so they are compared exactly.
    Json output = parse_json(text).value();
    Json expected = expected_from(parse_json(read_file_or_fail(file.string())).value());
    // Must come before the comparison, which would otherwise report each fresh id as a difference.
    adopt_new_ids(expected, output, name);
    EXPECT_EQ(output, expected) << name << " differs:\n" << first_differences(expected, output);
    written.push_back(path("out/" + name));
  }
  EXPECT_EQ(nbformat_validation_errors(written), "");
}

TEST_F(Corpus, RepairsGiveValidNotebooksAndTheSameBytesEveryRun) {
  // Cells without ids in a 4.5 notebook, a code cell without execution_count and outputs, and an
  // explicit null count: all must come out valid, and identically on every run.
  write("in.ipynb", R"json({
 "cells": [
  {"cell_type": "markdown", "metadata": {}, "source": "# Title"},
  {"cell_type": "code", "metadata": {}, "source": "x = 1"},
  {"cell_type": "code", "execution_count": null, "metadata": {}, "outputs": [], "source": "x"},
  {"cell_type": "markdown", "metadata": {}, "source": "![p](attachment:p.png)",
   "attachments": {"p.png": {"image/png": "iVBORw0KGgo="}}}
 ],
 "metadata": {}, "nbformat": 4, "nbformat_minor": 5
})json");
  ASSERT_EQ(nbweaver({"-q", "-o", "one.ipynb", "in.ipynb"}).exit_status, 0);
  ASSERT_EQ(nbweaver({"-q", "-o", "two.ipynb", "in.ipynb"}).exit_status, 0);
  // Three of the four cells below get along without some code field and none has an id, so equal
  // bytes mean the ids do not vary between runs.
  EXPECT_EQ(read("one.ipynb"), read("two.ipynb"));
  Json nb = Json::parse(read("one.ipynb"));
  // Cell 1 lacked both fields and cell 2 had them spelled out; they must end up alike.
  for (int i : {1, 2}) {
    EXPECT_TRUE(nb["cells"][i]["execution_count"].is_null());
    EXPECT_EQ(nb["cells"][i]["outputs"], Json::array());
  }
  EXPECT_EQ(nb["cells"][3]["attachments"]["p.png"]["image/png"], "iVBORw0KGgo=");
  Json expected = expected_from(Json::parse(read("in.ipynb")));
  adopt_new_ids(expected, nb, "in.ipynb");
  EXPECT_EQ(nb, expected) << first_differences(expected, nb);
  EXPECT_EQ(nbformat_validation_errors({path("one.ipynb")}), "");
}

// The outputs of each cell exactly as they stand in an ipynb text.
class OutputTexts final : public JsonObserver {
 public:
  // The path to a cell's outputs has three steps: "cells", the index of the cell, "outputs".
  size_t watch_depth() const override { return 3; }
  bool rejects_duplicates(std::span<const JsonPathStep>) const override { return false; }
  std::optional<std::string> on_value(std::span<const JsonPathStep>, Json&) override { return std::nullopt; }
  bool keeps_text(std::span<const JsonPathStep> path) const override {
    // The size is tested first so that the indexing stays in range. The middle step, the cell's
    // index, is left open so that any cell matches.
    return path.size() == 3 && path[0].key == "cells" && path[2].key == "outputs";
  }
  std::optional<std::string> on_text(std::span<const JsonPathStep>, std::string_view text) override {
    // Stores a copy, so the text does not depend on how long the parser's view stays valid.
    texts.emplace_back(text);
    return std::nullopt;
  }
  std::vector<std::string> texts;
};

std::vector<std::string> output_texts(const std::string& ipynb) {
  OutputTexts reader;
  EXPECT_TRUE(parse_json_fast(ipynb, &reader).has_value());
  return reader.texts;
}

TEST_F(Corpus, OutputsKeepTheirBytesThroughTextAndUpdateInEitherLayout) {
  // Counts the outputs compared, so that the test cannot pass on a corpus that has almost none.
  size_t compared = 0;
  for (const fs::path& file : corpus_notebooks()) {
    for (std::string layout : {"nbweaver", "jupyter"}) {
      const std::string name = file.filename().string() + " in the " + layout + " layout";
      // A fresh folder each round matters because --update merges with the notebook it finds
      // there.
      fs::remove_all(path("rt"));
      fs::create_directories(path("rt"));
      CommandResult r = nbweaver(
          {"-q", "--to", "ipynb", "--opt", "ipynb_layout=" + layout, "-o", path("rt/nb.ipynb"), file.string()});
      ASSERT_EQ(r.exit_status, 0) << name << ": " << r.err;
      // Must be read now: the update below writes to this same file.
      const std::string before = read("rt/nb.ipynb");
      r = nbweaver({"-q", "--to", "md", path("rt/nb.ipynb")});
      ASSERT_EQ(r.exit_status, 0) << name << ": " << r.err;
      r = nbweaver({"-q", "--to", "ipynb", "--update", path("rt/nb.md")});
      ASSERT_EQ(r.exit_status, 0) << name << ": " << r.err;
      const std::string after = read("rt/nb.ipynb");
      std::vector<std::string> outputs = output_texts(before);
      compared += outputs.size();
      // Raw text is compared, so a change in spacing or in how a number is written counts, even
      // where the parsed values would be equal.
      EXPECT_EQ(output_texts(after), outputs) << name;
      EXPECT_EQ(parse_json(after).value()["metadata"], parse_json(before).value()["metadata"]) << name;
    }
  }
  EXPECT_GT(compared, 100u);
}

}  // namespace
}  // namespace nbw::e2e
