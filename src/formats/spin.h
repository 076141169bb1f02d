// The R spin script format: text lines behind "#'", code chunks introduced by "#+" and R chunk
// options. Both directions live here.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "formats/cell_exporter.h"
#include "formats/cell_reader.h"

namespace nbw {

/// A reader of one spin cell; `language` is the notebook's main language, if named ("R" otherwise).
std::unique_ptr<CellReader> make_spin_reader(const ReaderOptions& options, std::optional<std::string_view> language);

/// The exporter of one spin cell, from its common state (see make_exporter_state) and the cell,
/// which must outlive it.
std::unique_ptr<CellExporter> make_spin_exporter(ExporterState state, const Cell& cell);

/// The "#+" chunk options of a code cell with `metadata`: empty when the cell needs none (the bare
/// "r" that `format_chunk_options` gives for no options counts as none).
std::string spin_chunk_options(const Json& metadata);

/// The rules of writing a whole spin text: a code cell right after a chunk that runs on gets a
/// chunk line of its own.
std::unique_ptr<TextWriteRules> make_spin_text_write_rules(const FormatSpec& fmt);

/// True when a cell written as `lines` opens a "#+" chunk, which runs on over blank lines up to
/// the next chunk or text line: a code cell written right after it needs a chunk line of its own.
bool spin_chunk_runs_on(std::span<const std::string_view> lines);

}  // namespace nbw
