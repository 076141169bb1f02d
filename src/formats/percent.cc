// The percent and hydrogen formats: both directions.
#include "formats/percent.h"

#include <algorithm>

#include "formats/percent_markers.h"
#include "formats/script_body.h"
#include "text/cell_options.h"
#include "text/code_scan.h"
#include "text/languages.h"
#include "text/magics.h"
#include "util/lines.h"
#include "util/utf8.h"

namespace nbw {
namespace {

// `line` with one more comment level after its indent, the level `uncomment_line` removes.
std::string escape_marker(std::string_view line, std::string_view comment) {
  size_t indent = 0;
  size_t len = 0;
  while (indent < line.size() && is_unicode_space_at(line, indent, &len)) indent += len;
  std::string out;
  out.reserve(line.size() + comment.size() + 1);
  out.append(line.substr(0, indent)).append(comment).append(" ").append(line.substr(indent));
  return out;
}

class PercentReader final : public CellReaderBase {
 public:
  explicit PercentReader(ReaderState state) : CellReaderBase(std::move(state)) {
    state_.explicit_start = true;
    // The writers of these two formats never comment magics in Markdown and raw cells.
    state_.uncomment_magics_in_text_cells = false;
    state_.unescape_light_cell_starts = false;
  }

 private:
  using MarkerKind = PercentMarkerKind;

  MarkerKind marker_kind(std::string_view line) const { return percent_marker_kind(line, state_.comment); }
  bool is_start(std::string_view line) const { return marker_kind(line) == MarkerKind::Start; }
  bool is_marker(std::string_view line) const { return marker_kind(line) != MarkerKind::None; }

  void read_option_line(std::span<const std::string_view> lines) override {
    if (!is_start(lines[0])) {
      first_is_marker_ = is_marker(lines[0]);
      state_.metadata = Json::object();
      return;
    }
    first_is_marker_ = true;
    std::string_view uncommented = strip_comment_from_line(lines[0], state_.comment, state_.comment_suffix);
    size_t marker = uncommented.find("%%");
    parse_script_options(state_,
                         marker == std::string_view::npos ? std::string_view() : uncommented.substr(marker + 2));
  }

  void decide_cell_type() {
    if (std::optional<CellType> asked = take_cell_type_option(state_)) {
      state_.cell_type = *asked;
      return;
    }
    if (!is_cell_active(".ipynb", *state_.metadata, true)) {
      auto it = state_.metadata->find("active");
      if (it != state_.metadata->end() && it->is_string() && it->get_ref<const std::string&>().empty()) {
        state_.metadata->erase(it);
      }
      state_.cell_type = CellType::Raw;
      return;
    }
    state_.cell_type = CellType::Code;
  }

  // The index of the next marker, or the number of lines. A marker inside a string of the cell's
  // code is code when the string closes before the next marker; otherwise the cell left its string
  // open and must not swallow the cells written after it. A marker with a cell-type tag (or a
  // cell_type key) always starts one: the writer escapes every marker-like line of a cell, text after a marker is no
  // code (so quotes in it cannot close a string of the code before), and the writer tags the
  // marker of a code cell that follows code leaving a string open.
  size_t find_next_marker(std::span<const std::string_view> lines) const {
    QuoteTracker tracker(state_.language ? std::string_view(*state_.language)
                                         : std::string_view(state_.default_language));
    auto marker = [this](std::string_view line) { return is_marker(line); };
    auto continues = [](std::string_view) { return true; };
    QuotedBoundaryScan scan;
    tracker.read_line(lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
      if (is_marker(lines[i]) &&
          (!tracker.is_quoted() || is_typed_marker(lines[i]) ||
           !quoted_boundary_is_code(lines, i, tracker, marker, continues, QuotedBoundaryRule{true, true}, scan))) {
        return i;
      }
      tracker.read_line(lines[i]);
    }
    return lines.size();
  }

  bool is_typed_marker(std::string_view line) const {
    return line.find("[markdown]") != std::string_view::npos || line.find("[md]") != std::string_view::npos ||
           line.find("[raw]") != std::string_view::npos || line.find("[code]") != std::string_view::npos ||
           line.find("cell_type") != std::string_view::npos;
  }

