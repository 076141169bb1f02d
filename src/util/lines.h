// Splitting text into line views, joining lines back into one text, and the shapes of lines.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nbw {

/// The number of line feeds in `text`, eight bytes at a time.
size_t count_line_feeds(std::string_view text);

/// Splits `text` at line feeds into views into `text`: a carriage return just before a line feed is
/// dropped with it, and a final line feed does not start an extra empty line ("" gives no lines).
std::vector<std::string_view> split_lines(std::string_view text);

/// Joins `lines` with `sep` between them (no trailing separator), in one allocation.
template <class Range>
std::string join_lines(const Range& lines, std::string_view sep = "\n") {
  size_t n = 0;
  bool first = true;
  for (const auto& l : lines) {
    n += std::string_view(l).size() + (first ? 0 : sep.size());
    first = false;
  }
  std::string out;
  out.reserve(n);
  first = true;
  for (const auto& l : lines) {
    if (!first) out.append(sep);
    out.append(std::string_view(l));
    first = false;
  }
  return out;
}

/// `s` without leading and trailing ASCII white space (space, tab, CR, LF, VT, FF).
std::string_view trim_ascii(std::string_view s);

/// `s` without leading ASCII white space.
std::string_view ltrim_ascii(std::string_view s);

/// `s` without trailing ASCII white space.
std::string_view rtrim_ascii(std::string_view s);

/// True when the line is empty or holds only white space ("^\s*$", Unicode white space).
bool is_blank_line(std::string_view line);

/// True when the line starts with a white-space character ("^\s").
bool is_indented_line(std::string_view line);

/// True when there are at least 3 lines, the third-last is not blank and the last two are.
bool ends_with_two_blank_lines(std::span<const std::string_view> lines);

/// True when code made of `lines` ends with a blank line: a line feed and white space at the end
/// of the source, or white space alone (an empty source is no blank line).
bool ends_with_blank_line(std::span<const std::string_view> lines);

/// True when the first non-blank line is indented; false when every line is blank.
bool next_nonblank_is_indented(std::span<const std::string_view> lines);

}  // namespace nbw
