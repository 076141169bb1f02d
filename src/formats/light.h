// The light and bare script formats: cells told apart by blank lines and comments, with explicit
// start/end marker lines only where a cell needs them (bare: never). Both directions live here.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formats/cell_exporter.h"
#include "formats/cell_reader.h"

namespace nbw {

/// Custom light cell markers, such as "{{{" and "}}}" or "region" and "endregion".
struct LightMarkers {
  std::string start;
  std::string end;
};

/// The custom markers of a `cell_markers` option text: the text before the first comma and the
/// rest; none when the text has no comma or is the default "+,-".
std::optional<LightMarkers> parse_light_markers(std::optional<std::string_view> cell_markers);

/// A reader of one light cell; also reads "nomarker" texts and every script read without a more
/// specific format. `language` is the notebook's main language, when it names one.
std::unique_ptr<CellReader> make_light_reader(const ReaderOptions& options, std::optional<std::string_view> language);

/// The exporter of one light cell (`use_cell_markers` true) or bare "nomarker" cell (false), from
/// its common state (see make_exporter_state) and the cell it was built from.
std::unique_ptr<CellExporter> make_light_exporter(ExporterState state, bool use_cell_markers);

/// A text or raw cell's leading "%%lang" line stays a line of `cell`, not its language: the reader
/// takes a language for code cells only.
void keep_cell_magic_of_text(ExporterState& state, const Cell& cell);

/// The whole-text rules of the bare "nomarker" format, which has no raw cells: a raw first cell
/// made of a header's root-level YAML goes back into the header; at least one blank line parts two cells.
std::unique_ptr<TextWriteRules> make_nomarker_text_write_rules(const FormatSpec& fmt);
/// What the light format does around its cells: a blank line after every cell no end marker closes.
std::unique_ptr<TextWriteRules> make_light_text_write_rules(const FormatSpec& fmt);

/// True when the lines, from the first, form a paragraph of comments that reads as Markdown: every
/// line before the first uncommented one starts with `comment` and is not a commented magic command
/// of `language` (a doubly commented line always counts), and that first uncommented line is blank
/// (or there is none). A first line without the comment makes it false.
bool block_is_commented(std::span<const std::string_view> lines, std::string_view comment, std::string_view language);

/// The shortest run of "-" ("-", "--", ...) that no line of `body` uses as "{comment} {run}", so
/// that it can end the cell unambiguously.
std::string shortest_free_end_marker(std::span<const std::string_view> body, std::string_view comment);

}  // namespace nbw