  size_t read_cell_body(std::span<const std::string_view> lines) override {
    if (!state_.metadata) state_.metadata = Json::object();
    decide_cell_type();
    const size_t next = find_next_marker(lines);

    size_t end = next;
    if (ends_with_two_blank_lines(lines.first(next))) {
      end = next - 2;
    } else if (is_blank_line(lines[next - 1])) {
      end = next - 1;
    }
    size_t start = first_is_marker_ ? 1 : 0;
    state_.source_lines = start < end ? lines.subspan(start, end - start) : lines.subspan(0, 0);
    unescape_markers();
    state_.explicit_start = true;
    state_.content = decode_script_body(state_, state_.source_lines);
    state_.lines_to_next_cell = gap_to_next_cell(end, next, lines.size(), false);
    return next;
  }

  // Removes the comment level the writer added to lines that would otherwise read as markers.
  void unescape_markers() {
    const std::span<const std::string_view> body = state_.source_lines;
    auto escaped = [&](std::string_view l) { return in_percent_marker_family(l, state_.comment) && !is_marker(l); };
    if (std::none_of(body.begin(), body.end(), escaped)) return;
    EditableLines lines(std::vector<std::string_view>(body.begin(), body.end()));
    for (size_t i = 0; i < lines.size(); ++i) {
      if (escaped(lines[i])) lines.replace(i, uncomment_line(lines[i], state_.comment));
    }
    state_.retained.push_back(std::move(lines));
    state_.source_lines = state_.retained.back().views();
  }

  bool first_is_marker_ = false;  // the cell's first line is a marker (read_option_line found out)
};

// The leading white space of `line` (Unicode white space).
std::string_view leading_white_space(std::string_view line) {
  size_t i = 0;
  size_t len = 0;
  while (i < line.size() && is_unicode_space_at(line, i, &len)) i += len;
  return line.substr(0, i);
}

class PercentExporter final : public CellExporter {
 public:
  explicit PercentExporter(ExporterState state) : CellExporter(std::move(state)) {}

  // The reader takes a marker without a type for code when the cell is active in a notebook: a raw
  // cell marked active there too (or with a mark it cannot read) keeps its tag and is written as
  // the raw text it is.
  bool is_code() const override {
    return CellExporter::is_code() &&
           (state_.cell_type != CellType::Raw || !is_cell_active(".ipynb", state_.metadata, true));
  }

  // "%%" and the options, commented the way prefix_lines_with_comment comments a non-empty line,
  // with the comment string preceded by the indent of the cell's first line.
  std::string marker_line(std::string_view indent, std::string_view options) const {
    std::string line;
    line.reserve(indent.size() + state_.comment.size() + options.size() + state_.comment_suffix.size() + 5);
    line.append(indent).append(state_.comment).append(" %%");
    // A depth joins the "%%" when a blank follows it ("# %%% title"). Alone, or as the first
    // character of a title, it stays apart ("# %% %", "# %% %title [markdown]"): "# %%%" and
    // "# %%%title" read as comments.
    const size_t after_depth = options.find_first_not_of('%');
    const bool joins = after_depth != 0 && after_depth != std::string_view::npos && options[after_depth] == ' ';
    if (!options.empty() && !joins) line.push_back(' ');
    line.append(options);
    if (!state_.comment_suffix.empty()) line.append(" ").append(state_.comment_suffix);
    return line;
  }

  ExportedLines cell_to_text() override {
    ExporterState& s = state_;
    bool active = is_written_active(s);
    if (s.cell_type == CellType::Raw) {
      auto it = s.metadata.find("active");
      if (it != s.metadata.end() && it->is_string() && it->get_ref<const std::string&>().empty()) {
        s.metadata.erase(it);
      }
    }
    bool code = is_code();
    if (!code) {
      s.metadata["cell_type"] = std::string(cell_type_name(s.cell_type));
    } else if (s.after_open_string && s.cell_type == CellType::Code && !s.metadata.contains("cell_type")) {
      // A cell_type key of the cell's own (not a text, so it reads back as code) types the marker.
      s.metadata["cell_type"] = "code";  // written as the tag "[code]"
    }
    std::string options = format_marker_options(s.metadata, s.cell_metadata_json);

    bool written_as_code = code && active;
    // Only code is read back through the Go escape; a text cell's lines are commented anyway.
    if (written_as_code) escape_go_cell_magics(s);
    std::string_view indent;
    if (written_as_code && !s.source.empty() && !is_blank_line(s.source[0])) indent = leading_white_space(s.source[0]);

    ExportedLines out;
    out.push_back_owned(marker_line(indent, options));
    if (written_as_code) {
      if (s.source.size() == 1 && s.source[0].empty()) return out;
      // The exporter's own copy of the source is changed and handed over: it is asked only once.
      comment_magic_lines(s.source, s.language, s.comment_magics, /*explicitly_code=*/true);
      escape_markers(s.source);
      out.append(std::move(s.source));
      return out;
    }
    EditableLines text = commented_text(s, s.source.views());
    escape_markers(text);
    out.append(std::move(text));
    return out;
  }

