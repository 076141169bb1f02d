// Code text analysis: whether a line of code begins inside a string literal, and PEP 8 blank lines.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/lines.h"

namespace nbw {

/// Follows a script line by line and tells, before each line, whether that line begins inside a
/// string literal. Python mode tracks single-, double- and triple-quoted strings (only triple-quoted
/// ones carry over to the next line); R mode never reports a string. Total: any text is accepted.
class QuoteTracker {
 public:
  /// A tracker for `language` with no string open. The comment string is the language-table
  /// comment of the row whose language equals `language` exactly (none when no row does); the
  /// tracker is in R mode only for exactly "R".
  explicit QuoteTracker(std::string_view language);

  /// A tracker with an explicit comment string (none: quotes inside comments count) and mode.
  QuoteTracker(std::optional<std::string_view> comment, bool python);

  /// Updates the state for one line (text without its line terminator).
  void read_line(std::string_view line);

  /// True when a single- or triple-quoted string is open: the next line begins inside a string.
  bool is_quoted() const { return single_ != 0 || triple_ != 0; }

  bool operator==(const QuoteTracker&) const = default;

 private:
  bool starts_with_comment(std::string_view rest) const;

  std::string comment_;  // empty when the tracker has no comment string
  bool has_comment_ = false;
  bool python_ = true;
  char stop_ = '"';  // the comment's first byte, or a quote when there is no comment
  char single_ = 0;  // quote character of the open single-quoted string, 0 when none
  char triple_ = 0;  // quote character of the open triple-quoted string, 0 when none
};

/// The string that code of `language` made of `lines` leaves open, as the tracker that ends inside
/// it; none when the code ends outside strings.
std::optional<QuoteTracker> open_string_of(std::span<const std::string_view> lines, std::string_view language);

/// True when code of `language` made of `lines` ends inside a string.
inline bool leaves_string_open(std::span<const std::string_view> lines, std::string_view language) {
  return open_string_of(lines, language).has_value();
}

/// What a walk learnt about boundaries met inside strings, so that it reads each line at most twice.
struct QuotedBoundaryScan {
  size_t until = 0;   // the answer below holds for boundaries before this line
  bool code = false;  // whether they are code
};

/// How quoted_boundary_is_code looks ahead.
struct QuotedBoundaryRule {
  bool end_continues = true;            // whether the end of the lines ends the block in its turn
  bool skip_quoted_boundaries = false;  // whether boundaries in later strings are code (the text
                                        // between cells is comments the tracker skips)
  bool blank_line_ends = false;         // whether a blank line outside strings, not followed by
                                        // indented code, ends the block, as in a cell without markers
  bool own_end_in_strings = false;      // whether a line that `continues` the block, met in a string, is
                                        // the block's own end, and other boundary-like lines there are
                                        // lines of the string (a writer that writes no boundary inside
                                        // the block: the block left that string open)
};

/// Reads lines[j] into `tracker` as it stands, which is how quoted_boundary_is_code reads lines unless
/// told otherwise.
struct LinesAsTheyStand {
  void operator()(QuoteTracker& tracker, std::span<const std::string_view> lines, size_t j) const {
    tracker.read_line(lines[j]);
  }
};

template <class LooksLikeEnd, class Continues, class ReadAs = LinesAsTheyStand>
bool quoted_boundary_is_code(std::span<const std::string_view> lines, size_t i, QuoteTracker tracker,
                             const LooksLikeEnd& looks_like_end, const Continues& continues, QuotedBoundaryRule rule,
                             QuotedBoundaryScan& scan, const ReadAs& read_as = ReadAs());

/// The index of the line after lines[0] that ends a block of code begun at lines[0] (read by
/// `tracker` from its current state; lines[0] only when `first_is_code`, not when it is a fence
/// line): the first line `ends` holds for outside a string. One met inside a string still ends the
/// block unless quoted_boundary_is_code (with `looks_like_end`, which must hold wherever `ends`
/// does, and `continues`) finds it code: code that leaves a string open never runs past the
/// boundary written after it, while a boundary-like line quoted inside a closed string stays code.
/// None when no line ends the block. Linear in the lines.
template <class Ends, class LooksLikeEnd, class Continues>
std::optional<size_t> find_code_block_end(std::span<const std::string_view> lines, QuoteTracker tracker,
                                          const Ends& ends, const LooksLikeEnd& looks_like_end,
                                          const Continues& continues, bool first_is_code = true) {
  if (lines.empty()) return std::nullopt;
  if (first_is_code) tracker.read_line(lines[0]);
  QuotedBoundaryScan scan;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (ends(lines[i]) &&
        (!tracker.is_quoted() || !quoted_boundary_is_code(lines, i, tracker, looks_like_end, continues,
                                                          QuotedBoundaryRule{false, false}, scan))) {
      return i;
    }
    tracker.read_line(lines[i]);
  }
  return std::nullopt;
}

