// The sphinx-gallery script format: both directions.
#include "formats/sphinx.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include "text/code_scan.h"
#include "text/languages.h"
#include "text/magics.h"
#include "util/lines.h"
#include "util/regex.h"
#include "util/utf8.h"

namespace nbw {
namespace {

constexpr std::string_view kTwentyHash = "^#( |)#{19,}\\s*$";

bool is_empty_text_marker(std::string_view marker) { return marker == "\"\"" || marker == "''"; }
bool is_triple_quote(std::string_view marker) { return marker == R"(""")" || marker == "'''"; }

// The start of the next cell when the blank lines between two cells begin at `from`: up to two
// blank lines (the most the writer puts between cells) belong to the gap, so that a cell before a
// definition does not hand a blank line to the cell after it.
size_t after_gap(std::span<const std::string_view> lines, size_t from) {
  size_t next = from;
  while (next < lines.size() && next < from + 2 && is_blank_line(lines[next])) ++next;
  if (next < lines.size() && is_blank_line(lines[next])) return std::min(from + 1, lines.size());
  return next;
}

// The end of a code body whose next cell starts at `marker`: up to two blank lines before it are
// the gap.
size_t before_gap(std::span<const std::string_view> lines, size_t marker) {
  size_t end = marker;
  while (end > 0 && end + 2 > marker && is_blank_line(lines[end - 1])) --end;
  return end;
}

// A code line the reader would take for a text-cell marker is written with one more comment level:
// "# " before a line of quotes, and "## " before a line of "#", which after "# " would still be a
// marker. A code line that already carries such levels over a marker gets one more too, so that the
// reader takes off exactly one level from every line it finds so.
constexpr std::string_view kQuoteMarkerEscape = "# ";
constexpr std::string_view kHashMarkerEscape = "## ";

// The level that escapes `line`, when `line` is a marker under zero or more such levels.
std::optional<std::string_view> marker_escape_of(std::string_view line) {
  if (line.empty() || (line[0] != '#' && line[0] != '"' && line[0] != '\'')) return std::nullopt;
  for (std::string_view escape : {kQuoteMarkerEscape, kHashMarkerEscape}) {
    std::string_view rest = line;
    while (rest.starts_with(escape)) rest.remove_prefix(escape.size());
    std::optional<std::string_view> marker = sphinx_marker_of(rest);
    if (marker && (marker->front() == '#') == (escape == kHashMarkerEscape)) return escape;
  }
  return std::nullopt;
}

// The tracker of strings in code that the reader uses to find where a code cell ends.
MagicQuoteTracker code_quote_tracker(std::string_view language, bool comment_magics) {
  return MagicQuoteTracker(QuoteTracker("python"), language, comment_magics, /*explicitly_code=*/true);
}

// Escapes the code lines (as written, magics commented) that would read back as markers; strings
// are followed the way the reader follows them, on the lines as written.
void escape_marker_lines(EditableLines& lines, std::string_view language, bool comment_magics) {
  // Most cells hold no such line, and need no walk through their strings.
  std::span<const std::string_view> views = lines.views();
  if (std::none_of(views.begin(), views.end(), [](std::string_view l) { return marker_escape_of(l).has_value(); })) {
    return;
  }
  MagicQuoteTracker tracker = code_quote_tracker(language, comment_magics);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!tracker.is_quoted()) {
      if (std::optional<std::string_view> escape = marker_escape_of(lines[i])) {
        lines.replace(i, std::string(*escape) + std::string(lines[i]));
      }
    }
    tracker.read_line(lines[i]);
  }
}

// The inverse of escape_marker_lines on the lines of a code cell as read.
void unescape_marker_lines(EditableLines& lines, std::string_view language, bool comment_magics) {
  auto escaped = [](std::string_view l) {
    std::optional<std::string_view> escape = marker_escape_of(l);
    return escape && l.starts_with(*escape);
  };
  std::span<const std::string_view> views = lines.views();
  if (std::none_of(views.begin(), views.end(), escaped)) return;
  MagicQuoteTracker tracker = code_quote_tracker(language, comment_magics);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const bool outside = !tracker.is_quoted();
    tracker.read_line(line);
    if (outside && escaped(line)) lines.replace(i, std::string(line.substr(marker_escape_of(line)->size())));
  }
}

class SphinxReader final : public CellReaderBase {
 public:
  explicit SphinxReader(ReaderState state) : CellReaderBase(std::move(state)) {}

 private:
  void read_option_line(std::span<const std::string_view> lines) override {
    marker_ = sphinx_marker_of(lines[0]);
    if (!marker_) {
      state_.cell_type = CellType::Code;
      return;
    }
    state_.cell_type = CellType::Markdown;
    if (*marker_ != SPHINX_DEFAULT_MARKER) state_.metadata = Json{{"cell_marker", std::string(*marker_)}};
  }

  CellEnd locate_cell_end(std::span<const std::string_view> lines) override {
    const size_t total = lines.size();
    if (!marker_) return locate_code_end(lines);
    std::string_view marker = *marker_;
    if (is_empty_text_marker(marker)) return CellEnd{0, after_gap(lines, 1), true};
    if (is_triple_quote(marker)) {
      for (size_t i = 0; i < total; ++i) {
        if (i == 0 && trim_unicode(lines[0]) == marker) continue;
        if (!rtrim_ascii_and_unicode(lines[i]).ends_with(marker)) continue;
        closed_ = true;
        bool explicit_end = trim_unicode(lines[i]) == marker;
        size_t end = explicit_end ? i : i + 1;
        return CellEnd{end, after_gap(lines, i + 1), explicit_end};
      }
      return CellEnd{total, total, false};
    }
    for (size_t i = 1; i < total; ++i) {
      if (lines[i].empty() || !lines[i].starts_with('#')) return CellEnd{i, after_gap(lines, i), false};
    }
    return CellEnd{total, total, false};
  }

  CellEnd locate_code_end(std::span<const std::string_view> lines) const {
    // Strings are followed as the magic commenting of code sees them, so that a magic that holds a
    // quote ends a cell at the same line whether it is written commented or not.
    MagicQuoteTracker tracker = code_quote_tracker(code_language(), state_.comment_magics.value_or(true));
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!tracker.is_quoted() && sphinx_marker_of(lines[i])) return CellEnd{before_gap(lines, i), i, false};
      tracker.read_line(lines[i]);
    }
    return CellEnd{lines.size(), lines.size(), false};
  }

  std::string_view code_language() const {
    return state_.language ? std::string_view(*state_.language) : std::string_view(state_.default_language);
  }

  // The text with trailing white space removed.
  static std::string_view rtrim_ascii_and_unicode(std::string_view line) {
    std::string_view trimmed = trim_unicode(line);
    if (trimmed.empty()) return trimmed;
    return line.substr(0, static_cast<size_t>(trimmed.data() - line.data()) + trimmed.size());
  }

  size_t read_cell_body(std::span<const std::string_view> lines) override {
    CellEnd cell_end = locate_cell_end(lines);
    const size_t end = std::min(cell_end.end, lines.size());
    size_t start = 0;
    if (!marker_) {
      state_.metadata = Json::object();
    } else if (!is_empty_text_marker(*marker_)) {
      start = 1;
      if (is_triple_quote(*marker_) && trim_unicode(lines[0]) != *marker_) start = 0;
    }
    std::span<const std::string_view> body = start < end ? lines.subspan(start, end - start) : lines.subspan(0, 0);
    state_.source_lines = body;
    EditableLines content(std::vector<std::string_view>(body.begin(), body.end()));

    if (!marker_) {
      unescape_marker_lines(content, code_language(), state_.comment_magics.value_or(true));
      if (state_.comment_magics.value_or(true)) {
        // The writer comments "name?" help queries of code cells as code, so they are read back
        // the same way; a text cell never reaches here.
        uncomment_magic_lines(content, code_language(), /*global_escape=*/true, /*explicitly_code=*/true);
      }
    } else if (is_triple_quote(*marker_) && !content.empty()) {
      trim_quotes(content, lines, start, end, cell_end.explicit_end);
    } else if (marker_->starts_with('#') && !content.empty()) {
      std::vector<std::string_view> views(content.views().begin(), content.views().end());
      content = EditableLines(strip_comment_from_lines(views, "#", ""));
    }
    state_.content = std::move(content);
    state_.lines_to_next_cell = gap_to_next_cell(cell_end.end, cell_end.next, lines.size(), cell_end.explicit_end);
    return cell_end.next;
  }

  // Drops the opening quotes from a first line that holds text, and the closing quotes (and what
  // follows them) from a last line that holds text.
  void trim_quotes(EditableLines& content, std::span<const std::string_view> lines, size_t start, size_t end,
                   bool explicit_end) const {
    std::string_view marker = *marker_;
    size_t first_offset = start == 0 ? marker.size() : 0;
    size_t last = end - 1;
    size_t cut = std::string_view::npos;
    // Without a closing line (an unclosed string) nothing is cut: the text is kept whole.
    if (!explicit_end && closed_) cut = lines[last].rfind(marker);
    if (last == 0 && start == 0 && cut != std::string_view::npos && cut < first_offset) cut = std::string_view::npos;
    if (start == 0) {
      std::string_view line = lines[0];
      size_t stop = (last == 0 && cut != std::string_view::npos) ? std::max(cut, first_offset) : line.size();
      content.replace(0, std::string(line.substr(std::min(first_offset, stop), stop - std::min(first_offset, stop))));
    }
    if (last != 0 && last >= start && cut != std::string_view::npos) {
      content.replace(last - start, std::string(lines[last].substr(0, cut)));
    }
  }

  std::optional<std::string_view> marker_;
  bool closed_ = false;
};

class SphinxExporter final : public CellExporter {
 public:
  explicit SphinxExporter(ExporterState state) : CellExporter(std::move(state)) {
    state_.comment = "#";
    auto it = state_.unfiltered_metadata.find("cell_marker");
    if (it != state_.unfiltered_metadata.end()) state_.metadata["cell_marker"] = *it;
  }

  // Only code cells are written as live code: the format has no way to mark a raw cell, so its
  // text is written the way Markdown is, never run as Python.
  bool is_code() const override { return state_.cell_type == CellType::Code; }

  ExportedLines cell_to_text() override {
    ExporterState& s = state_;
    ExportedLines out;
    if (is_code()) {
      // Code carries no marker, so an empty code cell would leave nothing to read back: it is written
      // as an empty text, and the separator the writer puts before it tells it from one.
      if (s.source.size() == 1 && s.source[0].empty()) {
        out.push_back(SPHINX_EMPTY_CODE_LINE);
        return out;
      }
      EditableLines body(std::vector<std::string_view>(s.source.views().begin(), s.source.views().end()));
      comment_magic_lines(body, s.language, s.comment_magics, /*explicitly_code=*/true);
      escape_marker_lines(body, s.language, s.comment_magics);
      out.append(std::move(body));
      return out;
    }
    marker_ = std::string(SPHINX_DEFAULT_MARKER);
    if (auto it = s.metadata.find("cell_marker"); it != s.metadata.end()) {
      if (it->is_string()) marker_ = it->get<std::string>();
      s.metadata.erase(it);
    }
    std::span<const std::string_view> source = s.source.views();
    if (source.size() == 1 && source[0].empty()) {
      out.push_back(is_empty_text_marker(marker_) ? std::string_view(marker_) : std::string_view("\"\""));
      return out;
    }
    if (is_triple_quote(marker_) && !closes_early(source, marker_)) {
      out.push_back(marker_);
      for (std::string_view line : source) out.push_back(line);
      out.push_back(marker_);
      return out;
    }
    // Only a line the reader takes for a separator may open a comment block.
    if (!(marker_.starts_with(std::string(20, '#')) && regex_full_match(marker_, kTwentyHash))) {
      marker_ = std::string(SPHINX_DEFAULT_MARKER);
    }
    out.push_back(marker_);
    for (std::string& line : prefix_lines_with_comment(std::vector<std::string_view>(source.begin(), source.end()),
                                                       s.comment, s.comment_suffix)) {
      out.push_back_owned(std::move(line));
    }
    return out;
  }

 private:
  // True when a text line would end the quoted string before its closing marker line.
  static bool closes_early(std::span<const std::string_view> source, std::string_view marker) {
    return std::any_of(source.begin(), source.end(),
                       [&](std::string_view line) { return line.find(marker) != std::string_view::npos; });
  }

  std::string marker_;
};

}  // namespace

std::optional<std::string_view> sphinx_marker_of(std::string_view line) {
  if (line.size() == 2 && is_empty_text_marker(line)) return line;
  if (line.size() > 2 && (line.starts_with(R"(""")") || line.starts_with("'''"))) return line.substr(0, 3);
  static const RE2& twenty_hash = regex(kTwentyHash);
  if (line.size() >= 20 && line.starts_with('#') &&
      RE2::FullMatch(re2::StringPiece(line.data(), line.size()), twenty_hash)) {
    return line;
  }
  return std::nullopt;
}

namespace {

class SphinxTextReadRules : public TextReadRules {
 public:
  void begin(std::vector<Cell>& cells) override {
    cells.push_back(new_cell(CellType::Code, std::string(SPHINX_LEADING_CELL)));
    origins_.assign(cells.size(), SphinxCellOrigin::Other);
  }
  void cell_read(std::span<const std::string_view> lines, size_t consumed) override {
    origins_.push_back(sphinx_cell_origin(lines, consumed));
  }
  void end(std::vector<Cell>& cells) override { settle_sphinx_separators(cells, origins_); }

