#include "formats/guess.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "formats/header.h"
#include "formats/markdown.h"
#include "model/tool_metadata.h"
#include "text/code_scan.h"
#include "text/languages.h"
#include "text/magics.h"
#include "util/comma_list.h"
#include "util/lines.h"
#include "util/regex.h"

namespace nbw {

namespace {

// A dot followed by the text after the last dot ("py", ".py" and "nb.py" all give ".py").
std::string normalize_extension(std::string_view extension) {
  size_t dot = extension.rfind('.');
  return "." + std::string(dot == std::string_view::npos ? extension : extension.substr(dot + 1));
}

// Calls `fn` on each line of `text` exactly as split_lines gives them, without building the list,
// until `fn` returns false.
template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t stop = nl == std::string_view::npos ? text.size() : nl;
    if (nl != std::string_view::npos && stop > start && text[stop - 1] == '\r') --stop;
    if (!fn(text.substr(start, stop - start))) return;
    if (nl == std::string_view::npos) return;
    start = nl + 1;
  }
}

// The lines of a text split only as far as needed: headers are decided by the first few lines,
// and splitting a large text whole for them would cost more than reading it.
class TopLines {
 public:
  explicit TopLines(std::string_view text) : text_(text) {
    size_t start = 0;
    while (start < text.size() && prefix_.size() < PREFIX_LINES) {
      size_t nl = text.find('\n', start);
      size_t stop = nl == std::string_view::npos ? text.size() : nl;
      if (nl != std::string_view::npos && stop > start && text[stop - 1] == '\r') --stop;
      prefix_.push_back(text.substr(start, stop - start));
      start = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    complete_ = start >= text.size();
  }

  HeaderReadResult read(std::string_view comment, std::string_view suffix, std::string_view ext) {
    HeaderReadResult r = read_header(prefix_, comment, suffix, ext, true);
    if (complete_ || r.lines_examined < prefix_.size()) return r;
    if (all_.empty()) all_ = split_lines(text_);
    return read_header(all_, comment, suffix, ext, true);
  }

 private:
  static constexpr size_t PREFIX_LINES = 64;
  std::string_view text_;
  std::vector<std::string_view> prefix_, all_;
  bool complete_ = false;
};

Json header_metadata_of_lines(TopLines& lines, const std::string& ext) {
  std::string_view comment = "#", suffix;
  if (is_markdown_extension(ext)) {
    comment = "";
  } else if (const ScriptLanguage* row = find_script_language(ext)) {
    comment = row->comment;
    suffix = row->comment_suffix;
  }
  Json metadata = lines.read(comment, suffix, ext).metadata;
  if ((ext == ".r" || ext == ".R") && metadata.empty()) {
    Json spin = lines.read("#'", "", ext).metadata;
    if (!spin.empty()) return spin;
  }
  return metadata;
}

bool records_text_representation(const Json& metadata) {
  const Json* own = tool_metadata(metadata);
  return own && own->contains("text_representation");
}

// True when `line`, after its leading blanks, starts with `comment`.
bool is_commented(std::string_view line, std::string_view comment) {
  size_t indent = line.find_first_not_of(" \t");
  return indent != std::string_view::npos && line.substr(indent).starts_with(comment);
}

// The markers of each format found in a script, counted outside strings.
struct MarkerCounts {
  size_t double_percent = 0, magics = 0, sphinx = 0, spin = 0, vim = 0, region = 0, marimo = 0;
};

MarkerCounts count_markers(std::string_view text, std::string_view ext, const ScriptLanguage& row) {
  const std::string c = quote_regex(row.comment);
  const std::array<const RE2*, 3> double_percent = {&regex("^" + c + "( %%|%%)$"), &regex("^" + c + "( %%|%%)\\s"),
                                                    &regex("^" + c + "( <codecell>| In\\[[0-9 ]*\\]:?)")};
  const RE2& sphinx = regex("^#( |)#{19,}\\s*$");
  const RE2& vim = regex("^" + c + "\\s*\\{\\{\\{");
  const RE2& region = regex("^" + c + "\\s*region");
  const bool is_r = ext == ".r" || ext == ".R";
  const bool is_py = ext == ".py";

  MarkerCounts n;
  QuoteTracker tracker(is_r ? "R" : "python");
  for_each_line(text, [&](std::string_view line) {
    tracker.read_line(line);
    if (tracker.is_quoted()) return true;
    re2::StringPiece piece(line.data(), line.size());
    // Every comment-led pattern starts with the comment, so most code lines skip them all.
    if (line.starts_with(row.comment)) {
      for (const RE2* re : double_percent)
        if (RE2::PartialMatch(piece, *re)) {
          ++n.double_percent;
          break;
        }
      if (RE2::PartialMatch(piece, vim)) ++n.vim;
      if (RE2::PartialMatch(piece, region)) ++n.region;
    } else if (n.magics == 0 && !is_commented(line, row.comment) && is_magic_line(line, row.language, true, false)) {
      // Only whether there is a magic matters, so the test stops after the first. A commented
      // magic is none, indented or not: percent scripts comment the magics of indented code too.
      ++n.magics;
    }
    if (is_py && line.starts_with('#') && RE2::PartialMatch(piece, sphinx)) ++n.sphinx;
    if (is_r && line.starts_with("#'")) ++n.spin;
    if (is_py && (line == "app = marimo.App()" || line == "import marimo" || line.starts_with("@app.cell"))) ++n.marimo;
    // Percent markers together with a magic settle the question whatever follows.
    return n.double_percent == 0 || n.magics == 0;
  });
  return n;
}

std::optional<FormatGuess> decide(const MarkerCounts& n) {
  if (n.double_percent >= 1) return FormatGuess{n.magics >= 1 ? "hydrogen" : "percent", {}};
  if (n.marimo >= 2) return FormatGuess{"marimo", {}};
  if (n.vim >= 1) return FormatGuess{"light", {{"cell_markers", "{{{,}}}"}}};
  if (n.region >= 1) return FormatGuess{"light", {{"cell_markers", "region,endregion"}}};
  if (n.sphinx >= 2) return FormatGuess{"sphinx", {}};
  if (n.spin >= 1) return FormatGuess{"spin", {}};
  return std::nullopt;
}

// The format name the header's own records give, `known` being the caller's reading of a
// `formats` text, used when it is the header's.
std::optional<std::string> recorded_format_name(const Json& metadata, const std::string& ext,
                                                const ParsedFormats* known) {
  const std::string* formats = tool_metadata_text(metadata, "formats");
  if (known && known->filled && formats && *formats == known->text &&
      extension_from_metadata(metadata) == known->auto_extension) {
    return default_format_name(metadata, ext, known->as_written, true);
  }
  return default_format_name(metadata, ext, std::nullopt, true);
}

FormatGuess guess_from_text(std::string_view text, TopLines& lines, std::string_view extension,
                            const ParsedFormats* header_formats) {
  const std::string ext = normalize_extension(extension);
  Json metadata = header_metadata_of_lines(lines, ext);
  if (records_text_representation(metadata))
    if (auto name = recorded_format_name(metadata, ext, header_formats)) return FormatGuess{*name, {}};

  if (const ScriptLanguage* row = find_script_language(ext))
    if (auto guess = decide(count_markers(text, ext, *row))) return *guess;

  if (ext == ".md" || ext == ".markdown") {
    bool div = false;
    for_each_line(text, [&](std::string_view line) {
      div = line.size() > 2 && line.starts_with(":::");
      return !div;
    });
    if (div) return FormatGuess{"pandoc", {}};
  }

  auto row = find_text_format(ext);
  return FormatGuess{row.ok() ? std::string((*row)->format_name) : std::string("light"), {}};
}

// Comment strings (with their suffixes) a header may be written with in a text of unknown kind:
// "#" first, then every other comment of the language table, then none (a Markdown header).
const std::vector<std::pair<std::string_view, std::string_view>>& candidate_comments() {
  static const std::vector<std::pair<std::string_view, std::string_view>> comments = [] {
    std::vector<std::pair<std::string_view, std::string_view>> out{{"#", ""}};
    for (const ScriptLanguage& row : language_table()) {
      bool seen = std::any_of(out.begin(), out.end(), [&](const auto& c) { return c.first == row.comment; });
      if (!seen) out.emplace_back(row.comment, row.comment_suffix);
    }
    out.emplace_back("", "");
    return out;
  }();
  return comments;
}

bool is_json(std::string_view text) {
  try {
    return Json::accept(text);
  } catch (...) {
    return false;
  }
}

void move_top_level_key(Json& metadata, Json& n, const char* from, const char* to) {
  auto it = metadata.find(from);
  if (it == metadata.end()) return;
  n[to] = std::move(*it);
  metadata.erase(it);
}

// Old versions wrote paired formats without the dot of a suffix ("nb.py" for ".nb.py").
std::string dotted_legacy_formats(std::string_view formats) {
  std::string out;
  bool first = true;
  for (const std::string& piece : split_comma_list(formats)) {
    if (!first) out += ',';
    first = false;
    size_t dot = piece.rfind('.');
    if (dot != std::string::npos && dot != 0) out += '.';
    out += piece;
  }
  return out;
}

void fill(ParsedFormats& parsed, std::string text, std::optional<std::string> auto_extension,
          std::vector<FormatSpec> as_written, const Json& metadata) {
  parsed.filled = true;
  parsed.as_written = std::move(as_written);
  parsed.canonical = format_list_to_string(parsed.as_written);
  // A list not yet in canonical form may read back otherwise once printed ("md:markdown" reads
  // as "md"); what is handed on must be what the stored text says.
  parsed.specs = parsed.canonical == text ? parsed.as_written : parse_format_list(parsed.canonical, &metadata, false);
  parsed.text = std::move(text);
  parsed.auto_extension = std::move(auto_extension);
}

}  // namespace

