// Decoding the cells of scripts.
#include "formats/script_body.h"

#include <algorithm>

#include "text/cell_options.h"
#include "text/code_scan.h"
#include "text/languages.h"
#include "util/lines.h"
#include "util/regex.h"
#include "util/utf8.h"

namespace nbw {

namespace {

bool is_code_or_unset(const std::optional<CellType>& t) { return !t || *t == CellType::Code; }

const Json& empty_object() {
  static const Json* empty = new Json(Json::object());
  return *empty;
}

const Json& metadata_or_empty(const ReaderState& state) { return state.metadata ? *state.metadata : empty_object(); }

// The lines of text that was joined from lines with line feeds: every line feed is a join, so a
// carriage return before one is data of its line (split again as text, a line "\r" would lose it).
// An empty text gives no lines, and a final line feed no extra empty line.
EditableLines owned_lines_of(std::string_view text) {
  EditableLines out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    out.push_back_owned(std::string(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Triple-quoted Markdown in a ".py" body: the text between the quotes, with the quotes recorded as
// `cell_marker`. Returns nothing when the body is not one triple-quoted string.
std::optional<EditableLines> decode_triple_quoted(ReaderState& state, std::span<const std::string_view> body) {
  // Most bodies are commented text: their first character rules them out without joining them.
  auto first = std::find_if(body.begin(), body.end(), [](std::string_view l) { return !is_blank_line(l); });
  if (first == body.end()) return std::nullopt;
  char opening = trim_unicode(*first).front();
  if (opening != '"' && opening != '\'' && opening != 'r' && opening != 'R') return std::nullopt;

  std::string joined = join_lines(body, "\n");
  std::string_view text = trim_unicode(joined);
  for (std::string_view prefix : {"", "r", "R"}) {
    for (std::string_view quote : {"\"\"\"", "'''"}) {
      std::string left = std::string(prefix) + std::string(quote);
      std::string right(quote);
      if (!text.starts_with(left) || !text.ends_with(right) || text.size() < left.size() + right.size()) {
        continue;
      }
      std::string_view inner = text.substr(left.size(), text.size() - left.size() - right.size());
      if (inner.starts_with('\n')) {
        inner.remove_prefix(1);
        left += '\n';
      }
      if (inner.ends_with('\n')) {
        inner.remove_suffix(1);
        right.insert(right.begin(), '\n');
      }
      if (!state.metadata) state.metadata = Json::object();
      bool both_breaks = left.size() == 4 && right.size() == 4;
      if (prefix.empty()) {
        if (both_breaks) (*state.metadata)["cell_marker"] = left.substr(0, 3);
      } else if (both_breaks) {
        (*state.metadata)["cell_marker"] = left;
      } else {
        (*state.metadata)["cell_marker"] = left + "," + right;
      }
      return owned_lines_of(inner);
    }
  }
  return std::nullopt;
}

// Strips `comment`/`suffix` from every line. Lines that were rewritten before are owned by `lines`,
// so the stripped views point into it: it is kept alive in `keep` for as long as the reader lives.
EditableLines strip_comment(EditableLines lines, std::string_view comment, std::string_view suffix,
                            std::vector<EditableLines>& keep) {
  std::vector<std::string_view> stripped;
  stripped.reserve(lines.size());
  for (std::string_view line : lines.views()) stripped.push_back(strip_comment_from_line(line, comment, suffix));
  keep.push_back(std::move(lines));
  return EditableLines(std::move(stripped));
}

// Cells in Go notebooks keep "%%" cell magics behind "//gonb:" so that the script stays Go.
void unescape_go_cell_magics(EditableLines& lines) {
  static const std::string_view pattern = R"(^((//\s*)*)(//\s*gonb:%%))";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("gonb:%%") == std::string_view::npos) continue;
    if (!regex_search(lines[i], pattern)) continue;
    lines.replace(i, regex_replace_all(lines[i], pattern, "${1}%%"));
  }
}

}  // namespace

void parse_script_options(ReaderState& state, std::string_view text) {
  state.cell_metadata_json = state.cell_metadata_json || is_json_options(text);
  CellOptions parsed = parse_cell_options(text, /*allow_title=*/true);
  Json metadata = parsed.metadata.is_object() ? std::move(parsed.metadata) : Json::object();
  std::string title = std::move(parsed.title);

  struct Tag {
    std::string_view text, cell_type, region_name;
  };
  // "[code]" is written only where a marker must say that it starts a cell (after code that left
  // a string open).
  for (const Tag& tag : {Tag{"[markdown]", "markdown", ""}, Tag{"[raw]", "raw", ""}, Tag{"[md]", "markdown", "md"},
                         Tag{"[code]", "code", ""}}) {
    if (title.find(tag.text) == std::string::npos) continue;
    std::string rest;
    rest.reserve(title.size());
    for (size_t pos = 0; pos < title.size();) {
      size_t found = title.find(tag.text, pos);
      if (found == std::string::npos) {
        rest.append(title, pos);
        break;
      }
      rest.append(title, pos, found - pos);
      pos = found + tag.text.size();
    }
    metadata["cell_type"] = std::string(tag.cell_type);
    if (!tag.region_name.empty()) metadata["region_name"] = std::string(tag.region_name);
    std::string_view trimmed = trim_unicode(rest);
    if (!trimmed.empty()) metadata["title"] = std::string(trimmed);
    state.metadata = std::move(metadata);
    return;
  }

  std::string_view rest = title;
  size_t depth = 0;
  while (!rest.empty() && rest.front() == '%') {
    rest.remove_prefix(1);
    ++depth;
  }
  if (depth > 0) {
    metadata["cell_depth"] = static_cast<int64_t>(depth);
    rest = trim_unicode(rest);
  }
  if (!rest.empty()) metadata["title"] = std::string(rest);
  state.metadata = std::move(metadata);
}

EditableLines decode_script_body(ReaderState& state, std::span<const std::string_view> body) {
  if (state.ext == ".py" && !is_cell_active(".py", metadata_or_empty(state), is_code_or_unset(state.cell_type))) {
    if (std::optional<EditableLines> quoted = decode_triple_quoted(state, body)) return std::move(*quoted);
  }

  const Json& md = metadata_or_empty(state);
  bool has_active_key = md.is_object() && md.contains("active");
  std::vector<std::string_view> body_lines(body.begin(), body.end());
  if (!is_cell_active(state.ext, md, true) ||
      (!has_active_key && state.language && !is_same_language(*state.language, state.default_language))) {
    std::string_view comment = (state.ext == ".r" || state.ext == ".R") ? std::string_view("#") : state.comment;
    return EditableLines(strip_comment_from_lines(body_lines, comment, ""));
  }

  EditableLines lines(std::move(body_lines));
  std::string_view lang = state.language ? std::string_view(*state.language) : std::string_view(state.default_language);
  bool text_cell = !is_code_or_unset(state.cell_type);
  bool magic_rules_apply = !state.markdown_prefix || !text_cell || *state.markdown_prefix != "#'";
  if (text_cell && !state.uncomment_magics_in_text_cells) magic_rules_apply = false;
  std::string_view prefix = state.markdown_prefix ? std::string_view(*state.markdown_prefix) : state.comment;
  // Text is written with its magics behind the language's comment, inside the file's comment. Where
  // the two differ (a C++ notebook in a .py file: "# // %time x"), the file's comes off first.
  const bool magics_inside_text_comment = text_cell && prefix != magic_comment(lang);
  const bool uncomment_magics = magic_rules_apply && state.comment_magics.value_or(true);
  if (uncomment_magics) {
    if (!is_cell_active(state.ext, md, true)) {
      lines = strip_comment(std::move(lines), state.comment, "", state.retained);
    } else if (!magics_inside_text_comment) {
      uncomment_magic_lines(lines, lang, /*global_escape=*/true, state.explicit_start);
      if (!text_cell && !state.explicit_start && needs_explicit_cell_start(lines.views(), lang, true)) {
        if (!state.metadata) state.metadata = Json::object();
        (*state.metadata)["comment_questions"] = false;
      }
    }
  }

  if (state.default_language == "go" && !state.language) unescape_go_cell_magics(lines);

  if (!text_cell && !state.unescape_light_cell_starts) return lines;
  if (!text_cell) {
    // Only escaped cell starts change; a body without any is left alone without walking it again.
    std::span<const std::string_view> views = lines.views();
    if (std::any_of(views.begin(), views.end(),
                    [&](std::string_view l) { return is_escapable_cell_start(l, state.cell_start_escape); })) {
      unescape_cell_starts(lines, state.cell_start_escape, lang);
    }
    return lines;
  }
  lines = strip_comment(std::move(lines), prefix, state.comment_suffix, state.retained);
  if (uncomment_magics && magics_inside_text_comment && is_cell_active(state.ext, md, true)) {
    uncomment_magic_lines(lines, lang, /*global_escape=*/true, state.explicit_start);
  }
  return lines;
}

}  // namespace nbw
