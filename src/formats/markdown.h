// The Markdown and R Markdown formats: text is Markdown, code cells are fenced code blocks (or R
// chunks), and cells that would run together are wrapped in "<!-- #region -->" comments. Both
// directions live here.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formats/cell_exporter.h"
#include "formats/cell_reader.h"
#include "model/notebook.h"

namespace nbw {

/// True for the extensions of the Markdown family: ".md", ".markdown" and ".Rmd".
bool is_markdown_extension(std::string_view ext);

/// The format version of the Markdown texts that held no cell metadata.
inline constexpr std::string_view MARKDOWN_VERSION_WITHOUT_CELL_METADATA = "1.0";

/// The code fence a Markdown code line could be taken for, escaped with "#" whatever the language.
inline constexpr CellStartEscape MARKDOWN_FENCE_ESCAPE{"^(# |#)*```", '`', "#"};
/// The "```{...}" chunk start an R Markdown code line could be taken for, escaped with "#".
inline constexpr CellStartEscape RMARKDOWN_CHUNK_ESCAPE{"^(# |#)*```\\{.*\\}", '`', "#"};

/// A reader of one Markdown cell (`rmarkdown` false: ".md", ".markdown") or R Markdown cell
/// (`rmarkdown` true: ".Rmd"). `language` is the notebook's main language, when it names one.
std::unique_ptr<CellReader> make_markdown_reader(const ReaderOptions& options, std::optional<std::string_view> language,
                                                 bool rmarkdown);

/// The exporter of one Markdown (`rmarkdown` false) or R Markdown cell, from the common state of
/// `cell` (see make_exporter_state). `cell` must outlive the exporter.
std::unique_ptr<CellExporter> make_markdown_exporter(ExporterState state, const Cell& cell, bool rmarkdown);

/// The rules of writing a whole Markdown or R Markdown text: two text cells in a row get one more
/// blank line between them (unless `fmt`'s `split_at_heading` or a marker sets them apart).
std::unique_ptr<TextWriteRules> make_markdown_text_write_rules(const FormatSpec& fmt);

/// True when `name` may follow the backticks of a Jupyter code fence: a name of KNOWN_LANGUAGES or
/// its upper-case form.
bool is_fence_language(std::string_view name);

/// The backtick fence a code cell with these lines is written between: one backtick longer than
/// the longest run of backticks anywhere in the lines, and at least three, so that no line of the
/// cell can read back as its closing fence.
std::string code_fence_for(std::span<const std::string_view> lines);

}  // namespace nbw
