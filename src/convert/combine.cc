#include "convert/combine.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "convert/combine_match.h"
#include "formats/registry.h"
#include "model/metadata_filter.h"
#include "model/tool_metadata.h"

namespace nbw {
namespace {

// The text under `key` in `object` (which may be null), when it is a string.
std::optional<std::string> string_at(const Json* object, std::string_view key) {
  if (!object) return std::nullopt;
  auto it = object->find(key);
  if (it == object->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> spec_string(const FormatSpec* spec, std::string_view key) {
  if (!spec) return std::nullopt;
  auto it = spec->find(key);
  if (it == spec->end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

// What the combination needs to know about the text file's format.
struct TextFileFormat {
  std::string extension;
  FamilyLosses losses;  // of the format's family, when it names one
  // The rules of the family of the file's extension hold whatever format the text names.
  bool no_cell_metadata_in_text = false;
  bool no_text_representation_in_notebook = false;
};

// The format passed in wins over what the text recorded about itself.
TextFileFormat text_file_format(const Json& text_metadata, const FormatSpec* fmt) {
  const Json* representation = text_representation(text_metadata);
  TextFileFormat format;
  format.extension = spec_string(fmt, "extension").value_or(string_at(representation, "extension").value_or(""));
  const std::string format_name =
      spec_string(fmt, "format_name").value_or(string_at(representation, "format_name").value_or(""));
  if (const FormatFamily* family = find_family(format_name)) format.losses = family->losses;
  if (const FormatFamily* family = find_family_of_extension(format.extension)) {
    const std::string_view version = family->losses.no_cell_metadata_in_version;
    format.no_cell_metadata_in_text = !version.empty() && string_at(representation, "format_version") == version;
    format.no_text_representation_in_notebook = family->losses.no_text_representation_in_notebook;
  }
  return format;
}

Json combined_notebook_metadata(const Json& text_metadata, const Json& notebook_metadata,
                                const TextFileFormat& format) {
  const std::optional<std::string> filter = string_at(tool_metadata(text_metadata), "notebook_metadata_filter");
  Json metadata = filter == "-all"
                      ? notebook_metadata
                      : merge_filtered_metadata(text_metadata, notebook_metadata, filter, NOTEBOOK_DEFAULT_FILTER);
  if (!metadata.is_object()) metadata = Json::object();
  if (Json* own = tool_metadata(metadata)) {
    // A paired notebook must not pin the format of the file it came from.
    if (own->contains("formats") || format.no_text_representation_in_notebook) own->erase("text_representation");
    drop_empty_tool_metadata(metadata);
  }
  return metadata;
}

// The cell filter of every matched cell (before the spin rule): formats that cannot carry cell
// metadata must not erase the notebook's.
std::optional<std::string> cell_filter(const Json& metadata, const TextFileFormat& format) {
  if (format.losses.no_cell_metadata_in_text || format.no_cell_metadata_in_text) return "-all";
  return string_at(tool_metadata(metadata), "cell_metadata_filter");
}

Cell combined_cell(Cell&& text_cell, const Cell& notebook_cell, std::optional<std::string_view> filter) {
  Cell cell = notebook_cell;
  cell.source = std::move(text_cell.source);
  cell.metadata = merge_filtered_metadata(text_cell.metadata, notebook_cell.metadata, filter, CELL_DEFAULT_FILTER);
  return cell;
}

}  // namespace

Notebook combine_text_with_notebook(Notebook text_nb, const Notebook& nb, const FormatSpec* fmt) {
  const TextFileFormat format = text_file_format(text_nb.metadata, fmt);
  Notebook result;
  result.nbformat = nb.nbformat;
  result.nbformat_minor = nb.nbformat_minor;
  result.metadata = combined_notebook_metadata(text_nb.metadata, nb.metadata, format);

  const std::optional<std::string> filter = cell_filter(result.metadata, format);
  const std::vector<std::optional<size_t>> mapping = match_text_cells(text_nb.cells, nb.cells);
  result.cells.reserve(text_nb.cells.size());
  for (size_t i = 0; i < text_nb.cells.size(); ++i) {
    Cell& text_cell = text_nb.cells[i];
    if (!mapping[i]) {
      result.cells.push_back(std::move(text_cell));
      continue;
    }
    const bool keep_notebook_metadata =
        format.losses.no_text_cell_metadata_in_text && text_cell.cell_type != CellType::Code;
    const std::optional<std::string_view> cell_filter_text =
        keep_notebook_metadata ? std::optional<std::string_view>("-all")
                               : (filter ? std::optional<std::string_view>(*filter) : std::nullopt);
    result.cells.push_back(combined_cell(std::move(text_cell), nb.cells[*mapping[i]], cell_filter_text));
  }
  return result;
}

}  // namespace nbw