 private:
  void escape_markers(EditableLines& lines) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (in_percent_marker_family(lines[i], state_.comment)) lines.replace(i, escape_marker(lines[i], state_.comment));
    }
  }
};

}  // namespace

std::unique_ptr<CellReader> make_percent_reader(const ReaderOptions& options, std::optional<std::string_view> language,
                                                bool hydrogen) {
  return std::make_unique<PercentReader>(
      make_reader_state(options, language, ".py", "python", /*comment_magics_default=*/!hydrogen));
}

namespace {

// The reader takes a marker met inside a string for code when the string closes later on: after
// code that leaves one open, the next marker must say that it starts a cell.
class PercentTextWriteRules : public TextWriteRules {
 public:
  void before_cell(CellExporter& exporter) override {
    if (open_string_) exporter.follow_open_string();
  }

  std::optional<ExportedLines> rewrite_cell(const ExportedLines& lines, const CellExporter& exporter) override {
    const std::span<const std::string_view> written = lines.views();
    const ExporterState& state = exporter.state();
    // The reader follows strings through every cell, its marker line and commented text included:
    // a language whose comment the tracker does not know takes a quote in a text cell for a string.
    // The cell's language is almost always the notebook's: the same scan need not run twice.
    open_string_ = leaves_string_open(written, state.default_language) ||
                   (state.language != state.default_language && leaves_string_open(written, state.language));
    const bool first = !seen_a_cell_;
    seen_a_cell_ = true;
    // The reader leaves the blank lines at the end of a cell to the gap after it, so one blank line
    // alone after a marker never reads back. Before any marker, the first cell's single blank line
    // is kept: such a cell, with nothing to say in its marker, goes without it.
    if (first && state.cell_type == CellType::Code && written.size() == 2 && written[0] == state.comment + " %%" &&
        !written[1].empty() && is_blank_line(written[1])) {
      first_without_marker_ = true;
      ExportedLines out;
      out.push_back(written[1]);
      return out;
    }
    return std::nullopt;
  }

  // Of the blank lines right after a marker, the reader leaves one to the gap before the next
  // marker (the end of the text), or all of them when they are two or fewer: a body of two or more
  // blank lines alone reads back whole only with exactly one blank line after it. At the end of the
  // text that takes two empty lines, as the last one only ends the text.
  size_t blank_lines_after(std::span<const WrittenCell> cells, size_t i, size_t blank_lines) const override {
    // The blank line of a first cell without a marker, and the one the reader leaves to the gap.
    if (i == 0 && first_without_marker_) return i + 1 == cells.size() ? 2 : 1;
    const std::span<const std::string_view> lines = cells[i].lines;
    const bool blank_body = lines.size() > 2 && std::all_of(lines.begin() + 1, lines.end(), is_blank_line);
    if (!blank_body) return blank_lines;
    return i + 1 == cells.size() ? 2 : 1;
  }

 private:
  bool open_string_ = false;
  bool seen_a_cell_ = false;
  bool first_without_marker_ = false;  // the first cell is written without its marker
};

}  // namespace

std::unique_ptr<TextWriteRules> make_percent_text_write_rules(const FormatSpec&) {
  return std::make_unique<PercentTextWriteRules>();
}

std::unique_ptr<CellExporter> make_percent_exporter(ExporterState state) {
  return std::make_unique<PercentExporter>(std::move(state));
}

bool is_percent_marker(std::string_view line, std::string_view comment) {
  return percent_marker_kind(line, comment) != PercentMarkerKind::None;
}

}  // namespace nbw