 private:
  std::vector<SphinxCellOrigin> origins_;
};

// The cell the reader adds in front of every text, as written: plain, or commented with the
// comment of whatever language the notebook declares ("# ", "// ").
bool is_leading_cell(std::span<const std::string_view> lines) {
  if (lines.size() != 1 || !lines[0].ends_with(SPHINX_LEADING_CELL)) return false;
  const std::string_view comment = lines[0].substr(0, lines[0].size() - SPHINX_LEADING_CELL.size());
  if (comment.empty()) return true;
  if (comment.size() < 2 || comment.back() != ' ') return false;
  return std::all_of(comment.begin(), comment.end() - 1,
                     [](char c) { return std::ispunct(static_cast<unsigned char>(c)); });
}

// An empty code cell is written as an empty text, told apart by the separator before it.
bool is_empty_code(const WrittenCell& cell) {
  return cell.is_code && cell.lines.size() == 1 && cell.lines[0] == SPHINX_EMPTY_CODE_LINE;
}

class SphinxTextWriteRules : public TextWriteRules {
 public:
  bool leaves_out_first(const WrittenCell& first) const override { return is_leading_cell(first.lines); }
  bool root_level_cell_in_header() const override { return true; }

  // A separator with a blank line after it reads as an empty text cell, and the gap after a
  // separator takes blank lines anyway: code after code starts at its first line that is not
  // blank, and code of blank lines only is written as an empty code cell.
  std::optional<ExportedLines> rewrite_cell(const ExportedLines& lines, const CellExporter& exporter) override {
    const Previous before = previous_;
    std::span<const std::string_view> views = lines.views();
    if (!exporter.is_code()) {
      previous_ = Previous::Text;
      return std::nullopt;
    }
    if (before == Previous::Nothing && is_leading_cell(views)) {
      previous_ = Previous::Nothing;
    } else {
      previous_ = views.size() == 1 && views[0] == SPHINX_EMPTY_CODE_LINE ? Previous::EmptyCode : Previous::Code;
    }
    if (views.empty() || !is_blank_line(views[0])) return std::nullopt;
    size_t first = 0;
    while (first < views.size() && is_blank_line(views[first])) ++first;
    // After an empty code cell no separator comes, and the reader's gap takes a single blank line;
    // more of them read back as the code's own.
    const bool lone_blank_after_empty_code = before == Previous::EmptyCode && first == 1 && views.size() > 1;
    if (before != Previous::Code && !lone_blank_after_empty_code) return std::nullopt;
    ExportedLines out;
    if (first == views.size()) {
      out.push_back(SPHINX_EMPTY_CODE_LINE);
      previous_ = Previous::EmptyCode;
      return out;
    }
    for (std::string_view line : views.subspan(first)) out.push_back(line);
    return out;
  }

