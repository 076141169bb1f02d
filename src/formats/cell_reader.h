// The cell reader framework: what every text format's per-cell reader shares. Each format family
// (percent.h, light.h, markdown.h, ...) builds its reader on these pieces; the registry picks the
// family.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/notebook.h"
#include "text/magics.h"

namespace nbw {

/// The options a cell reader is built from; each field is independent.
struct ReaderOptions {
  std::optional<std::string> extension;     ///< with its leading dot (".py", ".R", ".md")
  std::optional<std::string> format_name;   ///< "light", "percent", "hydrogen", "sphinx", ...
  std::optional<std::string> cell_markers;  ///< custom light markers: "start,end"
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

/// What a family does around its per-cell readers when a whole text is read (sphinx: a leading
/// "%matplotlib inline" cell, separators between cells). A fresh one serves each text.
class TextReadRules {
 public:
  virtual ~TextReadRules() = default;
  /// Called before the body's first cell is read; `cells` holds the cells taken from the header.
  virtual void begin(std::vector<Cell>& cells) = 0;
  /// Called after each cell is read from `lines` (which start where the cell starts) with `consumed` lines.
  virtual void cell_read(std::span<const std::string_view> lines, size_t consumed) = 0;
  /// Called once every cell is read and the cells' languages are settled.
  virtual void end(std::vector<Cell>& cells) = 0;
};

/// The state every reader carries while it reads one cell.
struct ReaderState {
  std::string ext;                      ///< the file extension ("" when unknown to spin/Markdown kinds)
  std::string default_language;         ///< the notebook's main language, else the extension's, else python
  std::optional<std::string> language;  ///< the cell's own language, from its options
  std::optional<Json> metadata;         ///< absent: no explicit cell start on the first line
  std::optional<CellType> cell_type;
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
  /// The escape of code lines that would read as cell starts, as the family's exporter applies it
  /// (nullptr: none).
  const CellStartEscape* cell_start_escape = nullptr;
  /// Lines rewritten by one decoding step and viewed by the result of a later one; they live as
  /// long as the reader.
  std::vector<EditableLines> retained;
};

/// A fresh state: `ext` from the options (`default_ext` when absent), `default_language` from
/// `language`, else the language table row of `ext`, else `fallback_language`; comment and suffix
/// from that row ("#" and none when the extension has no row); `comment_magics` from the options,
/// else `comment_magics_default` (absent keeps it unset); the cell-start escape of `ext`'s script
/// language (script_cell_start_escape), which a family with its own replaces.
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

}  // namespace nbw
