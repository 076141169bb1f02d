#include "util/lines.h"

#include <algorithm>

#include "util/utf8.h"

namespace nbw {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Texts run to tens of megabytes: size the list once instead of growing it step by step.
  lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

static bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view ltrim_ascii(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_ascii_space(s[i])) ++i;
  return s.substr(i);
}

std::string_view rtrim_ascii(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && is_ascii_space(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string_view trim_ascii(std::string_view s) { return rtrim_ascii(ltrim_ascii(s)); }

bool is_blank_line(std::string_view line) {
  size_t i = 0;
  size_t len = 0;
  while (i < line.size()) {
    if (!is_unicode_space_at(line, i, &len)) return false;
    i += len;
  }
  return true;
}

bool is_indented_line(std::string_view line) { return is_unicode_space_at(line, 0, nullptr); }

bool ends_with_two_blank_lines(std::span<const std::string_view> lines) {
  size_t n = lines.size();
  return n >= 3 && !is_blank_line(lines[n - 3]) && is_blank_line(lines[n - 2]) && is_blank_line(lines[n - 1]);
}

bool next_nonblank_is_indented(std::span<const std::string_view> lines) {
  for (std::string_view line : lines) {
    if (!is_blank_line(line)) return is_indented_line(line);
  }
  return false;
}

}  // namespace nbw
