#include "text/code_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/languages.h"
#include "util/lines.h"
#include "util/utf8.h"

namespace nbw {
namespace {

// The comment of the first language-table row whose language is exactly `language`.
std::optional<std::string_view> comment_of_language(std::string_view language) {
  for (const ScriptLanguage& row : language_table()) {
    if (row.language == language) return row.comment;
  }
  return std::nullopt;
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// The high bit of the bytes of `w` equal to `c`. The lowest flag is exact (a borrow only carries
// upwards), which is all that a search for the first such byte needs.
uint64_t bytes_equal(uint64_t w, unsigned char c) {
  const uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}

uint64_t quote_or_stop_bytes(uint64_t w, unsigned char stop) {
  return bytes_equal(w, '"') | bytes_equal(w, '\'') | bytes_equal(w, stop);
}

uint64_t load_word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

#if defined(__SSE2__)
// The bits of the 16 bytes at `p` that are a quote or `stop`.
unsigned quote_or_stop_bits(const char* p, __m128i stop) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quotes = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quotes, _mm_cmpeq_epi8(v, stop))));
}
#endif

// The offset of the first byte at or after `i` that is a quote or `stop`; `line.size()` when
// none. Sixteen or eight bytes are looked at in one step (code is mostly text between such
// bytes), the last few by the block that ends the line, shifted past the bytes already looked at.
size_t next_quote_or(std::string_view line, size_t i, char stop) {
  const char* p = line.data();
  const size_t n = line.size();
#if defined(__SSE2__)
  if (n - i >= 16) {
    const __m128i stops = _mm_set1_epi8(stop);
    do {
      if (const unsigned found = quote_or_stop_bits(p + i, stops))
        return i + static_cast<size_t>(std::countr_zero(found));
      i += 16;
    } while (n - i >= 16);
    if (i == n) return n;
    const unsigned found = quote_or_stop_bits(p + n - 16, stops) >> (i + 16 - n);
    return found ? i + static_cast<size_t>(std::countr_zero(found)) : n;
  }
#endif
  const auto s = static_cast<unsigned char>(stop);
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 8) {
      while (n - i >= 8) {
        if (const uint64_t found = quote_or_stop_bytes(load_word(p + i), s))
          return i + static_cast<size_t>(std::countr_zero(found)) / 8;
        i += 8;
      }
      if (i == n) return n;
      // Shifted-in zero bytes are neither quotes nor `stop`, which is never a zero byte.
      const uint64_t tail = load_word(p + n - 8) >> (8 * (i + 8 - n));
      if (const uint64_t found = quote_or_stop_bytes(tail, s))
        return i + static_cast<size_t>(std::countr_zero(found)) / 8;
      return n;
    }
  }
  while (i < n && !is_quote(p[i]) && p[i] != stop) ++i;
  return i;
}

}  // namespace

QuoteTracker::QuoteTracker(std::string_view language) : python_(language != "R") {
  if (std::optional<std::string_view> comment = comment_of_language(language)) {
    comment_ = *comment;
    has_comment_ = !comment_.empty();
    if (has_comment_) stop_ = comment_[0];
  }
}

QuoteTracker::QuoteTracker(std::optional<std::string_view> comment, bool python)
    : comment_(comment.value_or("")),
      has_comment_(!comment_.empty()),
      python_(python),
      stop_(has_comment_ ? comment_[0] : '"') {}

bool QuoteTracker::starts_with_comment(std::string_view rest) const {
  // Most lines differ at the first byte, and most comments are that one byte: no memcmp call.
  if (!has_comment_ || rest.empty() || rest[0] != stop_) return false;
  return comment_.size() == 1 || rest.starts_with(comment_);
}

// Positions are byte offsets, yet every rule behaves as if they counted code points: the only
// characters examined (quotes, backslash, the comment's first byte) are ASCII, which never occur
// inside a multi-byte UTF-8 sequence, so "the character before" is "the byte before", and two
// positions lie three characters apart exactly when they lie three bytes apart around two quotes.
// A line that starts with a comment needs no test of its own: its first quote or comment byte is
// the comment's, where the walk below stops.
void QuoteTracker::read_line(std::string_view line) {
  long triple_start = -1;
  const long n = static_cast<long>(line.size());
  for (long i = 0; i < n; ++i) {
    // Only quotes and the comment's first byte change anything.
    i = static_cast<long>(next_quote_or(line, static_cast<size_t>(i), stop_));
    if (i == n) break;
    const char c = line[i];
    if (c == stop_ && has_comment_ && !is_quoted() && starts_with_comment(line.substr(i))) break;
    if (!is_quote(c)) continue;
    if (i > 0 && line[i - 1] == '\\') continue;
    if (single_ == c) {
      single_ = 0;
      continue;
    }
    if (single_ != 0 || !python_) continue;
    if (i >= 2 && line[i - 1] == c && line[i - 2] == c && i >= triple_start + 3) {
      if (triple_ == c) {
        triple_ = 0;
        triple_start = i;
      } else if (triple_ == 0) {
        triple_ = c;
        triple_start = i;
      }
      continue;
    }
    if (triple_ != 0) continue;
    single_ = c;
  }
  if (python_) single_ = 0;
}

