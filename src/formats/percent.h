// The percent and hydrogen formats: scripts in which a commented "%%" marker line, carrying the
// cell's title, type tag and options, starts every cell. Both directions live here.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "formats/cell_exporter.h"
#include "formats/cell_reader.h"

namespace nbw {

/// A reader of one percent cell (`hydrogen` false) or hydrogen cell (`hydrogen` true); the two
/// differ only in whether magic commands are uncommented when the options leave it unset.
std::unique_ptr<CellReader> make_percent_reader(const ReaderOptions& options, std::optional<std::string_view> language,
                                                bool hydrogen);

/// The exporter of one percent or hydrogen cell, from its common state (see make_exporter_state).
std::unique_ptr<CellExporter> make_percent_exporter(ExporterState state);

/// The rules of writing a whole percent or hydrogen text: the marker of a code cell after code
/// that leaves a string open says that a cell starts there.
std::unique_ptr<TextWriteRules> make_percent_text_write_rules(const FormatSpec& fmt);

/// True when `line` is a percent cell marker for `comment`: "{comment} %%" with options after a
/// white-space character, or a plain "%%", "<codecell>" or "In[n]:" marker.
bool is_percent_marker(std::string_view line, std::string_view comment);

}  // namespace nbw
