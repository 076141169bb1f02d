#include "util/lines.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/utf8.h"

namespace nbw {

#if defined(__SSE2__)
namespace {

// The bits of the 16 bytes at `p` that are line feeds.
unsigned line_feed_bits(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
}

}  // namespace
#endif

size_t count_line_feeds(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Each byte of `sums` counts the line feeds of its column over at most 255 blocks (a compare
  // gives -1 per line feed, subtracted); the columns are then added up with a sum of absolute
  // differences against zero.
  const __m128i feeds = _mm_set1_epi8('\n');
  while (n - i >= 16) {
    __m128i sums = _mm_setzero_si128();
    for (size_t blocks = 0; blocks < 255 && n - i >= 16; ++blocks, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(v, feeds));
    }
    const __m128i halves = _mm_sad_epu8(sums, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(halves)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves)));
  }
#else
  constexpr uint64_t kSevens = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t kFeeds = 0x0A0A0A0A0A0A0A0AULL;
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
#endif
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Texts run to tens of megabytes: size the list once instead of growing it step by step.
  lines.reserve(count_line_feeds(text) + 1);
  const char* const p = text.data();
  const size_t n = text.size();
  const char* start = p;
  // The line that ends at the line feed `nl`, a carriage return before it left out.
  auto end_line = [&](const char* nl) {
    const char* stop = nl;
    if (stop > start && stop[-1] == '\r') --stop;
    lines.emplace_back(start, static_cast<size_t>(stop - start));
    start = nl + 1;
  };
  size_t i = 0;
#if defined(__SSE2__)
  // Most lines are short: the line feeds of 16 bytes come from one compare, not a call per line.
  for (; n - i >= 16; i += 16) {
    for (unsigned feeds = line_feed_bits(p + i); feeds != 0; feeds &= feeds - 1) {
      end_line(p + i + static_cast<size_t>(std::countr_zero(feeds)));
    }
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\n') end_line(p + i);
  }
  if (start < p + n) lines.emplace_back(start, static_cast<size_t>(p + n - start));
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

bool ends_with_blank_line(std::span<const std::string_view> lines) {
  return !lines.empty() && is_blank_line(lines.back()) && (lines.size() > 1 || !lines.back().empty());
}

bool next_nonblank_is_indented(std::span<const std::string_view> lines) {
  for (std::string_view line : lines) {
    if (!is_blank_line(line)) return is_indented_line(line);
  }
  return false;
}

}  // namespace nbw
