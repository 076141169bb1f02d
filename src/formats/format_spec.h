// FormatSpec and parsing and printing of format strings such as "py:percent".
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/errors.h"
#include "model/json.h"
#include "util/result.h"

namespace nbw {

/// The long form of a format specification: option name -> JSON value, keys in byte order.
using FormatSpec = std::map<std::string, Json, std::less<>>;

/// How the formats of a family are read and written (see registry.h).
struct FormatFamily;

/// One row of the format table (see registry.h); the texts view static storage and stay valid forever.
struct TextFormat {
  std::string_view format_name;    // "markdown", "light", "percent", ...
  std::string_view extension;      // with its leading dot
  std::string_view header_prefix;  // written before each header line (the comment for scripts)
  std::string_view header_suffix;  // written after each header line (block-comment languages)
  const FormatFamily* family;      // reads and writes the format, or refuses it (never null)
};

/// NOTEBOOK_EXTENSIONS: ".ipynb" then each table extension at its first occurrence (45 entries).
const std::vector<std::string_view>& notebook_extensions();

/// True when `extension` is in NOTEBOOK_EXTENSIONS (exact, case-sensitive).
bool is_notebook_extension(std::string_view extension);

/// FORMAT_NAMES: the distinct format names of the table, in order of first occurrence.
const std::vector<std::string_view>& format_names();

/// True when `name` is in FORMAT_NAMES.
bool is_format_name(std::string_view name);

/// FORMAT_ALIASES: (lower-cased alias, replacement specification text) pairs.
const std::vector<std::pair<std::string_view, std::string_view>>& format_aliases();

/// FORMAT_OPTION_NAMES: the 17 recognised FormatSpec keys, in their fixed order.
const std::vector<std::string_view>& format_option_names();

/// The format_option_names that steer reading and writing: all but the four naming the file.
std::span<const std::string_view> conversion_option_names();

/// BOOLEAN_FORMAT_OPTIONS: the 8 keys whose value must be a JSON boolean.
const std::vector<std::string_view>& boolean_format_options();

/// The text value of `key` in `spec`, or empty when absent or not text.
std::string_view spec_text(const FormatSpec& spec, std::string_view key);

/// The boolean value of `key` in `spec`, or `fallback` when absent or not a boolean.
bool spec_bool(const FormatSpec& spec, std::string_view key, bool fallback);

/// Parses one specification string ("py:percent", "notebooks///py:percent", ".nb.py", "myst", ...)
/// into its checked long form. ".auto" is resolved from `metadata` when given; failing that it is an
/// error only when `require_language_info`. `overrides` replace parsed keys before the check.
Result<FormatSpec, NbweaverFormatError> parse_format(std::string_view text, const Json* metadata = nullptr,
                                                     const FormatSpec* overrides = nullptr,
                                                     bool require_language_info = false);

/// parse_format without metadata; on any error a spec holding only `extension` ("xyz" -> ".xyz").
FormatSpec parse_format_or_extension(std::string_view text);

/// The short string of a spec ("py:percent", "md", ".nb.py", "notebooks//py"); empty for an empty spec.
std::string format_to_string(const FormatSpec& spec);

/// Parses a comma-separated list of specifications; failing or empty pieces are dropped, and so are
/// unresolved ".auto" entries unless `require_language_info`.
std::vector<FormatSpec> parse_format_list(std::string_view text, const Json* metadata = nullptr,
                                          bool require_language_info = false);

/// The short strings of `specs` joined by "," (no spaces).
std::string format_list_to_string(const std::vector<FormatSpec>& specs);

/// Validates the option keys of a long form: every key is known and boolean options hold booleans.
Status<NbweaverFormatError> check_format_options(const FormatSpec& spec);

/// Validates a long form: a known format name, known option keys, boolean options, a notebook extension.
Status<NbweaverFormatError> check_format(const FormatSpec& spec);

/// The table row for `extension` (only the text after its last dot counts) and optional format name;
/// without a name, the first row with that extension. Never returns nullptr on success.
Result<const TextFormat*, NbweaverFormatError> find_text_format(
    std::string_view extension, std::optional<std::string_view> format_name = std::nullopt);

/// True when `extension`, `prefix` and `suffix` are each absent from both or equal in both.
bool same_format_path(const FormatSpec& a, const FormatSpec& b);

/// The format name to use for `extension` when none was given: from the notebook's
/// text_representation, its paired formats (else `default_formats`), else (when `explicit_default`,
/// and not a Markdown extension) the first table row's name; none otherwise.
std::optional<std::string> default_format_name(const Json& metadata, std::string_view extension,
                                               std::optional<std::string_view> default_formats = std::nullopt,
                                               bool explicit_default = true);

/// default_format_name with the notebook's paired formats already parsed (`paired`, as
/// normalize_format_metadata returns them) in place of its `formats` text.
std::optional<std::string> default_format_name(const Json& metadata, std::string_view extension,
                                               const std::vector<FormatSpec>& paired, bool explicit_default);

/// After writing in `spec`: copies its `format_name` into every paired format of nbweaver's
/// `formats` metadata with the same path (extension, prefix, suffix). Does nothing without formats.
void record_format_name_in_pairs(Json& metadata, const FormatSpec& spec);

/// record_format_name_in_pairs with the paired formats already parsed (`paired`, as
/// normalize_format_metadata returns them) in place of its `formats` text.
void record_format_name_in_pairs(Json& metadata, const FormatSpec& spec, std::vector<FormatSpec> paired);

/// Replaces an `extension` of ".auto" in `spec` by the notebook's script extension
/// (extension_from_metadata); any other spec is left as it is. Fails, leaving `spec` unchanged,
/// when the metadata names no language.
Status<NbweaverFormatError> resolve_auto_extension(FormatSpec& spec, const Json& metadata);

}  // namespace nbw