namespace {

bool first_char_is(std::string_view line, std::string_view chars) {
  return !line.empty() && chars.find(line.front()) != std::string_view::npos;
}

bool starts_definition(std::string_view line) {
  return line.starts_with("def ") || line.starts_with("async ") || line.starts_with("class ");
}

// Looking at the lines that begin outside a string only, from the last one up: the first that is
// neither blank nor starts with " ", "#" or ")" decides, unless two blank lines in a row come
// before it (the code is closed then). Computed in the one forward pass the string tracking needs.
template <class Line>
bool ends_with_function_or_class_of(std::span<const Line> lines) {
  // Only a line that starts a definition can decide so: without one, no string need be tracked.
  if (std::none_of(lines.begin(), lines.end(), [](const Line& l) { return starts_definition(l); })) return false;
  QuoteTracker tracker("python");
  bool last_decides_definition = false;  // the deciding line so far starts a definition
  bool closed_since = false;             // two blank lines in a row came after it
  bool previous_blank = false;
  for (const Line& l : lines) {
    std::string_view line = l;
    const bool outside = !tracker.is_quoted();
    tracker.read_line(line);
    if (!outside) continue;
    if (is_blank_line(line)) {
      if (previous_blank) closed_since = true;
      previous_blank = true;
      continue;
    }
    previous_blank = false;
    if (first_char_is(line, " #)")) continue;
    last_decides_definition = starts_definition(line);
    closed_since = false;
  }
  return last_decides_definition && !closed_since;
}

template <class Line>
bool has_code_of(std::span<const Line> lines) {
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string_view trimmed = trim_unicode(lines[k]);
    if (!trimmed.empty()) {
      if (!trimmed.starts_with("#")) return true;
    } else if (k > 0 && is_blank_line(lines[k - 1])) {
      return false;
    }
  }
  return false;
}

template <class Line>
bool ends_with_code_of(std::span<const Line> lines) {
  if (lines.empty()) return false;
  std::string_view last = lines.back();
  return !is_blank_line(last) && !last.starts_with("#");
}

template <class Line>
bool next_instruction_is_function_or_class_of(std::span<const Line> lines) {
  QuoteTracker tracker("python");
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string_view line = lines[k];
    const bool inside_string = tracker.is_quoted();
    tracker.read_line(line);
    if (inside_string) continue;
    if (is_blank_line(line)) {
      if (k > 0 && is_blank_line(lines[k - 1])) return false;
      continue;
    }
    if (starts_definition(line)) return true;
    if (first_char_is(line, " #)@")) continue;
    return false;
  }
  return false;
}

template <class Line>
unsigned pep8_blank_lines_of(std::span<const Line> previous, std::span<const Line> next, std::string_view extension) {
  if (next.empty()) return 1;
  if (previous.empty()) return 0;
  if (extension != ".py") return 1;
  if (ends_with_function_or_class_of(previous)) return has_code_of(next) ? 2 : 1;
  if (ends_with_code_of(previous) && next_instruction_is_function_or_class_of(next)) return 2;
  return 1;
}

}  // namespace

unsigned pep8_blank_lines(std::span<const std::string_view> previous, std::span<const std::string_view> next,
                          std::string_view extension) {
  return pep8_blank_lines_of(previous, next, extension);
}

unsigned pep8_blank_lines(std::span<const std::string> previous, std::span<const std::string> next,
                          std::string_view extension) {
  return pep8_blank_lines_of(previous, next, extension);
}

bool ends_with_function_or_class(std::span<const std::string_view> lines) {
  return ends_with_function_or_class_of(lines);
}

bool has_code(std::span<const std::string_view> lines) { return has_code_of(lines); }

std::optional<QuoteTracker> open_string_of(std::span<const std::string_view> lines, std::string_view language) {
  // Only a quote opens a string: most cells have none, and no tracker need be built for them.
  if (std::none_of(lines.begin(), lines.end(),
                   [](std::string_view line) { return line.find_first_of("\"'") != std::string_view::npos; })) {
    return std::nullopt;
  }
  QuoteTracker tracker(language);
  for (std::string_view line : lines) tracker.read_line(line);
  if (!tracker.is_quoted()) return std::nullopt;
  return tracker;
}

bool ends_with_code(std::span<const std::string_view> lines) { return ends_with_code_of(lines); }

bool next_instruction_is_function_or_class(std::span<const std::string_view> lines) {
  return next_instruction_is_function_or_class_of(lines);
}

}  // namespace nbw