Json read_header_metadata(std::string_view text, std::string_view extension) {
  TopLines lines(text);
  return header_metadata_of_lines(lines, normalize_extension(extension));
}

FormatGuess guess_format_name(std::string_view text, std::string_view extension, const ParsedFormats* header_formats) {
  TopLines lines(text);
  return guess_from_text(text, lines, extension, header_formats);
}

std::string format_of_text(std::string_view text) {
  if (is_json(text)) return "ipynb";
  TopLines lines(text);
  for (auto [comment, suffix] : candidate_comments()) {
    Json metadata = lines.read(comment, suffix, "").metadata;
    const Json* repr = text_representation(metadata);
    if (!repr) continue;
    auto ext = repr->find("extension");
    if (ext == repr->end() || !ext->is_string() || ext->get_ref<const std::string&>().empty()) continue;
    const std::string& e = ext->get_ref<const std::string&>();
    return e.substr(1) + ":" + guess_from_text(text, lines, e, nullptr).format_name;
  }
  bool fence = false;
  for_each_line(text, [&](std::string_view line) {
    fence = line == "```";
    return !fence;
  });
  if (fence) return "md";
  return "py:" + guess_from_text(text, lines, ".py", nullptr).format_name;
}

ParsedFormats parsed_formats_of(std::string text, const std::vector<FormatSpec>& entries, const Json& metadata) {
  // parse_format with the metadata differs from it without only on ".auto", which it resolves from
  // the notebook's language (or leaves, and the list then drops the entry).
  std::optional<std::string> auto_extension = extension_from_metadata(metadata);
  std::vector<FormatSpec> as_written;
  as_written.reserve(entries.size());
  for (const FormatSpec& entry : entries) {
    if (spec_text(entry, "extension") != ".auto") {
      as_written.push_back(entry);
      continue;
    }
    if (!auto_extension) continue;
    FormatSpec resolved = entry;
    resolved["extension"] = *auto_extension;
    if (check_format(resolved)) as_written.push_back(std::move(resolved));
  }
  ParsedFormats parsed;
  fill(parsed, std::move(text), std::move(auto_extension), std::move(as_written), metadata);
  return parsed;
}