  std::optional<std::string_view> separator_before(std::span<const WrittenCell> cells, size_t i,
                                                   bool first) const override {
    const bool separated =
        first ? is_empty_code(cells[i]) : cells[i].is_code && (cells[i - 1].is_code || is_empty_code(cells[i]));
    // The reader takes a separator only right before a line of code: before a blank line it is an
    // empty text with a gap after it. After an empty code cell, whose line reads as an empty text
    // the reader turns back into that cell, code needs no separator, and code that starts with a
    // blank line gets none.
    if (separated && !first && is_empty_code(cells[i - 1]) && !is_empty_code(cells[i]) && !cells[i].lines.empty() &&
        is_blank_line(cells[i].lines[0])) {
      return std::nullopt;
    }
    if (separated) return SPHINX_SEPARATOR;
    return std::nullopt;
  }

  size_t blank_lines_after(std::span<const WrittenCell> cells, size_t i, size_t blank_lines) const override {
    // A lone separator line right before the next cell would read as a separator.
    const std::span<const std::string_view> lines = cells[i].lines;
    if (i + 1 < cells.size() && blank_lines == 0 && lines.size() == 1 && lines[0] == SPHINX_SEPARATOR) return 1;
    // A comment block runs on over the comment lines right after it: a commented magic ("# ?") or
    // the marker of another comment block would join it.
    if (i + 1 < cells.size() && blank_lines == 0 && !cells[i].is_code && !lines.empty() && lines[0].starts_with('#') &&
        !separator_before(cells, i + 1, false) && !cells[i + 1].lines.empty() &&
        cells[i + 1].lines[0].starts_with('#')) {
      return 1;
    }
    // The last two blank lines before the next cell are the gap: code that ends with a blank line
    // of its own takes two more.
    if (i + 1 < cells.size() && cells[i].is_code && ends_with_blank_line(lines)) return 2;
    return blank_lines;
  }

