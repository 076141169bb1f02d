// The cell reader and cell exporter frameworks: what every text format's per-cell reader and
// exporter share. Each format family (percent.h, light.h, markdown.h, ...) builds its reader and its
// exporter on these pieces, side by side in one module; create_cell_reader and create_cell_exporter
// pick the family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format_spec.h"
#include "model/errors.h"
#include "model/json.h"
#include "model/notebook.h"
#include "text/magics.h"
#include "util/result.h"

namespace nbw {

// ---------------------------------------------------------------------------------------------
// Reading

/// The options a cell reader is built from; each field is independent.
struct ReaderOptions {
  std::optional<std::string> extension;       ///< with its leading dot (".py", ".R", ".md")
  std::optional<std::string> format_name;     ///< "light", "percent", "hydrogen", "sphinx", ...
  std::optional<std::string> format_version;  ///< the reading core supplies none
  std::optional<std::string> cell_markers;    ///< custom light markers: "start,end"
  bool cell_metadata_json = false;
  bool use_runtools = false;
  bool split_at_heading = false;
  bool rst2md = false;
  bool doxygen_equation_markers = false;
  std::optional<bool> comment_magics;  ///< absent: the reader kind's default
};

/// One cell read from the front of a line list, and the number of lines it took (the index at
/// which the next cell starts; may exceed the number of lines by one).
struct CellRead {
  Cell cell;
  size_t consumed = 0;
};

/// Reads exactly one cell; a fresh reader is built for every cell, so nothing carries over.
class CellReader {
 public:
  virtual ~CellReader() = default;
  /// Reads the cell that starts at `lines[0]`; `lines` must not be empty. Never fails.
  virtual CellRead read(std::span<const std::string_view> lines) = 0;
};

/// The reader families.
enum class CellReaderKind { Light, Percent, Hydrogen, Spin, Markdown, RMarkdown, Sphinx };

/// The family that reads a text with these options: the format name first ("light" and "nomarker",
/// "percent", "hydrogen", "spin"/"spin-r", "sphinx"/"sphinx-gallery"), then the extension
/// (".R"/".r" spin, ".md"/".markdown" Markdown, ".Rmd" R Markdown), else light.
CellReaderKind select_reader_kind(const ReaderOptions& options);

/// A fresh reader of the family `select_reader_kind` picks. `language` is the notebook's main
/// language (absent when the notebook names none). Fails only for a family not built yet.
Result<std::unique_ptr<CellReader>, NotebookError> create_cell_reader(const ReaderOptions& options,
                                                                     std::optional<std::string_view> language);

/// The state every reader carries while it reads one cell.
struct ReaderState {
  std::string ext;               ///< the file extension ("" when unknown to spin/Markdown kinds)
  std::string default_language;  ///< the notebook's main language, else the extension's, else python
  std::optional<std::string> language;  ///< the cell's own language, from its options
  std::optional<Json> metadata;  ///< absent: no explicit cell start on the first line
  std::optional<CellType> cell_type;
  std::optional<std::string> format_version;
  std::optional<bool> comment_magics;
  bool use_runtools = false;
  bool cell_metadata_json = false;
  bool explicit_start = false;
  bool explicit_end = false;
  std::span<const std::string_view> source_lines;  ///< the raw body lines, before decoding
  EditableLines content;                           ///< the decoded body that becomes the source
  size_t lines_to_next_cell = 1;
  // Script kinds only.
  std::string comment;
  std::string comment_suffix;
  std::optional<std::string> markdown_prefix;  ///< "#'" for R spin
  /// False for formats whose writers never comment magics in Markdown and raw cells (percent,
  /// hydrogen): such cells are then uncommented by the comment string alone, so a heading "# Why?"
  /// or a line "%time" in Markdown reads back as written.
  bool uncomment_magics_in_text_cells = true;
  /// False for formats whose code lines never carry the light format's escaped cell starts
  /// (percent, hydrogen: they escape their own markers instead).
  bool unescape_light_cell_starts = true;
  /// Lines rewritten by one decoding step and viewed by the result of a later one; they live as
  /// long as the reader.
  std::vector<EditableLines> retained;
};

/// A fresh state: `ext` from the options (`default_ext` when absent), `default_language` from
/// `language`, else the language table row of `ext`, else `fallback_language`; comment and suffix
/// from that row ("#" and none when the extension has no row); `comment_magics` from the options,
/// else `comment_magics_default` (absent keeps it unset).
ReaderState make_reader_state(const ReaderOptions& options, std::optional<std::string_view> language,
                              std::string_view default_ext, std::string_view fallback_language,
                              std::optional<bool> comment_magics_default);

/// Where a cell's body ends and the next cell starts: the body ends before line `end`, the next
/// cell starts at line `next` (end <= next), and `explicit_end` tells whether line `end` is an
/// explicit end-of-cell marker.
struct CellEnd {
  size_t end = 0;
  size_t next = 0;
  bool explicit_end = false;
};

/// The common read operation; a family supplies the option line, the end search with the content
/// collection, and (for the generic collection) the body decoding.
class CellReaderBase : public CellReader {
 public:
  CellRead read(std::span<const std::string_view> lines) final;

 protected:
  explicit CellReaderBase(ReaderState state) : state_(std::move(state)) {}

  /// Examines the first line: an explicit cell start sets `metadata` (and maybe `language`,
  /// `cell_type`); otherwise `metadata` stays absent.
  virtual void read_option_line(std::span<const std::string_view> lines) = 0;

  /// Finds the end of the cell, collects `source_lines` and `content`, sets `lines_to_next_cell`;
  /// returns the index of the first line of the next cell.
  virtual size_t read_cell_body(std::span<const std::string_view> lines) = 0;

