// The cell exporter framework.
#include "formats/cell_exporter.h"

#include <algorithm>

#include "formats/script_body.h"
#include "model/json_io.h"
#include "model/metadata_filter.h"
#include "text/cell_options.h"
#include "text/code_scan.h"
#include "text/languages.h"
#include "util/comma_list.h"
#include "util/lines.h"
#include "util/regex.h"

namespace nbw {

namespace {

// Turns one notebook cell into the state and the text lines that the per-family exporters build
// on. The format options are read into settings, then combined with a cell: its metadata is
// filtered, a leading cell magic may set the language, and a raw cell without activity is marked
// inactive. From that state a text cell can be rendered as comments or as a quoted string, and
// marker options are written in a form that is parsed again to check it. Lines are mostly views,
// so the cell, the format and the objects owning rewritten lines must outlive their use.
bool has_active_tag(const Json& metadata) {
  if (!metadata.is_object()) return false;
  auto tags = metadata.find("tags");
  if (tags == metadata.end() || !tags->is_array()) return false;
  for (const Json& tag : *tags) {
    if (tag.is_string() && tag.get_ref<const std::string&>().starts_with("active-")) return true;
  }
  return false;
}

std::optional<uint64_t> non_negative_integer(const Json& metadata, std::string_view key) {
  if (!metadata.is_object()) return std::nullopt;
  auto it = metadata.find(key);
  if (it == metadata.end()) return std::nullopt;
  // Unsigned values are taken first because one above the signed 64-bit maximum would not fit the
  // signed read below.
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  // A number built from a signed integer is stored as signed even when positive, so 1 may arrive
  // here; -1 and the fraction 2.0 both end as no value.
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

// The cell markers of a non-code cell: its own `cell_marker`, else the format's `cell_markers`.
std::optional<std::string> cell_markers_of(const ExporterState& state) {
  // The unfiltered metadata is read so that a filter dropping cell_marker from the written options
  // does not change how the cell is quoted.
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

// Splits a marker text into its opening and closing parts, and gives nothing unless both use the
// same triple quote. A plain """ becomes """ with a line feed after it and """ with one before it;
// a text with a comma is cut at the first comma and brings its own line feeds.
std::optional<QuoteMarkers> triple_quote_markers(std::string_view markers) {
  QuoteMarkers m;
  size_t comma = markers.find(',');
  if (comma != std::string_view::npos) {
    m.left = markers.substr(0, comma);
    m.right = markers.substr(comma + 1);
  } else {
    m.left = std::string(markers) + "\n";
    std::string_view repeated = markers;
    // Closing quotes take no prefix: r""" opens the string but """ ends it.
    if (repeated.starts_with('r') || repeated.starts_with('R')) repeated.remove_prefix(1);
    m.right = "\n" + std::string(repeated);
  }
  // The substr below needs three characters. The marker + gives a line feed and +, two in all, and
  // stops here; ## passes but fails the quote test.
  if (m.right.size() < 3) return std::nullopt;
  std::string_view quote = std::string_view(m.right).substr(m.right.size() - 3);
  if (quote != R"(""")" && quote != "'''") return std::nullopt;
  std::string_view left = m.left;
  bool plain = left.substr(0, 3) == quote;
  // The size test has to come first, since a short left part has no character to index.
  bool raw = left.size() > 3 && (left[0] == 'r' || left[0] == 'R') && left.substr(1, 3) == quote;
  if (!plain && !raw) return std::nullopt;
  return m;
}

}  // namespace

// The view must be of the stored string, not of the parameter, which ends with the call. Adding at
// the front is enough because lines_ alone keeps the order.
void ExportedLines::push_back_owned(std::string line) {
  owned_.push_front(std::move(line));
  lines_.push_back(owned_.front());
}

void ExportedLines::append(EditableLines part) {
  std::span<const std::string_view> views = part.views();
  lines_.insert(lines_.end(), views.begin(), views.end());
  parts_.push_back(std::move(part));
}

bool is_written_active(const ExporterState& s) {
  // An `active` entry that is no text leaves the answer to the default, and a reader takes an
  // entry's presence to mean the language does not decide.
  const bool live_by_default =
      (s.metadata.is_object() && s.metadata.contains("active")) || is_same_language(s.language, s.default_language);
  return is_cell_active(s.ext, s.metadata, live_by_default);
}

// The value of active is not looked at: even the empty text that make_exporter_state gives an
// inactive raw cell makes this true for as long as the key is there.
bool CellExporter::is_code() const {
  if (state_.cell_type == CellType::Code) return true;
  if (state_.cell_type != CellType::Raw || !state_.metadata.is_object()) return false;
  return state_.metadata.contains("active") || has_active_tag(state_.metadata);
}

void TextWriteRules::before_cells(std::span<const Cell>) {}

void TextWriteRules::before_cell(CellExporter&) {}

std::optional<ExportedLines> TextWriteRules::rewrite_cell(const ExportedLines&, const CellExporter&) {
  return std::nullopt;
}

bool TextWriteRules::leaves_out_first(const WrittenCell&) const { return false; }

std::optional<std::string_view> TextWriteRules::separator_before(std::span<const WrittenCell>, size_t, bool) const {
  return std::nullopt;
}

size_t TextWriteRules::blank_lines_after(std::span<const WrittenCell>, size_t, size_t blank_lines) const {
  return blank_lines;
}

std::vector<std::string_view> source_to_lines(std::string_view source) {
  if (source.empty()) return {std::string_view()};
  std::vector<std::string_view> lines = split_lines(source);
  // Without this extra line, joining the lines again would lose the final line feed.
  if (source.back() == '\n') lines.emplace_back();
  return lines;
}

std::string_view fmt_text(const ExporterState& state, std::string_view key) {
  return state.fmt ? spec_text(*state.fmt, key) : std::string_view();
}

ExporterSettings make_exporter_settings(const ExporterTraits& traits, const FormatSpec& fmt) {
  ExporterSettings settings;
  settings.ext = spec_text(fmt, "extension");
  settings.cell_metadata_filter = spec_text(fmt, "cell_metadata_filter");
  // The list matters only where make_exporter_state looks for a cell magic, which depends on the
  // same trait.
  if (traits.language_from_cell_magic)
    settings.custom_cell_magics = split_comma_list(spec_text(fmt, "custom_cell_magics"));
  // An extension without a row keeps the default # and an empty suffix.
  if (const ScriptLanguage* row = find_script_language(settings.ext)) {
    settings.comment = row->comment;
    settings.comment_suffix = row->comment_suffix;
  }
  settings.comment_magics = spec_bool(fmt, "comment_magics", traits.comment_magics_default);
  settings.cell_metadata_json = spec_bool(fmt, "cell_metadata_json", false);
  settings.use_runtools = spec_bool(fmt, "use_runtools", false);
  settings.cell_start_escape =
      traits.cell_start_escape ? traits.cell_start_escape : script_cell_start_escape(settings.ext);
  // The presence test keeps a missing entry apart from an empty one.
  if (fmt.contains("cell_markers")) settings.cell_markers = spec_text(fmt, "cell_markers");
  return settings;
}

ExporterState make_exporter_state(const ExporterTraits& traits, const Cell& cell, std::string_view default_language,
                                  const FormatSpec& fmt) {
  // The temporary settings may end with this call: the state copies their strings, and its
  // cell_markers view points into fmt.
  return make_exporter_state(traits, make_exporter_settings(traits, fmt), cell, default_language, fmt);
}

ExporterState make_exporter_state(const ExporterTraits& traits, const ExporterSettings& settings, const Cell& cell,
                                  std::string_view default_language, const FormatSpec& fmt) {
  ExporterState s;
  s.fmt = &fmt;
  s.ext = settings.ext;
  s.cell_type = cell.cell_type;
  if (cell.metadata.is_object()) s.unfiltered_metadata = cell.metadata;
  if (!s.unfiltered_metadata.empty()) {
    s.metadata = apply_metadata_filter(s.unfiltered_metadata, settings.cell_metadata_filter, CELL_DEFAULT_FILTER);
  }
  s.default_language = default_language;

  std::vector<std::string_view> lines = source_to_lines(cell.source);
  std::optional<CellMagic> magic;
  if (traits.language_from_cell_magic ||
      (traits.language_from_cell_magic_before_blank_end && !lines.empty() && is_blank_line(lines.back()))) {
    magic = cell_magic_language(lines, default_language, settings.custom_cell_magics);
    // A body of one empty line reads back as no body, as the language of a cell holds no line
    // feed: a magic with nothing but a line feed after it stays a line of its cell.
    if (magic && lines.size() == 1 && lines[0].empty()) {
      magic.reset();
      lines = source_to_lines(cell.source);
    }
    // A language or magic arguments of the cell's own have the one place the magic's would take:
    // the magic stays a line of the cell, as the reader gives it back. A C# "#!" magic names its
    // language alone, and the reader keeps the cell's arguments beside it, unless the magic line
    // brings arguments of its own.
    auto own = s.unfiltered_metadata.find("language");
    const bool own_args_taken =
        magic && s.unfiltered_metadata.contains("magic_args") && (magic->spaced || default_language != "csharp");
    if (magic && ((own != s.unfiltered_metadata.end() && own->is_string() &&
                   own->get_ref<const std::string&>() != magic->language) ||
                  own_args_taken)) {
      magic.reset();
      lines = source_to_lines(cell.source);
    }
  }
  if (magic) {
    // "%%bash " keeps its space: empty arguments are recorded as such.
    if (magic->spaced) s.metadata["magic_args"] = magic->arguments;
    if (traits.magic_language_in_metadata) s.metadata["language"] = magic->language;
    s.language = std::move(magic->language);
  } else {
    auto it = s.unfiltered_metadata.find("language");
    s.language =
        (it != s.unfiltered_metadata.end() && it->is_string()) ? it->get<std::string>() : std::string(default_language);
  }
  s.source = EditableLines(std::move(lines));

  if (s.cell_type == CellType::Raw && !s.metadata.contains("active") && !has_active_tag(s.metadata)) {
    s.metadata["active"] = "";
  }

  s.comment = settings.comment;
  s.comment_suffix = settings.comment_suffix;
  s.comment_magics = settings.comment_magics;
  s.cell_metadata_json = settings.cell_metadata_json;
  s.use_runtools = settings.use_runtools;
  s.comment_magics_in_text = traits.comment_magics_in_text;
  s.raw_quotes_for_backslashes = traits.raw_quotes_for_backslashes;
  s.cell_start_escape = settings.cell_start_escape;
  s.cell_markers = settings.cell_markers;
  s.text_names_language = settings.text_names_language;
  s.lines_to_next_cell = non_negative_integer(s.unfiltered_metadata, "lines_to_next_cell");
  s.lines_to_end_of_cell_marker = non_negative_integer(s.unfiltered_metadata, "lines_to_end_of_cell_marker");
  return s;
}

std::string format_marker_options(Json& metadata, bool json) {
  if (json || !metadata.is_object() || metadata.empty()) return format_percent_options(metadata, json);
  const Json asked = metadata;
  auto reads_back = [&asked](const std::string& candidate) {
    ReaderState again;
    parse_script_options(again, candidate);
    return again.metadata && *again.metadata == asked;
  };
  std::string text = format_percent_options(metadata, false);
  if (reads_back(text)) return text;
  metadata = asked;
  text = format_percent_options(metadata, true);
  if (reads_back(text)) return text;
  // The keys that travel among the JSON options, where the reader takes them as written.
  auto with_json = [&asked](std::span<const char* const> keys) {
    Json leftover = asked;
    Json moved = Json::object();
    for (const char* key : keys) {
      if (auto it = leftover.find(key); it != leftover.end()) {
        moved[key] = std::move(*it);
        leftover.erase(it);
      }
    }
    std::string first = format_percent_options(leftover, true);
    if (!leftover.empty()) first.resize(first.size() - to_json_compact(leftover).size());
    while (first.ends_with(' ')) first.pop_back();
    for (auto& [key, value] : moved.items()) leftover[key] = std::move(value);
    return format_cell_options(first, leftover, true);
  };
  // A title the marker line would read otherwise (one holding a type tag such as "[markdown]"); a
  // depth when a type tag follows it (the reader takes the "%" for the title then); at last a type
  // tag the brackets would not give back (an empty one reads as a title "[]"). Each set is tried
  // only where the metadata holds its reason; without a form that reads back, the last partial
  // one stands.
  static constexpr const char* by_title[] = {"title"};
  static constexpr const char* by_depth[] = {"title", "cell_depth"};
  static constexpr const char* by_type[] = {"title", "cell_depth", "cell_type", "region_name"};
  auto title = asked.find("title");
  if (title != asked.end() && title->is_string()) {
    text = with_json(by_title);
    if (reads_back(text)) return text;
  }
  if (asked.contains("cell_depth")) {
    text = with_json(by_depth);
    if (reads_back(text)) return text;
  }
  std::string all = with_json(by_type);
  return reads_back(all) ? all : text;
}

void escape_go_cell_magics(ExporterState& state) {
  if (state.language != "go" || state.default_language != "go") return;
  // Matches %% alone, or followed by white space and a dash, with optional // before it. %% -args
  // x becomes //gonb:%% -args x, while %%time does not match.
  static constexpr std::string_view pattern = R"(^(//\s*)*(%%\s*$|%%\s+-.*$))";
  for (size_t i = 0; i < state.source.size(); ++i) {
    if (state.source[i].find("%%") == std::string_view::npos) continue;
    if (!regex_search(state.source[i], pattern)) continue;
    state.source.replace(i, regex_replace_all(state.source[i], pattern, "${1}//gonb:${2}"));
  }
}

EditableLines commented_text(const ExporterState& state, std::span<const std::string_view> lines) {
  if (std::optional<std::string> markers = cell_markers_of(state)) {
    if (std::optional<QuoteMarkers> quotes = triple_quote_markers(*markers)) {
      bool raw = quotes->left.starts_with('r') || quotes->left.starts_with('R');
      bool has_backslash =
          std::any_of(lines.begin(), lines.end(), [](std::string_view l) { return l.find('\\') != l.npos; });
      if (!raw && has_backslash && state.raw_quotes_for_backslashes) quotes->left.insert(quotes->left.begin(), 'r');
      // The reader gives a final line break of the quoted text no line of its own: text ending
      // with an empty line gets one more break before the closing quotes, or that line is lost.
      if (lines.size() > 1 && lines.back().empty() && quotes->right.starts_with('\n')) {
        quotes->right.insert(quotes->right.begin(), '\n');
      }
      // The quotes and their line breaks go on lines of their own, so that every line of the text
      // is one line of the file: a marker-like line of the text is then escaped as any other, and a
      // line ending with a carriage return of its own gets its CR LF.
      EditableLines out;
      auto push_lines = [&out](std::string_view text) {
        for (size_t start = 0;;) {
          const size_t nl = text.find('\n', start);
          out.push_back_owned(std::string(text.substr(start, nl == std::string_view::npos ? nl : nl - start)));
          if (nl == std::string_view::npos) return;
          start = nl + 1;
        }
      };
      const std::string last = (lines.empty() ? std::string() : std::string(lines.back())) + quotes->right;
      if (lines.size() <= 1) {
        push_lines(quotes->left + last);
        return out;
      }
      push_lines(quotes->left + std::string(lines.front()));
      for (std::string_view line : lines.subspan(1, lines.size() - 2)) out.push_back(line);
      push_lines(last);
      return out;
    }
  }

  std::vector<std::string_view> source(lines.begin(), lines.end());
  EditableLines magics_commented;
  if (!state.comment.empty() && state.comment_magics_in_text && is_cell_active(state.ext, state.metadata, true)) {
    magics_commented = EditableLines(source);
    if (state.cell_type == CellType::Code) {
      comment_magic_lines(magics_commented, state.language, state.comment_magics, true);
    } else {
      comment_text_magic_lines(magics_commented, state.language, state.comment, state.comment_magics);
    }
    source.assign(magics_commented.views().begin(), magics_commented.views().end());
  }
  EditableLines out;
  for (std::string& line : prefix_lines_with_comment(source, state.comment, state.comment_suffix)) {
    out.push_back_owned(std::move(line));
  }
  return out;
}

}  // namespace nbw
