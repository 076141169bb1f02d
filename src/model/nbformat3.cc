#include "model/nbformat3.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "model/json_io.h"

namespace nbw {
namespace {

// Version 4 cells read from upgraded documents carry ids from this minor version on.
constexpr int kUpgradedMinor = 5;

// A heading level beyond any real one must not turn into a huge run of "#".
constexpr int64_t kMaxHeadingLevel = 100;

// The short data keys of v3 outputs and the MIME types they stand for, in the order the upgrade
// applies them (a later alias overwrites an existing MIME entry the same way).
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kMimeAliases = {{
    {"text", "text/plain"},
    {"html", "text/html"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpeg", "image/jpeg"},
    {"latex", "text/latex"},
    {"json", "application/json"},
    {"javascript", "application/javascript"},
}};

// Removes `key` from `object` and returns its value, or `fallback` when absent.
Json take(Json& object, std::string_view key, Json fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  Json value = std::move(*it);
  object.erase(it);
  return value;
}

// A source kept as a list of lines, joined the way notebook readers join them.
std::string joined_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return value.is_null() ? std::string() : to_json_compact(value);
  std::string text;
  for (const Json& piece : value) text += piece.is_string() ? piece.get<std::string>() : to_json_compact(piece);
  return text;
}

// The length of the line break starting at `text[i]` as Python's str.splitlines knows them
// (\n, \r, \r\n, \v, \f, \x1c-\x1e, U+0085, U+2028, U+2029); 0 when none starts there.
size_t line_break_at(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e)) return 1;
  std::string_view rest = text.substr(i);
  if (rest.starts_with("\xc2\x85")) return 2;
  if (rest.starts_with("\xe2\x80\xa8") || rest.starts_with("\xe2\x80\xa9")) return 3;
  return 0;
}

// The lines of a heading joined by single spaces (a heading is one line in Markdown).
std::string single_line(std::string_view text) {
  std::string out;
  size_t start = 0;
  bool first = true;
  for (size_t i = 0; i < text.size();) {
    size_t length = line_break_at(text, i);
    if (length == 0) {
      ++i;
      continue;
    }
    if (!first) out += ' ';
    out.append(text.substr(start, i - start));
    first = false;
    i += length;
    start = i;
  }
  if (start < text.size()) {
    if (!first) out += ' ';
    out.append(text.substr(start));
  }
  return out;
}

int64_t heading_level(const Json& level) {
  int64_t n = 1;
  if (level.is_number_unsigned())
    n = static_cast<int64_t>(std::min<uint64_t>(level.get<uint64_t>(), kMaxHeadingLevel));
  else if (level.is_number_integer())
    n = level.get<int64_t>();
  return std::clamp<int64_t>(n, 0, kMaxHeadingLevel);
}

void rename_mime_aliases(Json& object) {
  if (!object.is_object()) return;
  for (const auto& [alias, mime] : kMimeAliases) {
    auto it = object.find(alias);
    if (it == object.end()) continue;
    Json value = std::move(*it);
    object.erase(it);
    object[std::string(mime)] = std::move(value);
  }
}

std::string where(std::string_view what, size_t index) { return std::string(what) + " " + std::to_string(index); }

Result<Json, std::string> upgrade_output(Json output, const std::string& place) {
  if (!output.is_object()) return fail(place + " is not an object");
  auto type_it = output.find("output_type");
  const std::string type = type_it != output.end() && type_it->is_string() ? type_it->get<std::string>() : "";
  if (type == "pyout" || type == "display_data") {
    if (!output.contains("metadata")) output["metadata"] = Json::object();
    if (type == "pyout") {
      output["output_type"] = "execute_result";
      output["execution_count"] = take(output, "prompt_number", nullptr);
    }
    Json data = Json::object();
    for (auto it = output.begin(); it != output.end();) {
      if (it.key() == "output_type" || it.key() == "execution_count" || it.key() == "metadata") {
        ++it;
        continue;
      }
      data[it.key()] = std::move(*it);
      it = output.erase(it);
    }
    rename_mime_aliases(data);
    rename_mime_aliases(output["metadata"]);
    // v3 kept JSON data as text; text that is no JSON stays text rather than being lost.
    if (auto json = data.find("application/json"); json != data.end() && json->is_string()) {
      if (Result<Json, std::string> parsed = parse_json(json->get<std::string>()); parsed) *json = std::move(*parsed);
    }
    output["data"] = std::move(data);
  } else if (type == "pyerr") {
    output["output_type"] = "error";
  } else if (type == "stream") {
    output["name"] = take(output, "stream", "stdout");
  }
  return output;
}

