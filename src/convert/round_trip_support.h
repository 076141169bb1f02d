// Shared checks for the round-trip tests: metadata normalisation, cell comparison and the corpus.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/read_text.h"
#include "convert/write_text.h"
#include "model/metadata_filter.h"
#include "model/notebook.h"
#include "util/files.h"
#include "util/lines.h"

namespace nbw::round_trip {

// Cell metadata without the keys text formats keep to themselves (the names of
// CELL_DEFAULT_FILTER) and without an empty tag list, which the cell filter drops on purpose.
inline Json without_layout_keys(const Json& metadata) {
  Json out = metadata;
  for (const std::string& key : parse_metadata_filter(CELL_DEFAULT_FILTER).exclude.names) out.erase(key);
  if (auto tags = out.find("tags"); tags != out.end() && tags->is_array() && tags->empty()) out.erase(tags);
  return out;
}

// Notebook metadata without the tool's own section, which writing a text may add or change.
inline Json without_nbweaver(const Json& metadata) {
  Json out = metadata;
  out.erase("nbweaver");
  return out;
}

// Equal sources, or sources that differ by one final line feed: a script cannot tell a source's
// trailing line feed from the blank line that separates it from the next cell.
inline bool same_source(const std::string& expected, const std::string& actual, bool allow_final_line_feed) {
  if (expected == actual) return true;
  return allow_final_line_feed && expected.size() == actual.size() + 1 && expected.ends_with('\n') &&
         expected.starts_with(actual);
}

// Expects as many cells, with the same types and sources, cell by cell.
inline void expect_same_types_and_sources(const Notebook& expected, const Notebook& actual, const std::string& where) {
  ASSERT_EQ(actual.cells.size(), expected.cells.size()) << where;
  for (size_t i = 0; i < expected.cells.size(); ++i) {
    EXPECT_EQ(actual.cells[i].cell_type, expected.cells[i].cell_type) << where << "\ncell " << i;
    EXPECT_EQ(actual.cells[i].source, expected.cells[i].source) << where << "\ncell " << i;
  }
}

// Writes, for each cell type and `sources` entry, a first cell asking for 0 to `most_blank_lines`
// blank lines after it (`lines_to_next_cell`), alone or before a cell of each type, in `format`,
// and expects the text to read back as the same cells.
inline void expect_asked_blank_lines_keep_the_cells(std::string_view format, std::span<const char* const> sources,
                                                    int most_blank_lines) {
  const CellType types[] = {CellType::Markdown, CellType::Raw, CellType::Code};
  for (CellType first : types) {
    for (const char* source : sources) {
      for (int next = -1; next < 3; ++next) {
        for (int blank_lines = 0; blank_lines <= most_blank_lines; ++blank_lines) {
          Notebook nb;
          nb.cells.push_back(new_cell(first, source));
          nb.cells[0].metadata["lines_to_next_cell"] = blank_lines;
          if (next >= 0) nb.cells.push_back(new_cell(types[next], "b"));
          Result<std::string, NotebookError> text = write_notebook_text(nb, format);
          ASSERT_TRUE(text.ok());
          Result<Notebook, NotebookError> back = read_notebook_text(*text, format);
          ASSERT_TRUE(back.ok());
          expect_same_types_and_sources(nb, *back, std::string(format) + "\n" + *text);
        }
      }
    }
  }
}

// Expects the same cell types, sources and filtered metadata, cell by cell, and the same notebook
// metadata apart from the tool's own section.
inline void expect_same_script_cells(const Notebook& expected, const Notebook& actual, const std::string& where,
                                     bool allow_final_line_feed) {
  ASSERT_EQ(expected.cells.size(), actual.cells.size()) << where;
  for (size_t i = 0; i < expected.cells.size(); ++i) {
    const Cell& e = expected.cells[i];
    const Cell& a = actual.cells[i];
    EXPECT_EQ(e.cell_type, a.cell_type) << where << " cell " << i;
    EXPECT_TRUE(same_source(e.source, a.source, allow_final_line_feed))
        << where << " cell " << i << "\nexpected: [" << e.source << "]\nactual:   [" << a.source << "]";
    EXPECT_EQ(without_layout_keys(e.metadata), without_layout_keys(a.metadata))
        << where << " cell " << i << " source [" << e.source << "]";
  }
  EXPECT_EQ(without_nbweaver(expected.metadata), without_nbweaver(actual.metadata)) << where;
}

// Writes `nb` as `format`, reads the text back and lets `expect_same(back, text)` compare the result
// with `nb`, then expects writing what was read to give the same text byte for byte.
template <typename ExpectSame>
void check_write_read_write(const Notebook& nb, std::string_view format, ExpectSame expect_same) {
  Result<std::string, NotebookError> text = write_notebook_text(nb, format);
  ASSERT_TRUE(text.ok()) << format << ": " << text.error().display();
  Result<Notebook, NotebookError> back = read_notebook_text(*text, format);
  ASSERT_TRUE(back.ok()) << format << ": " << back.error().display();
  expect_same(*back, *text);
  Result<std::string, NotebookError> again = write_notebook_text(*back, format);
  ASSERT_TRUE(again.ok()) << format << ": " << again.error().display();
  EXPECT_EQ(*text, *again) << format;
}

// A text of up to four lines drawn from `pool` by `pick(n)` (a number below n); a draw past the pool
// gives a blank line inside the text, never a leading or trailing one.
template <typename Pick>
std::string random_text_source(Pick&& pick, const std::vector<std::string>& pool) {
  std::vector<std::string> lines;
  size_t n = pick(5);
  for (size_t i = 0; i < n; ++i) {
    size_t k = pick(pool.size() + 1);
    if (k < pool.size()) {
      lines.push_back(pool[k]);
    } else if (!lines.empty()) {
      lines.emplace_back();
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return join_lines(lines);
}

// Cell metadata of one to three keys drawn from `keys` by `pick(n)`: "tags" gets a list of tags,
// any other key a `value()`.
template <typename Pick, typename Value>
Json random_cell_metadata(Pick&& pick, const std::vector<std::string>& keys, Value&& value) {
  Json md = Json::object();
  size_t n = 1 + pick(3);
  for (size_t i = 0; i < n; ++i) {
    const std::string& key = keys[pick(keys.size())];
    md[key] = key == "tags" ? Json::array({"a", "b c"}) : value();
  }
  return md;
}

// The .ipynb files of the test corpus, sorted by path so that failures name the same file each run.
inline std::vector<std::filesystem::path> corpus_notebooks() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(NBWEAVER_CORPUS_DIR)) {
    if (entry.path().extension() == ".ipynb") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Reads a notebook file; a file that does not read fails the test and gives an empty notebook.
inline Notebook read_corpus_notebook(const std::filesystem::path& path) {
  Result<std::string, IoError> json = read_file(path.string());
  EXPECT_TRUE(json.ok()) << path.string();
  if (!json.ok()) return {};
  Result<Notebook, NotebookError> nb = read_ipynb(*json);
  EXPECT_TRUE(nb.ok()) << path.string() << ": " << nb.error().display();
  return nb.ok() ? std::move(*nb) : Notebook{};
}

}  // namespace nbw::round_trip
