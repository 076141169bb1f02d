// The format registry: every text format the tool knows, as (extension, format name) rows that
// lead to the family that reads and writes it and the family's own rules. A new format is one
// family module and one row here.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/cell_exporter.h"
#include "formats/cell_reader.h"
#include "formats/format_spec.h"
#include "model/errors.h"
#include "model/notebook.h"
#include "util/result.h"

namespace nbw {

/// What a family's texts cannot hold of a notebook: comparing a notebook with its round trip
/// allows for it, and combining a text with its paired notebook keeps the notebook's.
struct FamilyLosses {
  bool code_cell_metadata = false;  ///< code cells come back without their metadata
  bool text_cell_metadata = false;  ///< Markdown and raw cells come back without their metadata
  bool raw_cells = false;           ///< raw cells come back as Markdown cells
  bool notebook_metadata = false;   ///< the notebook metadata does not come back
  bool kernelspec = false;          ///< the kernel specification does not come back
  /// The text holds no cell metadata at all, so combining keeps every cell's from the notebook.
  bool no_cell_metadata_in_text = false;
  /// The text holds no metadata of its text cells, so combining keeps theirs from the notebook.
  bool no_text_cell_metadata_in_text = false;
  /// The format version (empty: none) whose texts hold no cell metadata, so combining such a text
  /// keeps every cell's from the notebook.
  std::string_view no_cell_metadata_in_version{};
  /// The notebook combined from a text keeps no `text_representation`: it must not pin the format
  /// of the file it came from.
  bool no_text_representation_in_notebook = false;
  /// The code cell the reader puts in front of every text (empty: none).
  std::string_view leading_cell{};
};

/// A format family: the reader and the exporter of its cells and the rules that set it apart.
struct FormatFamily {
  /// The family's name: the format name of its rows ("light", "percent", "markdown", "spin", ...).
  std::string_view name{};
  /// Not empty for a format recognised only to be refused: why it is (the functions below are null).
  std::string_view refusal{};
  /// The construction switches of its exporters' common state.
  ExporterTraits exporter_traits{};
  /// A fresh reader of one cell; `language` is the notebook's main language, when it names one.
  std::unique_ptr<CellReader> (*make_reader)(const ReaderOptions& options,
                                             std::optional<std::string_view> language) = nullptr;
  /// A fresh exporter of `cell` from its common state, or why `fmt` is refused; `cell` and `fmt` outlive it.
  Result<std::unique_ptr<CellExporter>, NotebookError> (*make_exporter)(ExporterState state, const Cell& cell,
                                                                        const FormatSpec& fmt) = nullptr;
  /// The family's rules around its per-cell readers when a whole text is read; nullptr: none.
  std::unique_ptr<TextReadRules> (*make_text_read_rules)() = nullptr;
  /// The family's rules around its per-cell exporters when a whole text is written in `fmt`; nullptr: none.
  std::unique_ptr<TextWriteRules> (*make_text_write_rules)(const FormatSpec& fmt) = nullptr;
  /// What its texts cannot hold.
  FamilyLosses losses{};
};

/// The format a script is written in when nothing names one (and an empty script is read in).
inline constexpr std::string_view DEFAULT_SCRIPT_FORMAT_NAME = "percent";

/// TEXT_FORMATS: every row of the format table in its fixed order (built once, read-only): the
/// Markdown rows, one row per language of the language table for each script family, the spin
/// and sphinx rows, and the formats recognised only to be refused.
const std::vector<TextFormat>& text_formats();

/// The family named `name` ("light", "rmarkdown", "spin", "pandoc", ...; not an alias); nullptr for
/// any other name.
const FormatFamily* find_family(std::string_view name);

/// The family of the first row of exactly `extension` (no normalising); nullptr when no row has it.
const FormatFamily* find_family_of_extension(std::string_view extension);

/// The error for a format recognised only to be refused; none for every other row.
std::optional<NotebookError> refusal(const TextFormat& row);

/// A fresh reader of one cell in the format of `row`. Fails for a format recognised only to be refused.
Result<std::unique_ptr<CellReader>, NotebookError> create_cell_reader(const TextFormat& row,
                                                                      const ReaderOptions& options,
                                                                      std::optional<std::string_view> language);

/// The rules around the per-cell readers of a whole text in the format of `row`; nullptr when
/// its family has none.
std::unique_ptr<TextReadRules> create_text_read_rules(const TextFormat& row);

/// The rules around the per-cell exporters of a whole text in the format of `row` with the options
/// of `fmt`; nullptr when its family has none.
std::unique_ptr<TextWriteRules> create_text_write_rules(const TextFormat& row, const FormatSpec& fmt);

/// A fresh exporter of `cell` in the format of `row`. Fails for a format recognised only to be
/// refused and for options the family refuses (sphinx with `rst2md`). `cell` and `fmt` must
/// outlive the exporter.
Result<std::unique_ptr<CellExporter>, NotebookError> create_cell_exporter(const TextFormat& row, const Cell& cell,
                                                                          std::string_view default_language,
                                                                          const FormatSpec& fmt);

/// The settings that the exporters of `row` take from `fmt`, for the cells of one text.
ExporterSettings cell_exporter_settings(const TextFormat& row, const FormatSpec& fmt);

/// `create_cell_exporter` with `settings` from cell_exporter_settings(row, fmt).
Result<std::unique_ptr<CellExporter>, NotebookError> create_cell_exporter(const TextFormat& row,
                                                                          const ExporterSettings& settings,
                                                                          const Cell& cell,
                                                                          std::string_view default_language,
                                                                          const FormatSpec& fmt);

}  // namespace nbw