  /// The end search used by `collect_cell_content`; families that collect their own way need not
  /// override it.
  virtual CellEnd locate_cell_end(std::span<const std::string_view> lines);

  /// Turns the raw body into the cell's lines; script kinds decode with `decode_script_body`.
  virtual EditableLines decode_body(std::span<const std::string_view> body);

  /// Called by `collect_cell_content` after the inactive-code rule, before the next-start
  /// adjustment: a family may still change the cell (Markdown turns language-less fences into
  /// text). Does nothing by default.
  virtual void after_inactive_code_rule(std::span<const std::string_view> lines, CellEnd& end);

  /// The generic content collection: body start, blank lines before an explicit end marker,
  /// decoding, inactive code cells, next-start adjustment and `lines_to_next_cell`; returns next.
  size_t collect_cell_content(std::span<const std::string_view> lines);

  ReaderState state_;
};

/// True when the line is empty or holds only white space ("^\s*$", Unicode white space).
bool is_blank_line(std::string_view line);

/// True when the line starts with a white-space character ("^\s").
bool is_indented_line(std::string_view line);

/// True when there are at least 3 lines, the third-last is not blank and the last two are.
bool ends_with_two_blank_lines(std::span<const std::string_view> lines);

/// True when the first non-blank line is indented; false when every line is blank.
bool next_nonblank_is_indented(std::span<const std::string_view> lines);

/// True when option text is JSON-style: it holds a "{" and no "=" before the first "{".
bool is_json_options(std::string_view text);

/// The blank lines between a body that ends before line `end` and the next cell at line `next`,
/// as recorded in `lines_to_next_cell`: next - end, one less after an explicit end marker, one
/// more when the next cell is past the end of the text; 1 when the body runs to the end.
size_t gap_to_next_cell(size_t end, size_t next, size_t total, bool explicit_end);

/// Moves a `language` key out of the metadata: a text value becomes the cell's language.
void take_language_from_metadata(ReaderState& state);

/// The cell type an explicit `cell_type` option asks for: a text entry is removed and gives raw
/// for "raw", Markdown for "markdown", code otherwise; a non-text entry stays and gives code; no
/// entry (or no metadata) gives none.
std::optional<CellType> take_cell_type_option(ReaderState& state);

/// Parses the option text after a script cell marker into `metadata`: JSON detection, title,
/// "[markdown]"/"[raw]"/"[md]" tags (to `cell_type`, `region_name`), `cell_depth`, `title`.
void parse_script_options(ReaderState& state, std::string_view text);

/// Decodes a script cell body: triple-quoted Markdown (".py"), commented-out cells, magic
/// commands, Go cell magics, escaped cell starts, and the comment of Markdown and raw cells.
/// May add `cell_marker` or `comment_questions` to the metadata. The result views `body`'s text
/// and strings kept in `state.retained`.
EditableLines decode_script_body(ReaderState& state, std::span<const std::string_view> body);

// ---------------------------------------------------------------------------------------------
// Writing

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
};

/// The lines of one exported cell: views into the cell's source or into strings held here. Move-only;
/// views stay valid as long as this object (also after a move) and the cell live.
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
  /// The exporter's state (after `cell_to_text` it holds the metadata as written).
  const ExporterState& state() const { return state_; }

 protected:
  explicit CellExporter(ExporterState state) : state_(std::move(state)) {}
  ExporterState state_;
};

/// The construction switches of an exporter kind.
struct ExporterTraits {
  bool language_from_cell_magic = true;  ///< a leading "%%lang" line names the cell's language
  bool comment_magics_default = true;    ///< `comment_magics` when the format options leave it unset
};

/// The construction switches of `kind`.
ExporterTraits exporter_traits(ExporterKind kind);

/// The common exporter state for `cell` (source lines, filtered metadata, language, comment
/// strings, flags, inactive raw cells) before any kind-specific step. `cell` and `fmt` must
/// outlive the state.
ExporterState make_exporter_state(ExporterKind kind, const Cell& cell, std::string_view default_language,
                                  const FormatSpec& fmt);

/// A fresh exporter of `kind` for `cell`. Fails for sphinx with `rst2md` true (a read-only option)
/// and for a family not built yet. `cell` and `fmt` must outlive the exporter.
Result<std::unique_ptr<CellExporter>, NotebookError> create_cell_exporter(ExporterKind kind, const Cell& cell,
                                                                         std::string_view default_language,
                                                                         const FormatSpec& fmt);

/// The source text as exporter lines: an empty text gives one empty line, a final line feed one
/// more empty line; a carriage return before a line feed is dropped. The lines view `source`.
std::vector<std::string_view> source_to_lines(std::string_view source);

/// Go notebooks: rewrites "%%" cell-magic lines as "//gonb:%%" so they stay comments of Go code
/// (only when both the cell's and the notebook's language are "go").
void escape_go_cell_magics(ExporterState& state);

/// A non-code cell rendered for a script: between triple quotes when its `cell_marker` (or the
/// format's `cell_markers`) asks for them, otherwise every line commented (magics first, except
/// in the percent and hydrogen formats).
EditableLines commented_text(const ExporterState& state, std::span<const std::string_view> lines);

/// The option text of a script cell marker (`format_percent_options`, which removes the title,
/// depth and type entries from `metadata`). It is JSON also without `json` when the key=value
/// form would read back as other metadata (a flag taken for the title, a key with a blank, ...).
std::string format_marker_options(Json& metadata, bool json);

/// The `fmt` entry `key` when it is text, else empty.
std::string_view fmt_text(const ExporterState& state, std::string_view key);

}  // namespace nbw
