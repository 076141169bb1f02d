// Reading a text notebook (script or Markdown family) into a Notebook.
#include "convert/read_text.h"

#include <algorithm>
#include <set>
#include <span>

#include "convert/text_core.h"
#include "formats/format_spec.h"
#include "formats/guess.h"
#include "formats/header.h"
#include "formats/registry.h"
#include "model/metadata_filter.h"
#include "model/tool_metadata.h"
#include "text/languages.h"
#include "util/comma_list.h"
#include "util/lines.h"

namespace nbw {
namespace {

ReaderOptions reader_options(const FormatSpec& spec) {
  ReaderOptions o;
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    auto it = spec.find(key);
    if (it == spec.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
  };
  o.extension = text("extension");
  o.format_name = text("format_name");
  o.cell_markers = text("cell_markers");
  o.cell_metadata_json = spec_bool(spec, "cell_metadata_json", false);
  o.use_runtools = spec_bool(spec, "use_runtools", false);
  o.split_at_heading = spec_bool(spec, "split_at_heading", false);
  o.rst2md = spec_bool(spec, "rst2md", false);
  o.doxygen_equation_markers = spec_bool(spec, "doxygen_equation_markers", false);
  if (auto it = spec.find("comment_magics"); it != spec.end() && it->second.is_boolean()) {
    o.comment_magics = it->second.get<bool>();
  }
  return o;
}

// The cell metadata keys the seeded cell filter lists: every key a cell carries, except the
// layout keys the format writes and reads itself (they must not turn into cell options).
std::set<std::string> seeded_cell_keys(const std::vector<Cell>& cells) {
  static const std::set<std::string, std::less<>> layout_keys = [] {
    std::set<std::string, std::less<>> keys;
    for (const std::string& name : parse_metadata_filter(CELL_DEFAULT_FILTER).exclude.names) keys.insert(name);
    return keys;
  }();
  std::set<std::string> keys;
  for (const Cell& cell : cells) {
    if (!cell.metadata.is_object()) continue;
    for (auto it = cell.metadata.begin(); it != cell.metadata.end(); ++it) {
      if (!layout_keys.contains(it.key())) keys.insert(it.key());
    }
  }
  return keys;
}

bool names_main_language(const Json& metadata) {
  const Json* own = tool_metadata(metadata);
  return own && own->contains("main_language");
}

// A text with a header is written back with exactly that header, so the main language recorded
// while reading must not be one that writing finds by itself (the extension's language, or python
// in Markdown): the header written back would show it. One it would not find is kept, since the
// cells were read in it.
void drop_derivable_main_language(Json& metadata, std::string_view ext) {
  Json* own = tool_metadata(metadata);
  if (!own) return;
  auto recorded = own->find("main_language");
  if (recorded == own->end()) return;
  Json language = std::move(*recorded);
  own->erase(recorded);
  if (language != notebook_language(metadata, ext).value_or("python")) {
    (*own)["main_language"] = std::move(language);
  } else {
    drop_empty_tool_metadata(metadata);
  }
}

// Reads the cells of `text` in the format `spec` (whose table row is `row`). `has_header` tells
// whether the text had a header holding notebook metadata; a header whose YAML does not read adds
// a warning naming `source_name`.
Result<Notebook, NotebookError> read_text_cells(std::string_view text, FormatSpec spec, const TextFormat& row,
                                                const FormatSpec* defaults, bool& has_header,
                                                std::string_view source_name, std::vector<std::string>* warnings) {
  if (std::optional<NotebookError> refused = refusal(row)) return *refused;
  const std::string ext(spec_text(spec, "extension"));
  // Needed before the header, hence before the header's own options are known: the format's
  // value, else the configuration's.
  constexpr std::string_view kAsRawCell = "root_level_metadata_as_raw_cell";
  const bool as_raw_cell = spec_bool(spec, kAsRawCell, defaults ? spec_bool(*defaults, kAsRawCell, true) : true);

  std::vector<std::string_view> lines = split_lines(text);
  HeaderReadResult header = read_header(lines, row.header_prefix, row.header_suffix, ext, as_raw_cell);
  Json metadata = std::move(header.metadata);
  if (!header.yaml_error.empty() && warnings) {
    warnings->push_back(
        "Warning: the header of " + std::string(source_name) +
        " is not valid YAML, so its notebook metadata (kernel, filters, formats) was not read: " + header.yaml_error);
  }
  std::optional<std::string> main_language = notebook_language(metadata, ext);
  fill_options_from_metadata(spec, metadata, defaults);

  std::vector<Cell> cells;
  // A cell almost always spans two lines or more; room reserved and never used is never touched.
  cells.reserve((lines.size() - std::min(header.start_line, lines.size())) / 2 + 2);
  if (header.first_cell) cells.push_back(std::move(*header.first_cell));
  std::unique_ptr<TextReadRules> rules = create_text_read_rules(row);
  if (rules) rules->begin(cells);

  if (header.start_line < lines.size()) {
    const ReaderOptions options = reader_options(spec);
    std::optional<std::string_view> language;
    if (main_language) language = *main_language;
    std::span<const std::string_view> all(lines);
    for (size_t pos = header.start_line; pos < lines.size();) {
      auto reader = create_cell_reader(row, options, language);
      if (!reader.ok()) return std::move(reader).error();
      CellRead read = (*reader)->read(all.subspan(pos));
      if (rules) rules->cell_read(all.subspan(pos), read.consumed);
      cells.push_back(std::move(read.cell));
      if (read.consumed == 0) break;
      pos += read.consumed;
    }
  }

  const bool header_names_main_language = names_main_language(metadata);
  settle_cell_languages(metadata, cells, ext, split_comma_list(spec_text(spec, "custom_cell_magics")));
  if (header.has_header && !header_names_main_language) drop_derivable_main_language(metadata, ext);
  has_header = header.has_header;
  seed_metadata_filters(metadata, header.has_header, seeded_cell_keys(cells));
  if (rules) rules->end(cells);

  Notebook nb;
  nb.nbformat = 4;
  nb.nbformat_minor = 5;
  nb.metadata = std::move(metadata);
  nb.cells = std::move(cells);
  return nb;
}

// Records the format a notebook was read in under nbweaver.text_representation. A text whose
// header records no format gets none: the header written back would show it, and it would then
// differ from the header read.
void record_text_representation(Json& metadata, std::string_view extension, std::string_view format_name,
                                bool has_header) {
  Json* own = has_header ? tool_metadata(metadata) : tool_metadata_for_update(metadata);
  if (!own) return;
  auto representation = own->find("text_representation");
  if (representation == own->end()) {
    if (has_header) return;
    representation = own->emplace("text_representation", Json::object()).first;
  }
  if (!representation->is_object()) return;
  (*representation)["extension"] = std::string(extension);
  (*representation)["format_name"] = std::string(format_name);
}

}  // namespace

Result<Notebook, NotebookError> read_notebook_text(std::string_view text, std::string_view format,
                                                   std::vector<std::string>* warnings, std::string_view source_name) {
  Result<FormatSpec, NbweaverFormatError> parsed = parse_format(format, nullptr, nullptr, true);
  if (!parsed.ok()) return NotebookError::format(std::move(parsed).error());
  return read_notebook_text(text, *parsed, warnings, nullptr, source_name);
}

Result<Notebook, NotebookError> read_notebook_text(std::string_view text, const FormatSpec& format,
                                                   std::vector<std::string>* warnings, const FormatSpec* defaults,
                                                   std::string_view source_name, ParsedFormats* formats) {
  FormatSpec spec = format;
  if (!spec.contains("extension")) spec["extension"] = ".ipynb";  // no particular format: the notebook file
  if (auto checked = check_format(spec); !checked) return NotebookError::format(std::move(checked.error()));
  const std::string ext(spec_text(spec, "extension"));

  if (ext == ".ipynb") {
    Result<Notebook, NotebookError> nb = read_ipynb(text);
    if (nb.ok() && nb->nbformat != 4 && warnings) {
      warnings->push_back("Warning: Notebooks in nbformat version " + std::to_string(nb->nbformat) + "." +
                          std::to_string(nb->nbformat_minor) + " may not be fully supported.");
    }
    return nb;
  }

  // A format recorded in the file's own header wins over the requested one.
  Json header_metadata = read_header_metadata(text, ext);
  SharedParsedFormats shared(formats);
  ParsedFormats& header_formats = shared.get();
  const std::vector<FormatSpec> paired = normalize_format_metadata(header_metadata, header_formats);
  if (std::optional<std::string> recorded = default_format_name(header_metadata, ext, paired, false)) {
    spec["format_name"] = *recorded;
  } else if (auto it = spec.find("format_name"); it == spec.end() || !it->second.is_string()) {
    if (text.empty() && find_script_language(ext) && !spec.contains("cell_markers")) {
      // Nothing in an empty text tells its format: it is the one writing picks for a notebook
      // without cells or metadata, so that such a notebook reads back as it was written.
      spec["format_name"] = std::string(DEFAULT_SCRIPT_FORMAT_NAME);
    } else {
      FormatGuess guess = guess_format_name(text, ext, &header_formats);
      for (auto& [key, value] : guess.options) spec.emplace(key, value);
      spec["format_name"] = guess.format_name;
    }
  }

  std::optional<std::string_view> format_name;
  if (auto it = spec.find("format_name"); it != spec.end() && it->second.is_string()) {
    format_name = it->second.get_ref<const std::string&>();
  }
  Result<const TextFormat*, NbweaverFormatError> row = find_text_format(ext, format_name);
  if (!row.ok()) return NotebookError::format(std::move(row).error());
  const std::string name(format_name.value_or(""));

  bool has_header = false;
  Result<Notebook, NotebookError> nb =
      read_text_cells(text, std::move(spec), **row, defaults, has_header, source_name, warnings);
  if (!nb.ok()) return nb;
  normalize_format_metadata(nb->metadata, header_formats);
  if (format_name) record_text_representation(nb->metadata, (*row)->extension, name, has_header);
  return nb;
}

}  // namespace nbw
