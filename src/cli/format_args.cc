#include "cli/format_args.h"

#include "cli/path_names.h"
#include "util/utf8.h"

namespace nbw {

namespace {

std::string json_as_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return {};
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::string: return value.get<std::string>();
    default: return value.dump();  // numbers, and the rare array or object, in compact JSON
  }
}

std::string_view value_or_empty(const TextFormatSpec& spec, std::string_view key) {
  auto it = spec.find(key);
  return it == spec.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

TextFormatSpec to_text_spec(const FormatSpec& spec) {
  TextFormatSpec text;
  for (const auto& [key, value] : spec) text.emplace(key, json_as_text(value));
  return text;
}

FormatSpec to_format_spec(const TextFormatSpec& spec) {
  FormatSpec json;
  for (const auto& [key, value] : spec) json.emplace(key, Json(value));
  return json;
}

TextFormatSpec format_from_option(std::string_view text) { return to_text_spec(parse_format_or_extension(text)); }

Result<TextFormatSpec, CliError> format_from_option_for(std::string_view text, const Json& metadata) {
  FormatSpec spec = parse_format_or_extension(text);
  if (auto resolved = resolve_auto_extension(spec, metadata); !resolved) {
    return fail(CliError::from(NotebookError::format(std::move(resolved.error()))));
  }
  return to_text_spec(spec);
}

std::optional<TextFormatSpec> format_from_path(std::string_view path) {
  std::optional<std::string_view> extension = path_extension(path);
  if (!extension || !is_valid_utf8(*extension)) return std::nullopt;
  return TextFormatSpec{{"extension", "." + std::string(*extension)}};
}

std::string extension_or_ipynb(const TextFormatSpec& spec) {
  auto it = spec.find("extension");
  return it == spec.end() ? std::string(".ipynb") : it->second;
}

std::string short_format_string(const TextFormatSpec& spec) {
  std::string_view extension = value_or_empty(spec, "extension");
  while (extension.starts_with('.')) extension.remove_prefix(1);
  std::string text(extension);
  std::string_view name = value_or_empty(spec, "format_name");
  if (!name.empty()) {
    text += ':';
    text += name;
  }
  return text.empty() ? std::string("ipynb") : text;
}

bool is_ipynb_path(std::string_view path) {
  std::optional<std::string_view> extension = path_extension(path);
  return !extension || *extension == "ipynb" || !is_valid_utf8(*extension);
}

}  // namespace nbw