/// Whether a boundary at lines[i], met inside the string open in `tracker`, is code of a block that
/// goes on: the string closes, and the next boundary-like line after lines[i] (`looks_like_end`),
/// met outside a string, is one that `continues` the block (ends it in its turn); at the end of
/// the lines, as `rule` says. Otherwise the boundary is one: the code before it left its string
/// open, and the text after it (which may hold quotes of its own) is no code. A boundary-like line
/// met inside a string ends the look too, unless `rule` skips those once the string has closed.
/// The answer holds for every boundary up to where the look stopped, which `scan` keeps, so a walk
/// reads each line at most twice. The look reads line j with `read_as` (tracker, lines, j): a writer
/// that writes a line otherwise than it stands has the look read it so.
template <class LooksLikeEnd, class Continues, class ReadAs>
bool quoted_boundary_is_code(std::span<const std::string_view> lines, size_t i, QuoteTracker tracker,
                             const LooksLikeEnd& looks_like_end, const Continues& continues, QuotedBoundaryRule rule,
                             QuotedBoundaryScan& scan, const ReadAs& read_as) {
  if (i < scan.until) return scan.code;
  bool closed = false;
  for (size_t j = i; j < lines.size(); ++j) {
    if (rule.blank_line_ends && j > i && !tracker.is_quoted() && is_blank_line(lines[j]) &&
        !is_blank_line(lines[j - 1]) && !next_nonblank_is_indented(lines.subspan(j))) {
      scan = {j, true};
      return true;
    }
    if (j > i && looks_like_end(lines[j])) {
      if (!tracker.is_quoted()) {
        scan = {j, continues(lines[j])};
        return scan.code;
      }
      if (rule.own_end_in_strings) {
        if (continues(lines[j])) {
          scan = {j, true};
          return true;
        }
      } else if (!closed || !rule.skip_quoted_boundaries) {
        scan = {j, false};
        return false;
      }
    }
    read_as(tracker, lines, j);
    closed = closed || !tracker.is_quoted();
  }
  // A block that ends at blank lines ends at the end of the lines too, also in a string that its
  // later lines open there: the string of the boundary closed.
  scan = {lines.size(), closed && (!tracker.is_quoted() || rule.blank_line_ends) && rule.end_continues};
  return scan.code;
}

/// Blank lines (0, 1 or 2) that belong between the script pieces `previous` and `next`: 1 when
/// `next` is empty, 0 when only `previous` is, 1 for any extension other than exactly ".py",
/// otherwise 2 around top-level function and class definitions as PEP 8 asks, else 1.
unsigned pep8_blank_lines(std::span<const std::string_view> previous, std::span<const std::string_view> next,
                          std::string_view extension);

/// `pep8_blank_lines` over lines held as strings.
unsigned pep8_blank_lines(std::span<const std::string> previous, std::span<const std::string> next,
                          std::string_view extension);

/// True when the code of `lines` ends with a top-level "def ", "async " or "class " block (its body,
/// comments and closing brackets may follow; lines inside strings are skipped; two blank lines end it).
bool ends_with_function_or_class(std::span<const std::string_view> lines);

/// True when `lines` hold a line that is neither blank nor a comment before two blank lines in a row.
bool has_code(std::span<const std::string_view> lines);

/// True when the last of `lines` is neither blank nor starts with "#" (false for no lines).
bool ends_with_code(std::span<const std::string_view> lines);

/// True when the first instruction of `lines` (after comments, decorators, indented lines, closing
/// brackets and at most single blank lines) is a "def ", "async " or "class " line.
bool next_instruction_is_function_or_class(std::span<const std::string_view> lines);

}  // namespace nbw
