// The format families: which reader and which exporter a text format is read and written with.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "formats/cell_exporter.h"
#include "formats/cell_reader.h"
#include "formats/format_spec.h"
#include "model/errors.h"
#include "model/notebook.h"
#include "util/result.h"

namespace nbw {

/// The reader families.
enum class CellReaderKind { Light, Percent, Hydrogen, Spin, Markdown, RMarkdown, Sphinx };

/// The family that reads a text with these options: the format name first ("light" and "nomarker",
/// "percent", "hydrogen", "spin"/"spin-r", "sphinx"/"sphinx-gallery"), then the extension
/// (".R"/".r" spin, ".md"/".markdown" Markdown, ".Rmd" R Markdown), else light.
CellReaderKind select_reader_kind(const ReaderOptions& options);

/// A fresh reader of the family `select_reader_kind` picks. `language` is the notebook's main
/// language (absent when the notebook names none). Fails only for a family not built yet.
Result<std::unique_ptr<CellReader>, NotebookError> create_cell_reader(const ReaderOptions& options,
                                                                     std::optional<std::string_view> language);

/// A fresh exporter of `kind` for `cell`. Fails for sphinx with `rst2md` true (a read-only option)
/// and for a family not built yet. `cell` and `fmt` must outlive the exporter.
Result<std::unique_ptr<CellExporter>, NotebookError> create_cell_exporter(ExporterKind kind, const Cell& cell,
                                                                         std::string_view default_language,
                                                                         const FormatSpec& fmt);

}  // namespace nbw