 private:
  // What the cell written before the current one was; the leading cell, left out, counts as none.
  enum class Previous { Nothing, Text, Code, EmptyCode };
  Previous previous_ = Previous::Nothing;
};

}  // namespace

std::unique_ptr<TextWriteRules> make_sphinx_text_write_rules(const FormatSpec&) {
  return std::make_unique<SphinxTextWriteRules>();
}

std::unique_ptr<TextReadRules> make_sphinx_text_read_rules() { return std::make_unique<SphinxTextReadRules>(); }

SphinxCellOrigin sphinx_cell_origin(std::span<const std::string_view> lines, size_t consumed) {
  if (lines.empty() || lines[0] != SPHINX_SEPARATOR) return SphinxCellOrigin::Other;
  return consumed == 1 && lines.size() > 1 ? SphinxCellOrigin::Separator : SphinxCellOrigin::EmptyText;
}

void settle_sphinx_separators(std::vector<Cell>& cells, std::span<const SphinxCellOrigin> origins) {
  std::vector<Cell> kept;
  kept.reserve(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    const bool separator = i < origins.size() && origins[i] == SphinxCellOrigin::Separator &&
                           cells[i].cell_type == CellType::Markdown && cells[i].source.empty();
    // A separator comes before code only: an empty text after one is an empty code cell.
    const bool empty_code_after = separator && i + 1 < cells.size() && i + 1 < origins.size() &&
                                  origins[i + 1] != SphinxCellOrigin::Other &&
                                  cells[i + 1].cell_type == CellType::Markdown && cells[i + 1].source.empty();
    if (empty_code_after) {
      Cell code = new_cell(CellType::Code, "");
      code.metadata = std::move(cells[i + 1].metadata);
      kept.push_back(std::move(code));
      ++i;
      continue;
    }
    if (!separator || i + 1 == cells.size() || cells[i + 1].cell_type != CellType::Code) {
      kept.push_back(std::move(cells[i]));
    }
  }
  cells = std::move(kept);
}

std::unique_ptr<CellReader> make_sphinx_reader(const ReaderOptions& options, std::optional<std::string_view> language) {
  ReaderState state = make_reader_state(options, language, ".py", "python", /*comment_magics_default=*/true);
  if (!language) state.default_language = "python";
  state.comment = "#";
  state.comment_suffix.clear();
  return std::make_unique<SphinxReader>(std::move(state));
}

Result<std::unique_ptr<CellExporter>, NotebookError> make_sphinx_exporter(ExporterState state, const FormatSpec& fmt) {
  if (spec_bool(fmt, "rst2md", false)) {
    return NotebookError::other(
        "The 'rst2md' option is a read only option. The reverse conversion is not implemented. Please either "
        "deactivate the option, or save to another format.");
  }
  return std::unique_ptr<CellExporter>(std::make_unique<SphinxExporter>(std::move(state)));
}

}  // namespace nbw
