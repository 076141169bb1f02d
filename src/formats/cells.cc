// The cell reader and cell exporter frameworks.
#include "formats/cells.h"

#include <re2/re2.h>

#include <algorithm>

#include "formats/light.h"
#include "formats/markdown.h"
#include "formats/percent.h"
#include "formats/sphinx.h"
#include "formats/spin.h"
#include "model/metadata_filter.h"
#include "text/cell_options.h"
#include "text/code_scan.h"
#include "text/languages.h"
#include "util/lines.h"
#include "util/regex.h"
#include "util/utf8.h"

namespace nbw {

namespace {

// Converts between text lines and notebook cells for the format families, in both directions. For
// reading, the options select a family's reader, which fills a shared state from the marker
// options, collects and decodes the body, and leaves in the metadata what is needed to write the
// same text again. For writing, a state is built from the cell, its filtered metadata and the
// format, and is handed to the family's exporter. The two directions mirror each other in comment
// prefixes, magics, triple quotes and spacing keys, so a change to one side usually needs its
// counterpart. Many line lists are views, so the text behind them has to outlive them.
std::string_view family_name(CellReaderKind kind) {
  switch (kind) {
    case CellReaderKind::Light: return "light";
    case CellReaderKind::Percent: return "percent";
    case CellReaderKind::Hydrogen: return "hydrogen";
    case CellReaderKind::Spin: return "spin";
    case CellReaderKind::Markdown: return "markdown";
    case CellReaderKind::RMarkdown: return "rmarkdown";
    case CellReaderKind::Sphinx: return "sphinx";
  }
  return "unknown";
}

std::string_view family_name(ExporterKind kind) {
  switch (kind) {
    case ExporterKind::Markdown: return "markdown";
    case ExporterKind::RMarkdown: return "rmarkdown";
    case ExporterKind::Light: return "light";
    case ExporterKind::Bare: return "nomarker";
    case ExporterKind::Percent: return "percent";
    case ExporterKind::Hydrogen: return "hydrogen";
    case ExporterKind::Sphinx: return "sphinx";
    case ExporterKind::Spin: return "spin";
    case ExporterKind::NoExporter: return "unknown";
  }
  return "unknown";
}

// `what` opens the sentence, so it must be capitalized: "Writing" with family "unknown" gives
// "Writing the 'unknown' format is not supported yet".
NotebookError not_supported_yet(std::string_view what, std::string_view family) {
  return NotebookError::other(std::string(what) + " the '" + std::string(family) +
                              "' format is not supported yet");
}

// An unset type counts as code, in line with the fallback read uses when it builds the cell.
bool is_code_or_unset(const std::optional<CellType>& t) { return !t || *t == CellType::Code; }

// Built on first use and never destroyed, so references to it stay valid until the program ends.
const Json& empty_object() {
  static const Json* empty = new Json(Json::object());
  return *empty;
}

// The reference does not follow later changes: when the metadata is absent it names the shared
// empty object, even after the state gets metadata of its own.
const Json& metadata_or_empty(const ReaderState& state) {
  return state.metadata ? *state.metadata : empty_object();
}

// The body as owned lines split from `text` (a line feed ends a line, a carriage return before it
// goes with it; no extra empty line after a final line feed).
EditableLines owned_lines_of(std::string_view text) {
  EditableLines out;
  for (std::string_view line : split_lines(text)) out.push_back_owned(std::string(line));
  return out;
}

// Triple-quoted Markdown in a ".py" body: the text between the quotes, with the quotes recorded as
// `cell_marker`. Returns nothing when the body is not one triple-quoted string.
std::optional<EditableLines> decode_triple_quoted(ReaderState& state, std::span<const std::string_view> body) {
  // Most bodies are commented text: their first character rules them out without joining them.
  auto first = std::find_if(body.begin(), body.end(), [](std::string_view l) { return !is_blank_line(l); });
  // A body of blank lines alone stops here, so the front() below has a character to read. That
  // relies on is_blank_line and trim_unicode agreeing on what a space is.
  if (first == body.end()) return std::nullopt;
  char opening = trim_unicode(*first).front();
  if (opening != '"' && opening != '\'' && opening != 'r' && opening != 'R') return std::nullopt;

  std::string joined = join_lines(body, "\n");
  std::string_view text = trim_unicode(joined);
  for (std::string_view prefix : {"", "r", "R"}) {
    for (std::string_view quote : {"\"\"\"", "'''"}) {
      std::string left = std::string(prefix) + std::string(quote);
      std::string right(quote);
      // The length test stops the two quotes from overlapping: a text of just three quote
      // characters both starts and ends with the quote, but 3 is less than 3 + 3, so it is not
      // taken for a quoted string.
      if (!text.starts_with(left) || !text.ends_with(right) || text.size() < left.size() + right.size()) {
        continue;
      }
      std::string_view inner = text.substr(left.size(), text.size() - left.size() - right.size());
      // A line break right inside a quote belongs to the marker and not to the text. For a quoted
      // body spread over three lines, `left` and `right` each grow from 3 to 4 characters and
      // `inner` is the middle line alone.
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
      // `inner` views the local `joined`, which is gone after the return, so the lines must be
      // owned copies.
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
  // These views are taken before `lines` moves into `keep`, so rewritten text must keep its
  // address when an EditableLines is moved, also when `keep` itself grows.
  for (std::string_view line : lines.views()) stripped.push_back(strip_comment_from_line(line, comment, suffix));
  keep.push_back(std::move(lines));
  return EditableLines(std::move(stripped));
}

// Cells in Go notebooks keep "%%" cell magics behind "//gonb:" so that the script stays Go.
void unescape_go_cell_magics(EditableLines& lines) {
  // Group 1 holds the comment marks in front of the escape and is put back, so "//gonb:%%writefile
  // a" becomes "%%writefile a" and "// //gonb:%%" becomes "// %%".
  static const std::string_view pattern = R"(^((//\s*)*)(//\s*gonb:%%))";
  for (size_t i = 0; i < lines.size(); ++i) {
    // The pattern needs this literal text, so a plain search spares the other lines the regular
    // expression.
    if (lines[i].find("gonb:%%") == std::string_view::npos) continue;
    if (!regex_search(lines[i], pattern)) continue;
    lines.replace(i, regex_replace_all(lines[i], pattern, "${1}%%"));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared line predicates

bool is_blank_line(std::string_view line) {
  // Moves on by the byte width of each space, since a Unicode space can take several bytes. An
  // empty line never enters the loop and counts as blank.
  size_t i = 0;
  size_t len = 0;
  while (i < line.size()) {
    if (!is_unicode_space_at(line, i, &len)) return false;
    i += len;
  }
  return true;
}

// Looks at the first character alone, so a line made of spaces counts as indented too.
// next_nonblank_is_indented therefore passes over blank lines before asking.
bool is_indented_line(std::string_view line) { return is_unicode_space_at(line, 0, nullptr); }

// Asks for exactly two: the line before them must have text, so three trailing blank lines give
// false, and so does a body of fewer than three lines. A caller that cuts the two lines thus keeps
// at least one.
bool ends_with_two_blank_lines(std::span<const std::string_view> lines) {
  size_t n = lines.size();
  return n >= 3 && !is_blank_line(lines[n - 3]) && is_blank_line(lines[n - 2]) && is_blank_line(lines[n - 1]);
}

// The first line with text decides; when there is none the answer is false.
bool next_nonblank_is_indented(std::span<const std::string_view> lines) {
  for (std::string_view line : lines) {
    if (!is_blank_line(line)) return is_indented_line(line);
  }
  return false;
}

// An equal sign inside the braces does not matter, one before them does: {"a": "b=c"} is JSON
// style, while a="{b}" is key=value style. Text without a brace is never JSON style.
bool is_json_options(std::string_view text) {
  size_t brace = text.find('{');
  if (brace == std::string_view::npos) return false;
  size_t equal = text.find('=');
  return equal == std::string_view::npos || brace < equal;
}

size_t gap_to_next_cell(size_t end, size_t next, size_t total, bool explicit_end) {
  if (end >= total) return 1;
  size_t gap = next - end;
  if (explicit_end && next > end) gap -= 1;
  if (next >= total) gap += 1;
  return gap;
}

// ---------------------------------------------------------------------------------------------
// Reader selection and state

CellReaderKind select_reader_kind(const ReaderOptions& options) {
  // A known format name wins over the extension. An unknown name is no error: it falls through to
  // the extension, and an extension without a rule below gives the light reader.
  if (options.format_name) {
    std::string_view name = *options.format_name;
    // The bare format writes what the light reader reads, in every language: an R text without
    // markers read by the spin rules would take its commented Markdown for code.
    if (name == "light" || name == "nomarker") return CellReaderKind::Light;
    if (name == "percent") return CellReaderKind::Percent;
    if (name == "hydrogen") return CellReaderKind::Hydrogen;
    if (name == "spin" || name == "spin-r") return CellReaderKind::Spin;
    if (name == "sphinx" || name == "sphinx-gallery") return CellReaderKind::Sphinx;
  }
  std::string_view ext = options.extension ? std::string_view(*options.extension) : std::string_view();
  if (ext == ".R" || ext == ".r") return CellReaderKind::Spin;
  if (ext == ".md" || ext == ".markdown") return CellReaderKind::Markdown;
  if (ext == ".Rmd") return CellReaderKind::RMarkdown;
  return CellReaderKind::Light;
}

Result<std::unique_ptr<CellReader>, NotebookError> create_cell_reader(const ReaderOptions& options,
                                                                     std::optional<std::string_view> language) {
  // `language`, when given, is passed on as the notebook's main language; the families differ only
  // in the factory called and its flag. A kind without a factory gives an error and not a null
  // reader.
  CellReaderKind kind = select_reader_kind(options);
  switch (kind) {
    case CellReaderKind::Percent: return make_percent_reader(options, language, /*hydrogen=*/false);
    case CellReaderKind::Hydrogen: return make_percent_reader(options, language, /*hydrogen=*/true);
    case CellReaderKind::Markdown: return make_markdown_reader(options, language, /*rmarkdown=*/false);
    case CellReaderKind::RMarkdown: return make_markdown_reader(options, language, /*rmarkdown=*/true);
    case CellReaderKind::Light: return make_light_reader(options, language);
    case CellReaderKind::Sphinx: return make_sphinx_reader(options, language);
    case CellReaderKind::Spin: return make_spin_reader(options, language);
    default: return not_supported_yet("Reading", family_name(kind));
  }
}

ReaderState make_reader_state(const ReaderOptions& options, std::optional<std::string_view> language,
                              std::string_view default_ext, std::string_view fallback_language,
                              std::optional<bool> comment_magics_default) {
  ReaderState s;
  s.ext = options.extension ? *options.extension : std::string(default_ext);
  const ScriptLanguage* row = find_script_language(s.ext);
  // An explicit language beats the one the extension implies, but the comment marks below still
  // come from the extension's row, because they belong to the file and not to the notebook's
  // language.
  if (language) {
    s.default_language = *language;
  } else if (row) {
    s.default_language = row->language;
  } else {
    s.default_language = fallback_language;
  }
  s.comment = row ? std::string(row->comment) : "#";
  s.comment_suffix = row ? std::string(row->comment_suffix) : "";
  s.format_version = options.format_version;
  // When neither source has a value this stays unset, which decode_script_body treats as true.
  s.comment_magics = options.comment_magics ? options.comment_magics : comment_magics_default;
  s.use_runtools = options.use_runtools;
  s.cell_metadata_json = options.cell_metadata_json;
  return s;
}

void take_language_from_metadata(ReaderState& state) {
  if (!state.metadata || !state.metadata->is_object()) return;
  auto it = state.metadata->find("language");
  if (it == state.metadata->end()) return;
  if (it->is_string()) state.language = it->get<std::string>();
  // Removed whether or not it was text, so that read can write the key from state.language alone.
  state.metadata->erase(it);
}

std::optional<CellType> take_cell_type_option(ReaderState& state) {
  if (!state.metadata || !state.metadata->is_object()) return std::nullopt;
  auto it = state.metadata->find("cell_type");
  if (it == state.metadata->end()) return std::nullopt;
  // Returns before the erase, so an entry that is not text remains in the metadata.
  if (!it->is_string()) return CellType::Code;
  std::string name = it->get<std::string>();
  state.metadata->erase(it);
  if (name == "raw") return CellType::Raw;
  if (name == "markdown") return CellType::Markdown;
  return CellType::Code;
}

// Fills state.metadata from the text after a cell marker. The title is searched for a type tag
// first; only a title without one is examined for leading percent signs, which give the depth.
// state.metadata is set on each path, which later marks the first line as an explicit cell start.
void parse_script_options(ReaderState& state, std::string_view text) {
  // Sticky: once the format or an earlier call has asked for JSON, key=value text does not switch
  // it off.
  state.cell_metadata_json = state.cell_metadata_json || is_json_options(text);
  CellOptions parsed = parse_cell_options(text, /*allow_title=*/true);
  Json metadata = parsed.metadata.is_object() ? std::move(parsed.metadata) : Json::object();
  std::string title = std::move(parsed.title);

  struct Tag {
    std::string_view text, cell_type, region_name;
  };
  // The first tag in this order that occurs in the title wins, and the return below skips the
  // others. "Intro [md]" gives cell_type "markdown", region_name "md" and title "Intro".
  for (const Tag& tag : {Tag{"[markdown]", "markdown", ""}, Tag{"[raw]", "raw", ""}, Tag{"[md]", "markdown", "md"}}) {
    if (title.find(tag.text) == std::string::npos) continue;
    std::string rest;
    rest.reserve(title.size());
    // Cuts every occurrence of the tag, copying the pieces between them; `pos` jumps past the tag,
    // so the loop always advances.
    for (size_t pos = 0; pos < title.size();) {
      size_t found = title.find(tag.text, pos);
      if (found == std::string::npos) {
        rest.append(title, pos);
        break;
      }
      rest.append(title, pos, found - pos);
      pos = found + tag.text.size();
    }
    // The tag overwrites a cell_type given among the options.
    metadata["cell_type"] = std::string(tag.cell_type);
    if (!tag.region_name.empty()) metadata["region_name"] = std::string(tag.region_name);
    std::string_view trimmed = trim_unicode(rest);
    if (!trimmed.empty()) metadata["title"] = std::string(trimmed);
    state.metadata = std::move(metadata);
    return;
  }

  std::string_view rest = title;
  size_t depth = 0;
  // Each leading percent sign adds one level: a title "%% Setup" gives cell_depth 2 and title
  // "Setup". `rest` is a view into `title`, which must stay unchanged until the title is stored.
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

// Turns raw body lines into cell source. Order matters: triple quotes first, then bodies that are
// commented out as a whole, then magics, and last the comment prefix of text cells or the escaped
// cell starts of code cells. It reads explicit_start, language and cell_type, so those must be set
// before the call.
EditableLines decode_script_body(ReaderState& state, std::span<const std::string_view> body) {
  if (state.ext == ".py" && !is_cell_active(".py", metadata_or_empty(state), is_code_or_unset(state.cell_type))) {
    // A quoted body is finished here: its lines carry no comment prefix, so the stripping below
    // would damage text that starts with "#".
    if (std::optional<EditableLines> quoted = decode_triple_quoted(state, body)) return std::move(*quoted);
  }

  const Json& md = metadata_or_empty(state);
  bool has_active_key = md.is_object() && md.contains("active");
  std::vector<std::string_view> body_lines(body.begin(), body.end());
  // Such a body is commented out line by line, so removing the comment is all that is needed. In a
  // Python script, a cell with language "R" and no `active` key turns "# x <- 1" into "x <- 1". An
  // explicit `active` key switches the language test off.
  if (!is_cell_active(state.ext, md, true) ||
      (!has_active_key && state.language && *state.language != state.default_language)) {
    // R bodies are stripped with "#" whatever comment the state holds.
    std::string_view comment = (state.ext == ".r" || state.ext == ".R") ? std::string_view("#") : state.comment;
    return EditableLines(strip_comment_from_lines(body_lines, comment, ""));
  }

  EditableLines lines(std::move(body_lines));
  std::string_view lang = state.language ? std::string_view(*state.language) : std::string_view(state.default_language);
  bool text_cell = !is_code_or_unset(state.cell_type);
  // False only for a text cell whose prefix is "#'"; a code cell keeps the magic rules even when
  // the family has set that prefix.
  bool magic_rules_apply = !state.markdown_prefix || !text_cell || *state.markdown_prefix != "#'";
  if (text_cell && !state.uncomment_magics_in_text_cells) magic_rules_apply = false;
  if (magic_rules_apply && state.comment_magics.value_or(true)) {
    if (!is_cell_active(state.ext, md, true)) {
      lines = strip_comment(std::move(lines), state.comment, "", state.retained);
    } else {
      uncomment_magic_lines(lines, lang, /*global_escape=*/true, state.explicit_start);
      // Tested after uncommenting, on the lines as they will stand in the cell, and only for code
      // without a start marker. `md` may still name the shared empty object here, so the key is
      // written through the state.
      if (!text_cell && !state.explicit_start && needs_explicit_cell_start(lines.views(), lang, true)) {
        if (!state.metadata) state.metadata = Json::object();
        (*state.metadata)["comment_questions"] = false;
      }
    }
  }

  // Limited to cells in the notebook's own language; a cell with a language of its own is left as
  // it is.
  if (state.default_language == "go" && !state.language) unescape_go_cell_magics(lines);

  if (!text_cell && !state.unescape_light_cell_starts) return lines;
  if (!text_cell) {
    // Only escaped cell starts change; a body without any is left alone without walking it again.
    std::span<const std::string_view> views = lines.views();
    if (std::any_of(views.begin(), views.end(), [&](std::string_view l) { return is_escapable_cell_start(l, state.ext); })) {
      unescape_cell_starts(lines, state.ext, lang);
    }
    return lines;
  }
  // Reached by text cells only. Their prefix is removed after the magic step, which needs to see
  // the lines still commented; swapping the two would hide commented magics from it.
  std::string_view prefix = state.markdown_prefix ? std::string_view(*state.markdown_prefix) : state.comment;
  return strip_comment(std::move(lines), prefix, state.comment_suffix, state.retained);
}

// ---------------------------------------------------------------------------------------------
// The common read operation

CellRead CellReaderBase::read(std::span<const std::string_view> lines) {
  read_option_line(lines);
  // Has to run before the body is read, because decode_script_body compares state.language with
  // the default language.
  take_language_from_metadata(state_);
  size_t next = read_cell_body(lines);
  if (!state_.metadata) state_.metadata = Json::object();

  size_t expected = 1;
  if (state_.ext == ".py") {
    static constexpr std::string_view kEmptyBody[1] = {""};
    std::span<const std::string_view> body = state_.source_lines;
    // An empty body is presented as one empty line, so the spacing rule gets at least one line to
    // look at.
    if (body.empty()) body = kEmptyBody;
    // `next` can exceed the number of lines by one; starting the subspan there would be undefined
    // behaviour, so an empty tail is used.
    std::span<const std::string_view> rest = next < lines.size() ? lines.subspan(next) : lines.subspan(lines.size());
    expected = pep8_blank_lines(body, rest, ".py");
  }
  if (state_.lines_to_next_cell != expected) {
    (*state_.metadata)["lines_to_next_cell"] = static_cast<int64_t>(state_.lines_to_next_cell);
  }
  if (state_.language) (*state_.metadata)["language"] = *state_.language;

  Cell cell = new_cell(state_.cell_type.value_or(CellType::Code), state_.content.join("\n"));
  // Moves the metadata out of the state, so the reader is spent after this call and a new one is
  // needed for the next cell.
  cell.metadata = std::move(*state_.metadata);
  return CellRead{std::move(cell), next};
}

// Without an override the cell takes all remaining lines and has no end marker.
CellEnd CellReaderBase::locate_cell_end(std::span<const std::string_view> lines) {
  return CellEnd{lines.size(), lines.size(), false};
}

EditableLines CellReaderBase::decode_body(std::span<const std::string_view> body) {
  return decode_script_body(state_, body);
}

void CellReaderBase::after_inactive_code_rule(std::span<const std::string_view>, CellEnd&) {}

size_t CellReaderBase::collect_cell_content(std::span<const std::string_view> lines) {
  CellEnd cell_end = locate_cell_end(lines);
  const size_t total = lines.size();
  size_t body_start = 1;
  if (!state_.metadata) {
    body_start = 0;
    state_.metadata = Json::object();
  }
  size_t body_stop = std::min(cell_end.end, total);
  // A marker with nothing after it gives body_start 1 and body_stop 1 at most, hence an empty body
  // and not a subspan of negative length.
  std::span<const std::string_view> body =
      body_start < body_stop ? lines.subspan(body_start, body_stop - body_start) : lines.subspan(0, 0);

  if (state_.ext == ".py" && cell_end.explicit_end) {
    size_t blank_before_marker = 0;
    if (ends_with_two_blank_lines(body)) {
      body = body.first(body.size() - 2);
      blank_before_marker = 2;
    }
    std::span<const std::string_view> from_end =
        cell_end.end < total ? lines.subspan(cell_end.end) : lines.subspan(total);
    unsigned pep8 = pep8_blank_lines(body, from_end, ".py");
    // The blank lines before the marker are compared with what the spacing rule implies: 0 for a
    // result of 1, otherwise 2. A body ending in two blank lines where 0 is expected stores 2; one
    // without them where 2 is expected stores 0.
    size_t expected = pep8 == 1 ? 0 : 2;
    if (blank_before_marker != expected) {
      (*state_.metadata)["lines_to_end_of_cell_marker"] = static_cast<int64_t>(blank_before_marker);
    }
  }
  state_.source_lines = body;
  // Set before decoding, since decode_script_body reads it for the magic rules.
  state_.explicit_start = body_start == 1;
  state_.content = decode_body(body);

  // Applies only where the type is explicitly code; an unset type does not match. An empty
  // `active` entry is dropped because the raw type now says the same, while a non-empty one stays
  // for writing the cell again.
  if (state_.cell_type == CellType::Code && !is_cell_active(".ipynb", *state_.metadata, true)) {
    auto it = state_.metadata->find("active");
    if (it != state_.metadata->end() && it->is_string() && it->get_ref<const std::string&>().empty()) {
      state_.metadata->erase(it);
    }
    state_.cell_type = CellType::Raw;
  }
  after_inactive_code_rule(lines, cell_end);

  size_t next = cell_end.next;
  // At most one blank line is skipped here, or two after an explicit end marker, and only when
  // text follows directly. The index tests run first, so no line past the end is read.
  if (next + 1 < total && is_blank_line(lines[next]) && !is_blank_line(lines[next + 1])) {
    next += 1;
  } else if (cell_end.explicit_end && next + 2 < total && is_blank_line(lines[next]) &&
             is_blank_line(lines[next + 1]) && !is_blank_line(lines[next + 2])) {
    next += 2;
  }
  // Uses the adjusted `next`, so skipped blank lines count: end 4, next 5 moved to 6 after a
  // marker gives 6 - 4 - 1 = 1 if more lines follow.
  state_.lines_to_next_cell = gap_to_next_cell(cell_end.end, next, total, cell_end.explicit_end);
  return next;
}

// ---------------------------------------------------------------------------------------------
// Exporters

namespace {

bool has_active_tag(const Json& metadata) {
  if (!metadata.is_object()) return false;
  auto tags = metadata.find("tags");
  if (tags == metadata.end() || !tags->is_array()) return false;
  // Tags that are not text are passed over. "active-py" counts, while "active" without the hyphen
  // does not.
  for (const Json& tag : *tags) {
    if (tag.is_string() && tag.get_ref<const std::string&>().starts_with("active-")) return true;
  }
  return false;
}

std::optional<uint64_t> non_negative_integer(const Json& metadata, std::string_view key) {
  if (!metadata.is_object()) return std::nullopt;
  auto it = metadata.find(key);
  if (it == metadata.end()) return std::nullopt;
  // The JSON library stores integers as signed or unsigned, so both are tried. 2 gives 2, while
  // -1, 2.0 and "2" give nothing.
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

std::vector<std::string> split_at_commas(std::string_view text) {
  std::vector<std::string> out;
  // Empty text gives no entries, but empty pieces between commas are kept: "a,,b" gives three
  // entries and "a," gives two.
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    out.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// The cell markers of a non-code cell: its own `cell_marker`, else the format's `cell_markers`.
std::optional<std::string> cell_markers_of(const ExporterState& state) {
  // Read from the unfiltered metadata, so a marker that the metadata filter drops still shapes the
  // output. A non-text entry falls back to the format.
  auto it = state.unfiltered_metadata.find("cell_marker");
  if (it != state.unfiltered_metadata.end() && it->is_string()) return it->get<std::string>();
  if (state.fmt) {
    auto f = state.fmt->find("cell_markers");
    if (f != state.fmt->end() && f->second.is_string()) return f->second.get<std::string>();
  }
  return std::nullopt;
}

// The texts written before the first and after the last line of a triple-quoted cell.
struct QuoteMarkers {
  std::string left, right;
};

// Accepts one marker or a "start,end" pair and returns nothing unless both sides use the same
// triple quote, in which case commented_text falls back to comment prefixes. A pair such as "+,-"
// is turned down because "-" is shorter than a quote.
std::optional<QuoteMarkers> triple_quote_markers(std::string_view markers) {
  QuoteMarkers m;
  size_t comma = markers.find(',');
  if (comma != std::string_view::npos) {
    m.left = markers.substr(0, comma);
    m.right = markers.substr(comma + 1);
  } else {
    // A single marker implies line breaks inside the quotes. An r or R prefix belongs to the
    // opening quote alone, so it is taken off before the closing one is built.
    m.left = std::string(markers) + "\n";
    std::string_view repeated = markers;
    if (repeated.starts_with('r') || repeated.starts_with('R')) repeated.remove_prefix(1);
    m.right = "\n" + std::string(repeated);
  }
  if (m.right.size() < 3) return std::nullopt;
  // Compares the last three characters, since the closing text may begin with a line break. The
  // length test above keeps the subtraction from wrapping.
  std::string_view quote = std::string_view(m.right).substr(m.right.size() - 3);
  if (quote != R"(""")" && quote != "'''") return std::nullopt;
  std::string_view left = m.left;
  bool plain = left.substr(0, 3) == quote;
  bool raw = left.size() > 3 && (left[0] == 'r' || left[0] == 'R') && left.substr(1, 3) == quote;
  if (!plain && !raw) return std::nullopt;
  return m;
}

}  // namespace

void ExportedLines::push_back_owned(std::string line) {
  // `lines_` holds a view of the new string, so `owned_` must be a container that leaves its
  // strings in place when one is added at the front. The owned strings end up in reverse order;
  // the reading order is that of `lines_`.
  owned_.push_front(std::move(line));
  lines_.push_back(owned_.front());
}

void ExportedLines::append(EditableLines part) {
  std::span<const std::string_view> views = part.views();
  // The views are copied before `part` moves into `parts_`, which keeps the text they point to
  // alive.
  lines_.insert(lines_.end(), views.begin(), views.end());
  parts_.push_back(std::move(part));
}

bool CellExporter::is_code() const {
  // A raw cell counts as code when it carries an `active` key or an "active-" tag.
  // make_exporter_state makes sure that a raw cell has one of them.
  if (state_.cell_type == CellType::Code) return true;
  if (state_.cell_type != CellType::Raw || !state_.metadata.is_object()) return false;
  return state_.metadata.contains("active") || has_active_tag(state_.metadata);
}

// The pairs fill the struct by position and both members are flags, so reordering its fields would
// swap their meaning without a compile error.
ExporterTraits exporter_traits(ExporterKind kind) {
  switch (kind) {
    case ExporterKind::Markdown: return {true, false};
    case ExporterKind::Hydrogen: return {false, false};
    // These formats have no place for a cell's language: its cell magic line has to stay in the
    // cell, or the cell would read back in the notebook's language.
    case ExporterKind::Sphinx:
    case ExporterKind::Bare: return {false, true};
    default: return {true, true};
  }
}

std::vector<std::string_view> source_to_lines(std::string_view source) {
  // An empty source still gives one empty line, and a final line feed gives an extra one: "a\n"
  // becomes "a" and "". Joining the lines with line feeds thus restores the source. The lines are
  // views, so the source must outlive them.
  if (source.empty()) return {std::string_view()};
  std::vector<std::string_view> lines = split_lines(source);
  if (source.back() == '\n') lines.emplace_back();
  return lines;
}

std::string_view fmt_text(const ExporterState& state, std::string_view key) {
  return state.fmt ? spec_text(*state.fmt, key) : std::string_view();
}

ExporterState make_exporter_state(ExporterKind kind, const Cell& cell, std::string_view default_language,
                                  const FormatSpec& fmt) {
  ExporterTraits traits = exporter_traits(kind);
  ExporterState s;
  // Only the address is stored, so the format must live as long as the state.
  s.fmt = &fmt;
  s.ext = spec_text(fmt, "extension");
  s.cell_type = cell.cell_type;
  // Kept beside the filtered copy because spacing, markers and language must still be found when
  // the filter drops their keys.
  if (cell.metadata.is_object()) s.unfiltered_metadata = cell.metadata;
  if (!s.unfiltered_metadata.empty()) {
    s.metadata = apply_metadata_filter(s.unfiltered_metadata, spec_text(fmt, "cell_metadata_filter"),
                                       CELL_DEFAULT_FILTER);
  }
  s.default_language = default_language;

  std::vector<std::string_view> lines = source_to_lines(cell.source);
  std::optional<CellMagic> magic;
  if (traits.language_from_cell_magic) {
    magic = cell_magic_language(lines, default_language, split_at_commas(spec_text(fmt, "custom_cell_magics")));
  }
  if (magic) {
    if (!magic->arguments.empty()) s.metadata["magic_args"] = magic->arguments;
    // Copied into the metadata before the next line moves the string away.
    if (!s.ext.ends_with(".Rmd")) s.metadata["language"] = magic->language;
    s.language = std::move(magic->language);
  } else {
    // With no cell magic, the language comes from the unfiltered metadata, so filtering the key
    // out does not turn the cell into one of the default language.
    auto it = s.unfiltered_metadata.find("language");
    s.language = (it != s.unfiltered_metadata.end() && it->is_string()) ? it->get<std::string>()
                                                                        : std::string(default_language);
  }
  s.source = EditableLines(std::move(lines));

  if (s.cell_type == CellType::Raw && !s.metadata.contains("active") && !has_active_tag(s.metadata)) {
    // Gives a plain raw cell an `active` key, so is_code accepts it and it is written as an
    // inactive code cell; the reader turns such a cell back into a raw one.
    s.metadata["active"] = "";
  }

  if (const ScriptLanguage* row = find_script_language(s.ext)) {
    s.comment = row->comment;
    s.comment_suffix = row->comment_suffix;
  }
  // An explicit format option wins over the default of the exporter kind.
  s.comment_magics = spec_bool(fmt, "comment_magics", traits.comment_magics_default);
  s.cell_metadata_json = spec_bool(fmt, "cell_metadata_json", false);
  s.use_runtools = spec_bool(fmt, "use_runtools", false);
  s.lines_to_next_cell = non_negative_integer(s.unfiltered_metadata, "lines_to_next_cell");
  s.lines_to_end_of_cell_marker = non_negative_integer(s.unfiltered_metadata, "lines_to_end_of_cell_marker");
  return s;
}

Result<std::unique_ptr<CellExporter>, NotebookError> create_cell_exporter(ExporterKind kind, const Cell& cell,
                                                                         std::string_view default_language,
                                                                         const FormatSpec& fmt) {
  switch (kind) {
    case ExporterKind::Markdown:
    case ExporterKind::RMarkdown:
      return make_markdown_exporter(make_exporter_state(kind, cell, default_language, fmt), cell,
                                    kind == ExporterKind::RMarkdown);
    case ExporterKind::Percent:
    case ExporterKind::Hydrogen:
      return make_percent_exporter(make_exporter_state(kind, cell, default_language, fmt));
    case ExporterKind::Sphinx:
      // Checked before any state is built, so a format with this option fails for each cell and
      // never writes partial text.
      if (spec_bool(fmt, "rst2md", false)) {
        return NotebookError::other(
            "The 'rst2md' option is a read only option. The reverse conversion is not implemented. Please either "
            "deactivate the option, or save to another format.");
      }
      return make_sphinx_exporter(make_exporter_state(kind, cell, default_language, fmt));
    case ExporterKind::Light:
    case ExporterKind::Bare:
      return make_light_exporter(make_exporter_state(kind, cell, default_language, fmt), kind == ExporterKind::Light);
    case ExporterKind::Spin: return make_spin_exporter(make_exporter_state(kind, cell, default_language, fmt));
    default: return not_supported_yet("Writing", family_name(kind));
  }
}

std::string format_marker_options(Json& metadata, bool json) {
  // JSON output and empty metadata skip the round trip check below.
  if (json || !metadata.is_object() || metadata.empty()) return format_percent_options(metadata, json);
  // A copy of the request, used both to judge the parsed result and to restore `metadata` before
  // the second formatting, since the first call may have changed it.
  const Json asked = metadata;
  std::string text = format_percent_options(metadata, false);
  // The key=value text is parsed back with the reader's own rules on a blank state. It is used
  // only if the result equals the request; otherwise the options are written as JSON. A change to
  // parse_script_options therefore also changes which form is written.
  ReaderState probe;
  parse_script_options(probe, text);
  if (probe.metadata && *probe.metadata == asked) return text;
  metadata = asked;
  return format_percent_options(metadata, true);
}

void escape_go_cell_magics(ExporterState& state) {
  if (state.language != "go" || state.default_language != "go") return;
  // Matches "%%" alone or followed by spaces and a "-" option: "%% -race" becomes "//gonb:%%
  // -race", while "%%writefile a" is left as it is. unescape_go_cell_magics is the reverse step.
  static constexpr std::string_view pattern = R"(^(//\s*)*(%%\s*$|%%\s+-.*$))";
  for (size_t i = 0; i < state.source.size(); ++i) {
    if (state.source[i].find("%%") == std::string_view::npos) continue;
    if (!regex_search(state.source[i], pattern)) continue;
    state.source.replace(i, regex_replace_all(state.source[i], pattern, "${1}//gonb:${2}"));
  }
}

// Writes a text cell either between triple quotes, when its markers ask for them, or with the
// comment prefix on its lines. Lines in the middle of a quoted cell stay views of `lines`, which
// must outlive the result.
EditableLines commented_text(const ExporterState& state, std::span<const std::string_view> lines) {
  std::string_view format_name = fmt_text(state, "format_name");
  if (std::optional<std::string> markers = cell_markers_of(state)) {
    if (std::optional<QuoteMarkers> quotes = triple_quote_markers(*markers)) {
      bool raw = quotes->left.starts_with('r') || quotes->left.starts_with('R');
      bool has_backslash =
          std::any_of(lines.begin(), lines.end(), [](std::string_view l) { return l.find('\\') != l.npos; });
      // In a plain Python string a backslash starts an escape, so text such as "\alpha" needs the
      // raw form. A marker that already has r or R is left alone.
      if (!raw && has_backslash && format_name == "percent") quotes->left.insert(quotes->left.begin(), 'r');
      EditableLines out;
      for (size_t i = 0; i < lines.size(); ++i) {
        bool first = i == 0;
        bool last = i + 1 == lines.size();
        if (!first && !last) {
          out.push_back(lines[i]);
          continue;
        }
        // The quotes are glued to the first and last line, so an output entry can hold a line
        // break. A cell of one line gets both in a single entry; an empty list would give no
        // quotes at all.
        std::string line = first ? quotes->left + std::string(lines[i]) : std::string(lines[i]);
        if (last) line += quotes->right;
        out.push_back_owned(std::move(line));
      }
      return out;
    }
  }

  std::vector<std::string_view> source(lines.begin(), lines.end());
  // Declared outside the block because `source` holds views into it until the prefixes have been
  // added.
  EditableLines magics_commented;
  if (!state.comment.empty() && state.comment != "#'" && is_cell_active(state.ext, state.metadata, true) &&
      format_name != "percent" && format_name != "hydrogen") {
    magics_commented = EditableLines(source);
    comment_magic_lines(magics_commented, state.language, state.comment_magics, state.cell_type == CellType::Code);
    source.assign(magics_commented.views().begin(), magics_commented.views().end());
  }
  EditableLines out;
  // The lines come back as owned strings in a temporary that lives until the loop ends, so each
  // can be moved out and need not be copied.
  for (std::string& line : prefix_lines_with_comment(source, state.comment, state.comment_suffix)) {
    out.push_back_owned(std::move(line));
  }
  return out;
}

}  // namespace nbw
