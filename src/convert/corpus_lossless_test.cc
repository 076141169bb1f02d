// Every corpus notebook in every text format its language can be written in: the round-trip
// comparison of the `--test` action accepts what comes back, and the text that comes back writes
// the same bytes again.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "convert/compare.h"
#include "convert/read_text.h"
#include "convert/round_trip_support.h"
#include "convert/write_text.h"
#include "formats/format_spec.h"
#include "text/languages.h"

namespace nbw {
namespace {

struct CorpusRow {
  std::filesystem::path notebook;
  std::string format;  // "py:percent", "md", ...
};

// The formats that apply to a notebook: the script formats of its language's extension (when it
// has one), sphinx-gallery for Python and spin for R, Markdown and R Markdown for all.
std::vector<std::string> formats_for(const Notebook& nb) {
  std::vector<std::string> formats;
  std::optional<std::string> ext = extension_from_metadata(nb.metadata);
  if (ext && find_script_language(*ext)) {
    const std::string name = ext->substr(1);
    for (const char* kind : {"percent", "light", "hydrogen"}) formats.push_back(name + ":" + kind);
    if (*ext == ".py") formats.push_back("py:sphinx");
    if (*ext == ".R" || *ext == ".r") formats.push_back(name + ":spin");
  }
  formats.push_back("md");
  formats.push_back("Rmd");
  return formats;
}

void PrintTo(const CorpusRow& row, std::ostream* out) {
  *out << row.notebook.filename().string() << " as " << row.format;
}

std::vector<CorpusRow> corpus_rows() {
  std::vector<CorpusRow> rows;
  for (const std::filesystem::path& path : round_trip::corpus_notebooks()) {
    for (std::string& format : formats_for(round_trip::read_corpus_notebook(path))) {
      rows.push_back({path, std::move(format)});
    }
  }
  return rows;
}

std::string row_name(const testing::TestParamInfo<CorpusRow>& info) {
  std::string name = info.param.notebook.stem().string() + "_" + info.param.format;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class CorpusLossless : public testing::TestWithParam<CorpusRow> {};

TEST_P(CorpusLossless, PassesTheRoundTripTestAndWritesTheSameTextAgain) {
  const CorpusRow& row = GetParam();
  Notebook nb = round_trip::read_corpus_notebook(row.notebook);
  Result<std::string, NotebookError> text = write_notebook_text(nb, row.format);
  ASSERT_TRUE(text.ok()) << text.error().display();
  Result<Notebook, NotebookError> back = read_notebook_text(*text, row.format);
  ASSERT_TRUE(back.ok()) << back.error().display();

  Result<FormatSpec, NbweaverFormatError> fmt = parse_format(row.format);
  ASSERT_TRUE(fmt.ok());
  std::optional<std::string> difference = compare_notebook_pair(*back, nb, &*fmt, /*allow_expected_differences=*/true,
                                                                /*stop_at_first=*/true);
  EXPECT_FALSE(difference) << *difference;

  Result<std::string, NotebookError> again = write_notebook_text(*back, row.format);
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(*text, *again);
}

INSTANTIATE_TEST_SUITE_P(EveryApplicableFormat, CorpusLossless, testing::ValuesIn(corpus_rows()), row_name);

}  // namespace
}  // namespace nbw
