// Format specifications as the command line builds them: each format string and the --opt pairs are
// parsed once into a typed FormatSpec, which is what every action and writer receives.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_error.h"
#include "formats/format_spec.h"
#include "model/json.h"
#include "util/result.h"

namespace nbw {

/// The --format-options pairs: key -> true/false, a 64-bit integer, or text; keys in byte order.
using FormatOptions = std::map<std::string, Json, std::less<>>;

/// Parses KEY=VALUE entries in order (a later key replaces an earlier one; an entry without "=" is
/// ignored). Both sides are trimmed of Unicode white space; "true"/"True"/"false"/"False" become
/// booleans, an optionally signed run of digits that fits 64 bits an integer, anything else text.
/// Fails with the format-option message when a key is unknown or a boolean option is not a boolean.
Result<FormatOptions, std::string> parse_format_options(const std::vector<std::string>& entries);

/// A format given on the command line (--from, --to, --pipe-fmt, --diff-format) with `options`
/// merged in; never fails: a text that is no valid format stands for its extension ("xyz" -> ".xyz").
FormatSpec format_from_option(std::string_view text, const FormatOptions& options = {});

/// Like `format_from_option`, but an "auto" extension is replaced by the script extension of the
/// notebook's language; fails with the format error when the metadata names no language.
Result<FormatSpec, CliError> format_from_option_for(std::string_view text, const Json& metadata,
                                                    const FormatOptions& options = {});

/// The format a path's extension names ({extension: ".md"} for nb/a.md) with `options` merged in;
/// none when the file name has no extension or its extension is not UTF-8 text.
std::optional<FormatSpec> format_from_path(std::string_view path, const FormatOptions& options = {});

/// The format specification's `extension`, or ".ipynb" when it has none.
std::string extension_or_ipynb(const FormatSpec& spec);

/// True when a file at `path` is kept as ipynb JSON: its extension is "ipynb", it has none, or its
/// extension is not UTF-8 text.
bool is_ipynb_path(std::string_view path);

}  // namespace nbw
