// Format specifications as the command line handles them: every value held as text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_error.h"
#include "formats/format_spec.h"
#include "model/json.h"
#include "util/result.h"

namespace nbw {

/// A format specification whose values are texts (`extension`, `format_name`, `suffix`, `prefix`,
/// options); the driver reads `extension` and `suffix`, the text reader and writer get the rest
/// only through `short_format_string`.
using TextFormatSpec = std::map<std::string, std::string, std::less<>>;

/// `spec` with each value as text: null as "", booleans as true/false, numbers in decimal, strings
/// unchanged, arrays and objects as compact JSON.
TextFormatSpec to_text_spec(const FormatSpec& spec);

/// `spec` back as a FormatSpec, every value a JSON string (what the text reader and writer read of it).
FormatSpec to_format_spec(const TextFormatSpec& spec);

/// A format given on the command line (--from, --to, --pipe-fmt, --diff-format); never fails: a text
/// that is no valid format stands for its extension ("xyz" -> ".xyz").
TextFormatSpec format_from_option(std::string_view text);

/// Like `format_from_option`, but an "auto" extension is replaced by the script extension of the
/// notebook's language; fails with the format error when the metadata names no language.
Result<TextFormatSpec, CliError> format_from_option_for(std::string_view text, const Json& metadata);

/// The format a path's extension names ({extension: ".md"} for nb/a.md); none when the file name has
/// no extension or its extension is not UTF-8 text.
std::optional<TextFormatSpec> format_from_path(std::string_view path);

/// The format specification's `extension`, or ".ipynb" when it has none.
std::string extension_or_ipynb(const TextFormatSpec& spec);

/// The short format string handed to the text reader and writer: the extension without its leading
/// dots, then ":" and the format name when it has one; "ipynb" when that would be empty.
std::string short_format_string(const TextFormatSpec& spec);

/// True when a file at `path` is kept as ipynb JSON: its extension is "ipynb", it has none, or its
/// extension is not UTF-8 text.
bool is_ipynb_path(std::string_view path);

}  // namespace nbw
