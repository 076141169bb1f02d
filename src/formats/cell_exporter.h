// The cell exporter framework: what every text format's per-cell exporter shares. Each format
// family (percent.h, light.h, markdown.h, ...) builds its exporter on these pieces; the registry
// picks the family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format_spec.h"
#include "model/json.h"
#include "model/notebook.h"
#include "text/magics.h"

namespace nbw {

/// The state every exporter carries while it writes one cell.
struct ExporterState {
  const FormatSpec* fmt = nullptr;  ///< the conversion's format options (outlives the exporter)
  std::string ext;                  ///< `fmt`'s `extension` when text, else empty
  CellType cell_type = CellType::Code;
  EditableLines source;  ///< the cell source as lines (views into the cell's source)
  Json unfiltered_metadata = Json::object();
  Json metadata = Json::object();  ///< filtered by `cell_metadata_filter` and CELL_DEFAULT_FILTER
  std::string language;
  std::string default_language;
  std::string comment = "#";
  std::string comment_suffix;
  bool comment_magics = false;
  bool cell_metadata_json = false;
  bool use_runtools = false;
  std::optional<uint64_t> lines_to_next_cell;
  std::optional<uint64_t> lines_to_end_of_cell_marker;
  bool after_open_string = false;           ///< the cell before left a string open: the marker says a cell starts
  bool comment_magics_in_text = true;       ///< see ExporterTraits
  bool raw_quotes_for_backslashes = false;  ///< see ExporterTraits
  const CellStartEscape* cell_start_escape = nullptr;  ///< see ExporterTraits; nullptr: nothing to escape
  /// The format's `cell_markers` entry when it has one (its text, empty when not text; views `fmt`).
  std::optional<std::string_view> cell_markers;
  /// The reader of the text learns `default_language` before it reads the cells (from the header
  /// or the extension); false when it finds it afterwards, by the cells' vote (python by default).
  bool text_names_language = true;
};

/// The lines of one exported cell: views into the cell's source or into strings held here. Move-only;
/// views stay valid as long as this object (also after a move) and the cell live.
/// Whether a script writes the cell's code live rather than commented out, as its reader tells
/// them apart: by the cell's active marks, and without an `active` entry by its language, which
/// must be the notebook's.
bool is_written_active(const ExporterState& state);

class ExportedLines {
 public:
  ExportedLines() = default;
  ExportedLines(ExportedLines&&) = default;
  ExportedLines& operator=(ExportedLines&&) = default;

  /// Appends a line that views text the caller keeps alive.
  void push_back(std::string_view line) { lines_.push_back(line); }
  /// Appends a line held by this object.
  void push_back_owned(std::string line);
  /// Appends the lines of `part`, taking over the strings it owns.
  void append(EditableLines part);
  /// The lines, in order.
  std::span<const std::string_view> views() const { return lines_; }
  /// Number of lines.
  size_t size() const { return lines_.size(); }
  /// True when there are no lines.
  bool empty() const { return lines_.empty(); }
  /// Line `i`.
  std::string_view operator[](size_t i) const { return lines_[i]; }

 private:
  std::vector<std::string_view> lines_;
  std::forward_list<std::string> owned_;  // nodes never move, so views into them stay valid
  std::vector<EditableLines> parts_;      // their views stay valid after a move
};

/// Writes one cell as text lines; built fresh for every cell. It views the cell and the format
/// options it was built from, which must outlive it.
class CellExporter {
 public:
  virtual ~CellExporter() = default;
  /// The cell's lines, without the blank lines that separate it from the next cell. Called once;
  /// the lines may view the exporter's own state, so keep the exporter while using them.
  virtual ExportedLines cell_to_text() = 0;
  /// True when the cell is written as code: a code cell, or a raw cell marked active (an `active`
  /// key, or an "active-..." tag).
  virtual bool is_code() const;
  /// True when the lines written for the cell end with a marker that closes it: blank lines after
  /// them at the end of a text would read back as a cell of their own.
  virtual bool ends_with_end_marker() const { return false; }
  /// The exporter's state (after `cell_to_text` it holds the metadata as written).
  const ExporterState& state() const { return state_; }
  /// Tells the exporter, before `cell_to_text`, that the cell before left a string open.
  void follow_open_string() { state_.after_open_string = true; }
  /// Tells the exporter, before `cell_to_text`, the fewest backticks a code fence around code that
  /// leaves a string open must have in this text; families without fences ignore it.
  virtual void set_open_string_fence(size_t /*backticks*/) {}

