// Commenting and uncommenting magic commands in code, and escaping lines that would read as cell starts.
#pragma once

#include <forward_list>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/code_scan.h"

namespace nbw {

struct LanguageMagics;

/// A list of lines rewritten in place without copying the lines that stay as they are: unchanged
/// lines are views into the caller's text, rewritten lines are owned here. Views handed out stay
/// valid as long as this object (also after a move) and the caller's text live. Move-only.
class EditableLines {
 public:
  EditableLines() = default;
  /// Lines that view the caller's text; the caller keeps that text alive.
  explicit EditableLines(std::vector<std::string_view> lines) : lines_(std::move(lines)) {}
  EditableLines(EditableLines&&) = default;
  EditableLines& operator=(EditableLines&&) = default;
  EditableLines(const EditableLines&) = delete;
  EditableLines& operator=(const EditableLines&) = delete;

  /// Number of lines.
  size_t size() const { return lines_.size(); }
  /// True when there are no lines.
  bool empty() const { return lines_.empty(); }
  /// Line `i` (no terminator).
  std::string_view operator[](size_t i) const { return lines_[i]; }
  /// All lines, in order.
  std::span<const std::string_view> views() const { return lines_; }
  /// Replaces line `i` by `text`, which this object keeps alive.
  void replace(size_t i, std::string text);
  /// Appends a line that views the caller's text.
  void push_back(std::string_view line) { lines_.push_back(line); }
  /// Appends a line owned by this object.
  void push_back_owned(std::string text);
  /// The lines joined with `sep` (no trailing separator), in one allocation.
  std::string join(std::string_view sep = "\n") const;

 private:
  std::vector<std::string_view> lines_;
  std::forward_list<std::string> owned_;  // nodes never move, so views into them stay valid
};

/// The comment string magic commands of `language` are commented with: the language-table comment
/// of `normalize_language(language)`, "#" when no row has that language.
std::string_view magic_comment(std::string_view language);

/// True when `line` is a magic command of `language` (IPython %/%% magics, !shell and ?help lines,
/// rust :commands, csharp #! lines, go !/% forms), also when it is already commented. A trailing
/// "{comment} escape" forces it, "{comment} noescape" prevents it; with `global_escape` false only
/// the forced ones count; `explicitly_code` makes python's "name?" help queries count.
bool is_magic_line(std::string_view line, std::string_view language, bool global_escape, bool explicitly_code);

/// Comments out every magic line outside multi-line strings ("  %time f()" -> "  # %time f()"); in
/// python a magic line ending with a backslash has the next line commented too.
void comment_magic_lines(EditableLines& lines, std::string_view language, bool global_escape, bool explicitly_code);
/// `comment_magic_lines`, keeping the strings of the cell: a commented magic holds no string for a
/// reader of the text as written, so where lines of the cell are inside a string that such a magic
/// opened before commenting, the quoting magics and every line inside such strings are written as
/// they stand, which a reader leaves so, unless the cell leaves a string open (the lines after it
/// then follow the commented form). With `ends_cell` (the lines that end a cell outside strings, as
/// a blank line does in a text without end markers), a cell that leaves a string open is written so
/// too when such a line of it is inside such a string: commented, the magic would open none and
/// that line would end the cell. A magic whose commented form `stays` holds (one that would read as
/// a cell start) is written as it stands, which a reader leaves so, and its strings count as code.
void comment_magic_lines_keeping_strings(EditableLines& lines, std::string_view language, bool global_escape,
                                         bool explicitly_code,
                                         const std::function<bool(std::string_view)>& ends_cell = {},
                                         const std::function<bool(std::string_view)>& stays = {});
/// `comment_magic_lines` on lines that are to be commented as a whole, where no string is open for
/// a reader: every magic line is commented, those inside strings of the code included.
void comment_magic_lines_ignoring_strings(EditableLines& lines, std::string_view language, bool global_escape,
                                          bool explicitly_code);
/// `comment_magic_lines` on lines held as strings.
void comment_magic_lines(std::vector<std::string>& lines, std::string_view language, bool global_escape,
                         bool explicitly_code);

/// Comments out the magic lines of a text cell that is written behind `text_comment`: in the file every
/// line is a comment, so no string is tracked, and the reader takes off the level it finds first, so an
/// indented magic gets its comment before the indentation ("  !ls" -> "#   !ls"), or none when the
/// reader would not take that line for a magic.
void comment_text_magic_lines(EditableLines& lines, std::string_view language, std::string_view text_comment,
                              bool global_escape);

/// Follows code line by line the way magic commenting sees it: a magic line outside strings,
/// commented or not, and the python continuation lines after one open no string, since the writer
/// comments them. A reader looking for cell starts in code thus finds the same strings open whether
/// the cell's magics are commented or not.
/// What the two line followers below keep of a language's magics: its rules, and which lines
/// count as magics (`global_escape` and `explicitly_code` as for `is_magic_line`).
struct MagicLineRules {
  MagicLineRules(std::string_view language, bool global_escape, bool explicitly_code);

