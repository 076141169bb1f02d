// The sphinx-gallery script format: text cells are triple-quoted strings or comment blocks under a
// line of at least twenty "#", code cells carry no marker. Both directions live here.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "formats/cells.h"

namespace nbw {

/// The text-cell marker written when a cell names none: 79 "#" characters.
inline constexpr std::string_view SPHINX_DEFAULT_MARKER =
    "###############################################################################";

/// The text-cell marker a line opens, if any: `""` or `''` alone (an empty text cell), the first
/// three characters of a line starting with three double quotes or apostrophes, or the whole line
/// when it is a line of at least twenty "#" (one blank allowed after the first).
std::optional<std::string_view> sphinx_marker_of(std::string_view line);

/// A reader of one sphinx-gallery cell; `language` is the notebook's main language, if named.
std::unique_ptr<CellReader> make_sphinx_reader(const ReaderOptions& options, std::optional<std::string_view> language);

/// The exporter of one sphinx-gallery cell, from its common state (see make_exporter_state).
std::unique_ptr<CellExporter> make_sphinx_exporter(ExporterState state);

}  // namespace nbw
