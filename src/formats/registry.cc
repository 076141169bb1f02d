// The format families.
#include "formats/registry.h"

#include "formats/light.h"
#include "formats/markdown.h"
#include "formats/percent.h"
#include "formats/sphinx.h"
#include "formats/spin.h"

namespace nbw {

namespace {

std::string_view family_name(CellReaderKind kind) {
  switch (kind) {
    case CellReaderKind::Light: return "light";
    case CellReaderKind::Percent: return "percent";
    case CellReaderKind::Hydrogen: return "hydrogen";
    case CellReaderKind::Spin: return "spin";
    case CellReaderKind::Markdown: return "markdown";
    case CellReaderKind::RMarkdown: return "rmarkdown";
    case CellReaderKind::Sphinx: return "sphinx";
  }
  return "unknown";
}

std::string_view family_name(ExporterKind kind) {
  switch (kind) {
    case ExporterKind::Markdown: return "markdown";
    case ExporterKind::RMarkdown: return "rmarkdown";
    case ExporterKind::Light: return "light";
    case ExporterKind::Bare: return "nomarker";
    case ExporterKind::Percent: return "percent";
    case ExporterKind::Hydrogen: return "hydrogen";
    case ExporterKind::Sphinx: return "sphinx";
    case ExporterKind::Spin: return "spin";
    case ExporterKind::NoExporter: return "unknown";
  }
  return "unknown";
}

NotebookError not_supported_yet(std::string_view what, std::string_view family) {
  return NotebookError::other(std::string(what) + " the '" + std::string(family) +
                              "' format is not supported yet");
}

}  // namespace

CellReaderKind select_reader_kind(const ReaderOptions& options) {
  if (options.format_name) {
    std::string_view name = *options.format_name;
    // The bare format writes what the light reader reads, in every language: an R text without
    // markers read by the spin rules would take its commented Markdown for code.
    if (name == "light" || name == "nomarker") return CellReaderKind::Light;
    if (name == "percent") return CellReaderKind::Percent;
    if (name == "hydrogen") return CellReaderKind::Hydrogen;
    if (name == "spin" || name == "spin-r") return CellReaderKind::Spin;
    if (name == "sphinx" || name == "sphinx-gallery") return CellReaderKind::Sphinx;
  }
  std::string_view ext = options.extension ? std::string_view(*options.extension) : std::string_view();
  if (ext == ".R" || ext == ".r") return CellReaderKind::Spin;
  if (ext == ".md" || ext == ".markdown") return CellReaderKind::Markdown;
  if (ext == ".Rmd") return CellReaderKind::RMarkdown;
  return CellReaderKind::Light;
}

Result<std::unique_ptr<CellReader>, NotebookError> create_cell_reader(const ReaderOptions& options,
                                                                     std::optional<std::string_view> language) {
  CellReaderKind kind = select_reader_kind(options);
  switch (kind) {
    case CellReaderKind::Percent: return make_percent_reader(options, language, /*hydrogen=*/false);
    case CellReaderKind::Hydrogen: return make_percent_reader(options, language, /*hydrogen=*/true);
    case CellReaderKind::Markdown: return make_markdown_reader(options, language, /*rmarkdown=*/false);
    case CellReaderKind::RMarkdown: return make_markdown_reader(options, language, /*rmarkdown=*/true);
    case CellReaderKind::Light: return make_light_reader(options, language);
    case CellReaderKind::Sphinx: return make_sphinx_reader(options, language);
    case CellReaderKind::Spin: return make_spin_reader(options, language);
    default: return not_supported_yet("Reading", family_name(kind));
  }
}

Result<std::unique_ptr<CellExporter>, NotebookError> create_cell_exporter(ExporterKind kind, const Cell& cell,
                                                                         std::string_view default_language,
                                                                         const FormatSpec& fmt) {
  switch (kind) {
    case ExporterKind::Markdown:
    case ExporterKind::RMarkdown:
      return make_markdown_exporter(make_exporter_state(kind, cell, default_language, fmt), cell,
                                    kind == ExporterKind::RMarkdown);
    case ExporterKind::Percent:
    case ExporterKind::Hydrogen:
      return make_percent_exporter(make_exporter_state(kind, cell, default_language, fmt));
    case ExporterKind::Sphinx:
      if (spec_bool(fmt, "rst2md", false)) {
        return NotebookError::other(
            "The 'rst2md' option is a read only option. The reverse conversion is not implemented. Please either "
            "deactivate the option, or save to another format.");
      }
      return make_sphinx_exporter(make_exporter_state(kind, cell, default_language, fmt));
    case ExporterKind::Light:
    case ExporterKind::Bare:
      return make_light_exporter(make_exporter_state(kind, cell, default_language, fmt), kind == ExporterKind::Light);
    case ExporterKind::Spin: return make_spin_exporter(make_exporter_state(kind, cell, default_language, fmt));
    default: return not_supported_yet("Writing", family_name(kind));
  }
}

}  // namespace nbw