std::vector<FormatSpec> normalize_format_metadata(Json& metadata) {
  ParsedFormats parsed;
  return normalize_format_metadata(metadata, parsed);
}

std::vector<FormatSpec> normalize_format_metadata(Json& metadata, ParsedFormats& parsed) {
  if (!metadata.is_object()) return {};
  for (const char* legacy : {"formats", "format_version"}) {
    auto it = metadata.find(std::string("qwelt_") + legacy);
    if (it == metadata.end()) continue;
    Json value = std::move(*it);
    metadata.erase(it);
    metadata[std::string("nbweaver_") + legacy] = std::move(value);
  }

  // Work inside the metadata so that ".auto" formats can be resolved against it; the original
  // `nbweaver` value comes back when nothing was gathered.
  std::optional<Json> original;
  const std::string key(TOOL_METADATA_KEY);
  auto existing = metadata.find(key);
  if (existing != metadata.end() && !existing->is_object()) original = std::move(*existing);
  bool had_object = existing != metadata.end() && !original;
  Json& n = metadata[key];
  if (!n.is_object()) n = Json::object();

  move_top_level_key(metadata, n, "nbweaver_formats", "formats");
  if (auto it = metadata.find("nbweaver_format_version"); it != metadata.end()) {
    n["text_representation"] = Json{{"format_version", std::move(*it)}};
    metadata.erase(it);
  }
  for (const char* key : {"main_language", "encoding", "executable"}) move_top_level_key(metadata, n, key, key);

  if (auto it = n.find("metadata_filter"); it != n.end()) {
    Json filter = std::move(*it);
    n.erase(it);
    if (filter.is_object()) {
      if (auto nb = filter.find("notebook"); nb != filter.end()) n["notebook_metadata_filter"] = std::move(*nb);
      if (auto cells = filter.find("cells"); cells != filter.end()) n["cell_metadata_filter"] = std::move(*cells);
    }
  }

  std::vector<FormatSpec> paired;
  auto formats = n.find("formats");
  if (formats != n.end() && formats->is_string()) {
    auto repr = n.find("text_representation");
    if (repr != n.end() && repr->is_object()) {
      auto version = repr->find("nbweaver_version");
      if (version != repr->end() && version->is_string() && version->get_ref<const std::string&>().starts_with("0."))
        *formats = dotted_legacy_formats(formats->get_ref<const std::string&>());
    }
    std::string text = formats->get<std::string>();
    std::optional<std::string> auto_extension = extension_from_metadata(metadata);
    if (!parsed.filled || parsed.text != text || parsed.auto_extension != auto_extension) {
      std::vector<FormatSpec> as_written = parse_format_list(text, &metadata, false);
      fill(parsed, std::move(text), std::move(auto_extension), std::move(as_written), metadata);
    }
    paired = parsed.specs;
    metadata[key]["formats"] = parsed.canonical;
  }

  if (metadata[key].empty() && !had_object) {
    if (original)
      metadata[key] = std::move(*original);
    else
      metadata.erase(key);
  }
  return paired;
}

}  // namespace nbw