Result<Json, std::string> upgrade_cell(Json cell, const std::string& place) {
  if (!cell.is_object()) return fail(place + " is not an object");
  if (!cell.contains("metadata")) cell["metadata"] = Json::object();
  auto type_it = cell.find("cell_type");
  const std::string type = type_it != cell.end() && type_it->is_string() ? type_it->get<std::string>() : "";
  if (type == "code") {
    cell.erase("language");
    if (auto collapsed = cell.find("collapsed"); collapsed != cell.end()) {
      if (!cell["metadata"].is_object()) return fail(place + ": `metadata` is not an object");
      Json value = std::move(*collapsed);
      cell.erase(collapsed);
      cell["metadata"]["collapsed"] = std::move(value);
    }
    cell["source"] = take(cell, "input", "");
    cell["execution_count"] = take(cell, "prompt_number", nullptr);
    Json outputs = take(cell, "outputs", Json::array());
    if (!outputs.is_array()) return fail(place + ": `outputs` is not an array");
    Json upgraded = Json::array();
    for (size_t i = 0; i < outputs.size(); ++i) {
      Result<Json, std::string> output = upgrade_output(std::move(outputs[i]), place + ", " + where("output", i));
      if (!output) return output;
      upgraded.push_back(std::move(output).value());
    }
    cell["outputs"] = std::move(upgraded);
  } else if (type == "heading") {
    cell["cell_type"] = "markdown";
    const int64_t level = heading_level(take(cell, "level", 1));
    const std::string text = joined_text(cell.value("source", Json("")));
    cell["source"] = std::string(static_cast<size_t>(level), '#') + " " + single_line(text);
  } else if (type == "html") {
    cell["cell_type"] = "markdown";
  }
  return cell;
}

}  // namespace

bool is_nbformat3_document(const Json& document) {
  if (!document.is_object()) return false;
  auto version = document.find("nbformat");
  return version != document.end() && version->is_number_integer() && version->get<int64_t>() == 3;
}

Result<Json, std::string> upgrade_nbformat3(Json document) {
  if (!document.is_object()) return fail(std::string("the notebook is not an object"));
  Json& metadata = document["metadata"];
  if (!metadata.is_object()) return fail(std::string("`metadata` is not an object"));
  // The version a notebook was upgraded from is transient: Jupyter never saves it in a file.
  document.erase("orig_nbformat");
  document.erase("orig_nbformat_minor");
  metadata.erase("name");
  metadata.erase("signature");

  if (!document.contains("worksheets")) return fail(std::string("missing field `worksheets`"));
  Json worksheets = take(document, "worksheets", Json::array());
  if (!worksheets.is_array()) return fail(std::string("`worksheets` is not an array"));
  Json cells = Json::array();
  for (size_t w = 0; w < worksheets.size(); ++w) {
    Json& sheet = worksheets[w];
    const std::string sheet_place = where("worksheet", w);
    if (!sheet.is_object()) return fail(sheet_place + " is not an object");
    auto sheet_cells = sheet.find("cells");
    if (sheet_cells == sheet.end()) return fail(sheet_place + " has no `cells`");
    if (!sheet_cells->is_array()) return fail(sheet_place + ": `cells` is not an array");
    for (size_t c = 0; c < sheet_cells->size(); ++c) {
      Result<Json, std::string> cell =
          upgrade_cell(std::move((*sheet_cells)[c]), sheet_place + ", " + where("cell", c));
      if (!cell) return cell;
      cells.push_back(std::move(cell).value());
    }
  }
  document["cells"] = std::move(cells);
  document["nbformat"] = 4;
  document["nbformat_minor"] = kUpgradedMinor;
  return document;
}

}  // namespace nbw
