/*
 * Turns command-line text into format values. Option entries are parsed and checked once into a
 * FormatOptions map, which is then laid over a FormatSpec taken either from a format string or
 * from a path's extension. The ipynb layout key travels in the map but is kept out of the specs,
 * and a spec without an extension counts as ipynb.
 */
#include "cli/format_args.h"

#include <charconv>

#include "cli/path_names.h"
#include "util/utf8.h"

namespace nbw {

namespace {

// Keys the command line accepts that steer the ipynb file rather than the text format.
constexpr std::string_view kIpynbLayoutKey = "ipynb_layout";

// Accepts one optional sign and then digits only: "+5" gives 5, while "+-5", "-" and numbers
// beyond 64 bits give nothing.
std::optional<int64_t> parse_int64(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (text.starts_with('+')) text.remove_prefix(1);  // from_chars takes no "+"
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool contains_name(const std::vector<std::string_view>& names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// Text that is neither a boolean word nor an integer stays a string, so "1" becomes the number 1
// and "yes" remains "yes".
Json format_option_value(std::string_view text) {
  if (text == "true" || text == "True") return true;
  if (text == "false" || text == "False") return false;
  if (std::optional<int64_t> number = parse_int64(text)) return *number;
  return std::string(text);
}

// The command line's options override what the format string itself said (`--to py --opt
// format_name=percent`); options that do not describe a text format (ipynb_layout) are kept apart from the format
// value.
void merge_options(FormatSpec& spec, const FormatOptions& options) {
  for (const auto& [key, value] : options) {
    if (key == kIpynbLayoutKey) continue;
    spec.insert_or_assign(key, value);
  }
}

}  // namespace

Result<FormatOptions, std::string> parse_format_options(const std::vector<std::string>& entries) {
  FormatOptions options;
  for (const std::string& entry : entries) {
    // Splitting at the first "=" leaves later ones in the value: "a=b=c" gives key "a" and value
    // "b=c". A repeated key keeps its last value.
    size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    std::string_view key = trim_unicode(std::string_view(entry).substr(0, equals));
    std::string_view value = trim_unicode(std::string_view(entry).substr(equals + 1));
    // Only the boolean options take a boolean; every other option is text ("suffix=1" gives the suffix "1").
    bool boolean = contains_name(boolean_format_options(), key);
    options.insert_or_assign(std::string(key), boolean ? format_option_value(value) : Json(std::string(value)));
  }
  // The check sees a copy without the layout key, which the returned map still holds.
  FormatSpec checked;
  for (const auto& [key, value] : options) {
    if (key != kIpynbLayoutKey) checked.emplace(key, value);
  }
  if (auto valid = check_format_options(checked); !valid) return fail(std::move(valid.error().message));
  return options;
}

FormatSpec format_from_option(std::string_view text, const FormatOptions& options) {
  FormatSpec spec = parse_format_or_extension(text);
  merge_options(spec, options);
  return spec;
}

Result<FormatSpec, CliError> format_from_option_for(std::string_view text, const Json& metadata,
                                                    const FormatOptions& options) {
  FormatSpec spec = format_from_option(text, options);
  // Resolved after the merge, so an extension set through the options is taken into account too.
  if (auto resolved = resolve_auto_extension(spec, metadata); !resolved) {
    return fail(CliError::from(NotebookError::format(std::move(resolved.error()))));
  }
  return spec;
}

std::optional<FormatSpec> format_from_path(std::string_view path, const FormatOptions& options) {
  std::optional<std::string_view> extension = path_extension(path);
  // Without a usable extension the options are dropped as well, and the caller chooses the
  // fallback.
  if (!extension || !is_valid_utf8(*extension)) return std::nullopt;
  FormatSpec spec{{"extension", "." + std::string(*extension)}};
  merge_options(spec, options);
  return spec;
}

std::string extension_or_ipynb(const FormatSpec& spec) {
  std::string_view extension = spec_text(spec, "extension");
  return extension.empty() ? std::string(".ipynb") : std::string(extension);
}

// Missing or non-UTF-8 extensions count as ipynb, in line with format_from_path returning nothing
// and extension_or_ipynb filling the gap. The comparison is case-sensitive.
bool is_ipynb_path(std::string_view path) {
  std::optional<std::string_view> extension = path_extension(path);
  return !extension || *extension == "ipynb" || !is_valid_utf8(*extension);
}

}  // namespace nbw
