// Cell options: the inline text form of cell metadata on marker lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/json.h"
#include "util/result.h"

namespace nbw {

/// Metadata key holding option text that could not be read; it is written back verbatim.
inline constexpr std::string_view INCORRECTLY_ENCODED_METADATA = "incorrectly_encoded_metadata";

/// Pattern a key written before "=" must match (checked as the equivalent ASCII class).
inline constexpr std::string_view OPTION_KEY_RE = R"(^[a-zA-Z0-9_\.@/-]+$)";

/// Pattern a key written alone (a flag, whose value is null) must match (checked likewise).
inline constexpr std::string_view FLAG_KEY_RE = R"(^[a-zA-Z_\.]+[a-zA-Z0-9_\.]*$)";

/// Why an option value could not be read; `text` is the trimmed value text.
struct OptionValueError {
  std::string text;
};

/// The two halves of a cell's option text: the title (or language) in front and the metadata map.
struct CellOptions {
  std::string title;
  Json metadata = Json::object();
};

/// Reads one `key=value` value (JSON, Python/R-style literals, quoted text, bracketed lists);
/// with `wrap_errors` an unreadable value becomes {"incorrectly_encoded_metadata": text} instead
/// of a failure. Never throws; deep or hostile text fails instead of recursing without bound.
Result<Json, OptionValueError> parse_option_value(std::string_view text, bool wrap_errors);

/// Reads a `key=value key2=value2 flag` list (or a JSON object) into a metadata map; text it
/// cannot read is kept whole under "incorrectly_encoded_metadata". Never fails; linear time (a
/// hostile line that would take more is kept whole under that key).
Json parse_option_list(std::string_view text);

/// Splits marker option text into a title (with `allow_title`) or a known language (without)
/// and the metadata map. Never fails; unreadable text is kept so that writing it back restores it.
CellOptions parse_cell_options(std::string_view text, bool allow_title);

/// Writes `first_item` (omitted when empty), then any unreadable text kept from reading, then the
/// other keys in byte order as `key=compact JSON` or a bare flag for null; with `json` the
/// metadata is one compact JSON object.
std::string format_cell_options(std::string_view first_item, const Json& metadata, bool json);

/// Writes percent-marker option text ("%% Title [markdown] key=1"); removes `title`, `cell_depth`,
/// `cell_type` and `region_name` from `metadata` as it renders them.
std::string format_percent_options(Json& metadata, bool json);

/// True when `text`, or its Unicode lower-cased form, names a language that may follow a cell magic.
bool is_known_language(std::string_view text);

/// True when a cell with `metadata` runs in files of `extension` (".py", ".ipynb", ...);
/// `if_unspecified` is the answer when the metadata says nothing about it.
bool is_cell_active(std::string_view extension, const Json& metadata, bool if_unspecified);

}  // namespace nbw
