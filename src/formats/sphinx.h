// The sphinx-gallery script format: text cells are triple-quoted strings or comment blocks under a
// line of at least twenty "#", code cells carry no marker. Both directions live here.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "formats/cell_exporter.h"
#include "formats/cell_reader.h"

namespace nbw {

/// The text-cell marker written when a cell names none: 79 "#" characters.
inline constexpr std::string_view SPHINX_DEFAULT_MARKER =
    "###############################################################################";

/// The line written between two consecutive code cells and before an empty code cell, and the
/// line an empty code cell is written as (the writer never puts a blank line right after a
/// separator, and always one after an empty cell that has a next cell).
inline constexpr std::string_view SPHINX_SEPARATOR = "\"\"";
inline constexpr std::string_view SPHINX_EMPTY_CODE_LINE = SPHINX_SEPARATOR;

/// The code cell the reader puts in front of every text (the writer leaves it out again).
inline constexpr std::string_view SPHINX_LEADING_CELL = "%matplotlib inline";

/// How a cell came out of a sphinx text: from a lone separator line directly followed by the
/// next cell, from a lone separator line followed by blank lines or the end, or otherwise.
enum class SphinxCellOrigin { Separator, EmptyText, Other };

/// The origin of a cell read from `lines` (where it starts) with `consumed` lines.
SphinxCellOrigin sphinx_cell_origin(std::span<const std::string_view> lines, size_t consumed);

/// Takes the separators out of cells read from a sphinx text (`origins` runs parallel to `cells`):
/// each is dropped, and an empty text cell right after one was an empty code cell.
void settle_sphinx_separators(std::vector<Cell>& cells, std::span<const SphinxCellOrigin> origins);

/// The text-cell marker a line opens, if any: `""` or `''` alone (an empty text cell), the first
/// three characters of a line starting with three double quotes or apostrophes, or the whole line
/// when it is a line of at least twenty "#" (one blank allowed after the first).
std::optional<std::string_view> sphinx_marker_of(std::string_view line);

/// The rules of reading a whole sphinx-gallery text: a "%matplotlib inline" cell comes first, and
/// the separators between cells are taken out at the end (see settle_sphinx_separators).
std::unique_ptr<TextReadRules> make_sphinx_text_read_rules();

/// The rules of writing a whole sphinx-gallery text: the leading cell is left out, separator lines
/// go between consecutive code cells and before empty code cells.
std::unique_ptr<TextWriteRules> make_sphinx_text_write_rules(const FormatSpec& fmt);

/// A reader of one sphinx-gallery cell; `language` is the notebook's main language, if named.
std::unique_ptr<CellReader> make_sphinx_reader(const ReaderOptions& options, std::optional<std::string_view> language);

/// The exporter of one sphinx-gallery cell, from its common state (see make_exporter_state); fails
/// when `fmt` asks for `rst2md`, an option of reading only.
Result<std::unique_ptr<CellExporter>, NotebookError> make_sphinx_exporter(ExporterState state, const FormatSpec& fmt);

}  // namespace nbw
