// Shared helpers of the script-format tests: reading a whole text cell by cell and writing one cell.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/format_spec.h"
#include "formats/registry.h"
#include "model/notebook.h"
#include "util/lines.h"

namespace nbw::format_test {

/// The cells a text reads as, with the number of lines each one took.
struct ReadResult {
  std::vector<Cell> cells;
  std::vector<size_t> consumed;
};

/// Reads every cell of `text` the way the reading core does, one fresh reader per cell; stops
/// early (rather than loop) at a reader that takes no line.
inline ReadResult read_all_cells(std::string_view text, const ReaderOptions& options, std::string_view family) {
  const FormatFamily* reading = find_family(family);
  EXPECT_NE(reading, nullptr) << family;
  if (!reading) return {};
  std::vector<std::string_view> lines = split_lines(text);
  ReadResult out;
  for (size_t pos = 0; pos < lines.size();) {
    std::unique_ptr<CellReader> reader = reading->make_reader(options, std::nullopt);
    CellRead read = reader->read(std::span<const std::string_view>(lines).subspan(pos));
    out.cells.push_back(std::move(read.cell));
    out.consumed.push_back(read.consumed);
    if (read.consumed == 0) break;
    pos += read.consumed;
  }
  return out;
}

/// An exporter of `cell` in the family named `family`, built the way the writing core builds it.
inline Result<std::unique_ptr<CellExporter>, NotebookError> exporter_of(std::string_view family, const Cell& cell,
                                                                        std::string_view language,
                                                                        const FormatSpec& fmt) {
  const FormatFamily* writing = find_family(family);
  if (!writing) return NotebookError::other("no family " + std::string(family));
  return writing->make_exporter(make_exporter_state(writing->exporter_traits, cell, language, fmt), cell, fmt);
}

/// The text one cell is written as by an exporter of the family named `family`.
inline std::string exported_cell(std::string_view family, const Cell& cell, std::string_view language,
                                 const FormatSpec& fmt) {
  auto exporter = exporter_of(family, cell, language, fmt);
  EXPECT_TRUE(exporter.ok());
  return join_lines((*exporter)->cell_to_text().views());
}

/// A fresh cell of `type` with `source` and exactly `metadata`.
inline Cell cell_with(CellType type, std::string source, Json metadata = Json::object()) {
  Cell c = new_cell(type, std::move(source));
  c.metadata = std::move(metadata);
  return c;
}

}  // namespace nbw::format_test
