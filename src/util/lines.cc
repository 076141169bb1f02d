#include "util/lines.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/utf8.h"

namespace nbw {

size_t count_line_feeds(std::string_view text) {
  constexpr uint64_t kSevens = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t kFeeds = 0x0A0A0A0A0A0A0A0AULL;
  const char* p = text.data();
  const size_t n = text.size();
  size_t count = 0;
  size_t i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t x = w ^ kFeeds;  // a zero byte where a line feed was
    // The high bit of each byte is set exactly for the non-zero bytes (no carry crosses bytes).
    const uint64_t nonzero = (((x & kSevens) + kSevens) | x) & ~kSevens;
    // One bit per line feed at the bottom of its byte, summed up in the top byte by a multiply
    // (a population count is a library call on the baseline instruction set).
    count += static_cast<size_t>((((~nonzero & ~kSevens) >> 7) * 0x0101010101010101ULL) >> 56);
  }
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Texts run to tens of megabytes: size the list once instead of growing it step by step.
  lines.reserve(count_line_feeds(text) + 1);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* start = begin; start < end;) {
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(end - start)));
    if (nl == nullptr) {
      lines.emplace_back(start, static_cast<size_t>(end - start));
      break;
    }
    const char* stop = nl;
    if (stop > start && stop[-1] == '\r') --stop;
    lines.emplace_back(start, static_cast<size_t>(stop - start));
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
  // Most lines are decided by their first byte.
  if (!line.empty() && static_cast<unsigned char>(line[0]) < 0x80 && line[0] != ' ' &&
      (line[0] < '\t' || line[0] > '\r')) {
    return false;
  }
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