 protected:
  explicit CellExporter(ExporterState state) : state_(std::move(state)) {}
  ExporterState state_;
};

/// One exported cell as the assembly of a whole text sees it.
struct WrittenCell {
  std::span<const std::string_view> lines;  ///< the cell's lines, without the blank lines after it
  bool is_code = false;                     ///< see CellExporter::is_code
  bool ends_with_end_marker = false;        ///< see CellExporter::ends_with_end_marker
};

/// What a family does around its per-cell exporters when a whole text is written (sphinx:
/// separator lines, spin: chunk lines, Markdown: blank lines between text cells). A fresh one
/// serves each text; every rule does nothing by default.
class TextWriteRules {
 public:
  virtual ~TextWriteRules() = default;
  /// Called once with every cell the text will hold, before any of them is written.
  virtual void before_cells(std::span<const Cell> cells);
  /// Called on each cell's exporter in order, before it writes the cell.
  virtual void before_cell(CellExporter& exporter);
  /// Called on each cell in order with the `lines` its `exporter` wrote: a replacement for them,
  /// or nothing to keep them. A replacement may view `lines`, which the caller keeps alive.
  virtual std::optional<ExportedLines> rewrite_cell(const ExportedLines& lines, const CellExporter& exporter);
  /// True when the first cell of the text is not written (it is one the family's reader adds).
  virtual bool leaves_out_first(const WrittenCell& first) const;
  /// True when the family has no raw cells, so that a raw first cell made of a header's
  /// root-level YAML goes back into the header.
  virtual bool root_level_cell_in_header() const { return false; }
  /// The line written right before cell `i` of `cells`, if any; `first` tells that no cell is
  /// written before it.
  virtual std::optional<std::string_view> separator_before(std::span<const WrittenCell> cells, size_t i,
                                                           bool first) const;
  /// The blank lines written after cell `i` of `cells` (before the next one, or at the end of the
  /// text for the last), given the `blank_lines` the cell asks for.
  virtual size_t blank_lines_after(std::span<const WrittenCell> cells, size_t i, size_t blank_lines) const;
  /// True when, after the cells are written, the family's reader may read them back otherwise: take
  /// some of them for one (a string it follows runs on past the end of a cell, or indented code
  /// after the gap continues one), or keep an escape the writer gave a line. The text then stands
  /// for the cells it reads back as, and is written as they are.
  virtual bool may_read_back_otherwise() const { return false; }
};

/// The construction switches of a family's exporter.
struct ExporterTraits {
  bool language_from_cell_magic = true;  ///< a leading "%%lang" line names the cell's language
  /// Where a leading "%%lang" line otherwise stays a line, it names the language of a cell whose
  /// last line is blank: written as it stands, those blank lines would read as the gap after the
  /// cell, and the body commented in the magic's language keeps them.
  bool language_from_cell_magic_before_blank_end = false;
  bool comment_magics_default = true;    ///< `comment_magics` when the format options leave it unset
  /// A magic command in a text cell written as comment lines is escaped like one in code (the
  /// family's reader expects it so).
  bool comment_magics_in_text = true;
  /// A text cell between triple quotes that holds a backslash opens with r""", so that the
  /// backslash reads as itself in the script.
  bool raw_quotes_for_backslashes = false;
  /// The language a leading cell magic names is also kept in the cell metadata; a family whose
  /// code header names the language itself leaves it out.
  bool magic_language_in_metadata = true;
  /// How code lines that would read back as the family's cell starts are escaped; nullptr: as the
  /// light-format markers of the extension's language (script_cell_start_escape).
  const CellStartEscape* cell_start_escape = nullptr;
};

/// The common exporter state for `cell` (source lines, filtered metadata, language, comment
/// strings, flags, inactive raw cells) before any family-specific step. `cell` and `fmt` must
/// outlive the state.
ExporterState make_exporter_state(const ExporterTraits& traits, const Cell& cell, std::string_view default_language,
                                  const FormatSpec& fmt);

/// What the exporters of one text share: the format's options that every cell reads, taken once
/// instead of for every cell.
struct ExporterSettings {
  std::string ext;                        ///< as in ExporterState
  std::string_view cell_metadata_filter;  ///< the format's option text (views the format)
  std::vector<std::string> custom_cell_magics;
  std::string comment = "#";
  std::string comment_suffix;
  bool comment_magics = false;
  bool cell_metadata_json = false;
  bool use_runtools = false;
  const CellStartEscape* cell_start_escape = nullptr;
  std::optional<std::string_view> cell_markers;  ///< as in ExporterState
  bool text_names_language = true;               ///< as in ExporterState
};

/// The settings the exporters of `traits` take from `fmt` (which must outlive them).
ExporterSettings make_exporter_settings(const ExporterTraits& traits, const FormatSpec& fmt);

/// `make_exporter_state` with the settings read from `fmt` already.
ExporterState make_exporter_state(const ExporterTraits& traits, const ExporterSettings& settings, const Cell& cell,
                                  std::string_view default_language, const FormatSpec& fmt);

/// The source text as exporter lines: an empty text gives one empty line, a final line feed one
/// more empty line; a carriage return before a line feed is dropped. The lines view `source`.
std::vector<std::string_view> source_to_lines(std::string_view source);

/// Go notebooks: rewrites "%%" cell-magic lines as "//gonb:%%" so they stay comments of Go code
/// (only when both the cell's and the notebook's language are "go").
void escape_go_cell_magics(ExporterState& state);

/// A non-code cell rendered for a script: between triple quotes when its `cell_marker` (or the
/// format's `cell_markers`) asks for them, otherwise every line commented (magics first when the
/// family's traits say so).
EditableLines commented_text(const ExporterState& state, std::span<const std::string_view> lines);

/// The option text of a script cell marker (`format_percent_options`, which removes the title,
/// depth and type entries from `metadata`). It is JSON also without `json` when the key=value
/// form would read back as other metadata (a flag taken for the title, a key with a blank, ...).
std::string format_marker_options(Json& metadata, bool json);

/// The `fmt` entry `key` when it is text, else empty.
std::string_view fmt_text(const ExporterState& state, std::string_view key);

}  // namespace nbw
