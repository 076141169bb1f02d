#include "convert/combine_unchanged.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/combine.h"
#include "convert/combine_match.h"
#include "convert/read_text.h"
#include "convert/write_text.h"
#include "model/tool_metadata.h"

namespace nbw {
namespace {

std::string text_at(const Json* object, std::string_view key) {
  if (!object || !object->is_object()) return {};
  auto it = object->find(key);
  return it != object->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The format of the text, options included: the format passed in, its extension and name taken
// from what the text recorded when it was read where it lacks them; none when its extension is unknown.
std::optional<FormatSpec> text_format(const Json& text_metadata, const FormatSpec* fmt) {
  const Json* representation = text_representation(text_metadata);
  FormatSpec spec = fmt ? *fmt : FormatSpec{};
  std::string extension(spec_text(spec, "extension"));
  if (extension.empty()) extension = text_at(representation, "extension");
  std::string name(spec_text(spec, "format_name"));
  if (name.empty()) name = text_at(representation, "format_name");
  if (extension.size() < 2 || extension.front() != '.' || extension == ".ipynb") return std::nullopt;
  spec["extension"] = std::move(extension);
  if (name.empty()) {
    spec.erase("format_name");
  } else {
    spec["format_name"] = std::move(name);
  }
  return spec;
}

// The notebook as reading its own text in `format` gives it; none when either step fails. The
// paired formats the notebook records are parsed once for both steps, or not at all when
// `formats` already holds them.
std::optional<Notebook> as_text_reads(const Notebook& nb, const FormatSpec& format, ParsedFormats& formats) {
  Result<std::string, NotebookError> text = write_notebook_text(nb, format, nullptr, nullptr, &formats);
  if (!text) return std::nullopt;
  Result<Notebook, NotebookError> back = read_notebook_text(*text, format, nullptr, nullptr, "the text", &formats);
  if (!back) return std::nullopt;
  return std::move(back).value();
}

// What the text says about a cell against what the notebook's own text says about it.
enum class CellChange { None, SourceOnly, Other };

CellChange change_of(const Cell& text_cell, const Cell& as_read) {
  if (text_cell.cell_type != as_read.cell_type || text_cell.metadata != as_read.metadata) return CellChange::Other;
  return text_cell.source == as_read.source ? CellChange::None : CellChange::SourceOnly;
}

}  // namespace

Notebook combine_keeping_unchanged_cells(Notebook text_nb, const Notebook& nb, const FormatSpec* fmt,
                                         ParsedFormats* formats) {
  std::optional<FormatSpec> format = text_format(text_nb.metadata, fmt);
  SharedParsedFormats shared(formats);
  std::optional<Notebook> own_text = format ? as_text_reads(nb, *format, shared.get()) : std::nullopt;
  if (!own_text) return combine_text_with_notebook(std::move(text_nb), nb, fmt);

  // Each notebook cell paired with the cell its own text gives, by the same matching the
  // combination uses for the text's cells.
  std::vector<const Cell*> own_cell_of(nb.cells.size(), nullptr);
  const std::vector<std::optional<size_t>> own_mapping = match_text_cells(own_text->cells, nb.cells);
  for (size_t k = 0; k < own_mapping.size(); ++k) {
    if (own_mapping[k]) own_cell_of[*own_mapping[k]] = &own_text->cells[k];
  }
  const std::vector<std::optional<size_t>> mapping = match_text_cells(text_nb.cells, nb.cells);
  std::vector<CellChange> changes(text_nb.cells.size(), CellChange::Other);
  for (size_t i = 0; i < mapping.size(); ++i) {
    if (mapping[i] && own_cell_of[*mapping[i]]) changes[i] = change_of(text_nb.cells[i], *own_cell_of[*mapping[i]]);
  }
  const bool same_header = text_nb.metadata == own_text->metadata;

  Notebook result = combine_text_with_notebook(std::move(text_nb), nb, fmt);
  for (size_t i = 0; i < result.cells.size() && i < changes.size(); ++i) {
    if (changes[i] == CellChange::Other) continue;
    const Cell& original = nb.cells[*mapping[i]];
    if (changes[i] == CellChange::None) result.cells[i].source = original.source;
    result.cells[i].metadata = original.metadata;
  }
  if (same_header) result.metadata = nb.metadata;
  return result;
}

}  // namespace nbw
