// The notebook header of a text notebook: shebang and encoding lines, and the YAML block between
// "---" lines (commented in scripts, optionally hidden in an HTML comment in Markdown).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format_spec.h"
#include "formats/yaml.h"
#include "model/json.h"
#include "model/notebook.h"

namespace nbw {

/// What `read_header` found at the top of a text.
struct HeaderReadResult {
  Json metadata = Json::object();  ///< notebook metadata from the header (always an object)
  bool has_header = false;         ///< the header held at least one line of the `jupyter` mapping
  std::optional<Cell> first_cell;  ///< root-level YAML as a raw cell (only when asked for)
  size_t start_line = 0;           ///< index of the first line after the header
  size_t lines_examined = 0;       ///< how many top lines decided the metadata: when fewer than
                                   ///< the lines given, any longer text with that prefix reads alike
  std::string yaml_error;          ///< why the `jupyter` mapping's YAML did not read (then no
                                   ///< metadata came from it); empty when it read or was absent
};

/// The shebang and encoding lines to write before the header of a script with `extension`. Removes
/// `executable` and `encoding` from the `nbweaver` object of `metadata`; returns no lines (and
/// changes nothing) for non-script extensions or metadata without a `nbweaver` object.
std::vector<std::string> script_leading_lines(Json& metadata, std::string_view extension);

/// The header for the notebook metadata whose top-level members, in key order, are `metadata`, as
/// `header_lines` gives it, its lines joined by line feeds (no final one); empty when nothing
/// survives the filter. The values are written where they are, never copied.
std::string header_text(std::span<const YamlMember> metadata, const FormatSpec& spec, std::string_view comment,
                        std::string_view comment_suffix);

/// The header lines for `metadata` filtered by the format specification's `notebook_metadata_filter`, each line
/// commented with `comment`/`comment_suffix`; empty when nothing survives the filter. Honours
/// `hide_notebook_metadata`. `metadata` must have passed a reader's depth limit.
std::vector<std::string> header_lines(const Json& metadata, const FormatSpec& spec, std::string_view comment,
                                      std::string_view comment_suffix);

/// Reads the shebang, encoding line and YAML header at the top of `lines`. Never fails: YAML that
/// does not read (or breaks the depth and alias limits) contributes no metadata, and a text
/// without a closed header gives only the shebang and encoding, with its lines left to the cells.
/// Root-level keys go to a raw first cell when `root_level_metadata_as_raw_cell`, otherwise to
/// `nbweaver.root_level_metadata`.
HeaderReadResult read_header(std::span<const std::string_view> lines, std::string_view comment,
                             std::string_view comment_suffix, std::string_view extension,
                             bool root_level_metadata_as_raw_cell);

}  // namespace nbw