  const LanguageMagics* patterns = nullptr;
  bool never = false;
  bool python = false;
  bool exactly_python = false;  // the language is "python" as written, not a dialect of it
  bool global_escape = true;
  bool explicitly_code = false;
};

class MagicQuoteTracker {
 public:
  /// Tracks strings with `tracker`; magic lines are those of `language` (`global_escape` and
  /// `explicitly_code` as for `is_magic_line`).
  MagicQuoteTracker(QuoteTracker tracker, std::string_view language, bool global_escape, bool explicitly_code);
  /// Updates the state for one line (text without its line terminator).
  void read_line(std::string_view line);
  /// True when a string is open: the next line begins inside a string.
  bool is_quoted() const { return tracker_.is_quoted(); }

 private:
  QuoteTracker tracker_;
  MagicLineRules rules_;
  bool continued_ = false;
};

/// How `uncomment_magic_lines` reads lines, one at a time: a writer that asks how each line it
/// writes reads back, given the lines written before it, follows the reader's own rule.
class MagicLineReader {
 public:
  /// `language`, `global_escape` and `explicitly_code` as for `uncomment_magic_lines`.
  MagicLineReader(std::string_view language, bool global_escape, bool explicitly_code);
  /// `line`, coming next, as the reader gives it back; nothing when it stays as it stands.
  std::optional<std::string> uncommented(std::string_view line) const;
  /// Moves past `line`.
  void read_line(std::string_view line);

 private:
  bool uncomments(std::string_view line) const;

  QuoteTracker tracker_;
  MagicLineRules rules_;
  std::string_view comment_;
  bool continued_ = false;
};

/// Removes one comment level from every commented magic line outside multi-line strings (and from
/// python continuation lines after one): the inverse of `comment_magic_lines`.
void uncomment_magic_lines(EditableLines& lines, std::string_view language, bool global_escape, bool explicitly_code);
/// `uncomment_magic_lines` on lines held as strings.
void uncomment_magic_lines(std::vector<std::string>& lines, std::string_view language, bool global_escape,
                           bool explicitly_code);

/// `line` with one level of the magic comment of `language` removed after its leading white space
/// ("comment " or else "comment"); unchanged when the rest does not start with the comment.
std::string uncomment_magic_line(std::string_view line, std::string_view language);

/// `line` with one level of `comment` removed after its leading white space ("comment " or else
/// "comment"); unchanged when the rest does not start with `comment` or `comment` is empty.
std::string uncomment_line(std::string_view line, std::string_view comment);

/// How a text format keeps code lines from reading back as its cell starts: a line that holds
/// `trigger` and matches `pattern` is escaped with one more level of `comment` and a space.
struct CellStartEscape {
  std::string_view pattern;  ///< a regular expression of our dialect, compiled on first use
  char trigger = 0;          ///< every line `pattern` matches holds this character
  std::string_view comment = "#";
};

/// The escape of a script with `extension`: a (commented) "{comment} +" light-format marker, with
/// the comment of the extension's first language-table row; nullptr for any other extension.
const CellStartEscape* script_cell_start_escape(std::string_view extension);

/// True when `line` would read back as a cell start that `escape` guards against (false for a
/// null `escape`).
bool is_escapable_cell_start(std::string_view line, const CellStartEscape* escape);

/// Escapes every cell-start line outside multi-line strings of `language` with one more level of
/// `escape`'s comment and a space; a null `escape` changes nothing.
void escape_cell_starts(EditableLines& lines, const CellStartEscape* escape, std::string_view language);
/// `escape_cell_starts` on lines held as strings.
void escape_cell_starts(std::vector<std::string>& lines, const CellStartEscape* escape, std::string_view language);

/// Removes exactly one escape level from every escaped cell-start line outside multi-line strings,
/// the inverse of `escape_cell_starts`; a genuine marker is never uncommented into code.
void unescape_cell_starts(EditableLines& lines, const CellStartEscape* escape, std::string_view language);
/// `unescape_cell_starts` on lines held as strings.
void unescape_cell_starts(std::vector<std::string>& lines, const CellStartEscape* escape, std::string_view language);

/// True (only for exactly "python" and `flag` true) when a line outside strings is a magic line only
/// as a "name?" help query: such a cell must be marked explicitly as code to read back the same.
bool needs_explicit_cell_start(std::span<const std::string_view> lines, std::string_view language, bool flag);
/// `needs_explicit_cell_start` over lines held as strings.
bool needs_explicit_cell_start(std::span<const std::string> lines, std::string_view language, bool flag);

}  // namespace nbw
