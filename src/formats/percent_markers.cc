#include "formats/percent_markers.h"

#include <re2/re2.h>

#include <algorithm>
#include <string>

#include "util/regex.h"

namespace nbw {
namespace {

// The patterns define the markers. Lines of ASCII text under a plain comment are matched by hand
// below (markers are matched on every cell); any other line goes to the patterns.
struct MarkerPatterns {
  const RE2* start;
  const RE2* plain;
  const RE2* family;
};

// A text's cells all share one comment string: the patterns of the last one asked for are kept.
MarkerPatterns marker_patterns(std::string_view comment) {
  thread_local std::string last_comment;
  thread_local MarkerPatterns last{nullptr, nullptr, nullptr};
  if (last.start == nullptr || comment != last_comment) {
    const std::string c = quote_regex(comment);
    last = {&regex("^\\s*" + c + "\\s*%%(%*)\\s(.*)$"),
            &regex("^\\s*" + c + "\\s*(%%|<codecell>|In\\[[0-9 ]*\\]:?)\\s*$"),
            &regex("^\\s*(?:" + c + "\\s*)+(?:%%+\\s.*|(?:%%|<codecell>|In\\[[0-9 ]*\\]:?)\\s*)$")};
    last_comment = comment;
  }
  return last;
}

bool full_match(const RE2& re, std::string_view line) {
  return RE2::FullMatch(re2::StringPiece(line.data(), line.size()), re);
}

// The ASCII members of the patterns' white space.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// True for ASCII text without a line feed, which the patterns' "." would not match.
bool is_ascii_line(std::string_view text) {
  for (char c : text) {
    if (is_non_ascii(c) || c == '\n') return false;
  }
  return true;
}

bool is_plain_comment_char(char c) { return !is_space(c) && !is_non_ascii(c) && c != '%' && c != '<' && c != 'I'; }

// Whether the hand-written match decides for `comment`: each pattern then has one way to match,
// since the comment can neither be white space nor begin what follows it ("%", "<", "In[").
bool is_plain_comment(std::string_view comment) {
  if (comment.size() == 1) return is_plain_comment_char(comment[0]);
  if (comment.empty() || !is_ascii_line(comment)) return false;
  return std::all_of(comment.begin(), comment.end(), is_plain_comment_char);
}

// Whether `comment` (not empty) starts at `i`: the first byte rules out most lines without a call.
bool comment_at(std::string_view line, size_t i, std::string_view comment) {
  return i < line.size() && line[i] == comment[0] && (comment.size() == 1 || line.substr(i, comment.size()) == comment);
}

size_t skip_space(std::string_view line, size_t i) {
  while (i < line.size() && is_space(line[i])) ++i;
  return i;
}

// A hand-written answer, or none where white space may be non-ASCII (the patterns decide then).
enum class Verdict { No, Yes, Unsure };

// Whether the rest of the line from `i` is white space only.
Verdict only_space_from(std::string_view line, size_t i) {
  i = skip_space(line, i);
  if (i == line.size()) return Verdict::Yes;
  return is_non_ascii(line[i]) ? Verdict::Unsure : Verdict::No;
}

// What follows the last comment level: "%%" with nothing but white space after it,
// "<codecell>", or "In[" digits and spaces "]" and an optional ":".
Verdict is_plain_tail(std::string_view rest) {
  size_t i = 0;
  if (rest.starts_with("%%")) {
    i = 2;
  } else if (rest.starts_with("<codecell>")) {
    i = 10;
  } else if (rest.starts_with("In[")) {
    i = 3;
    while (i < rest.size() && (rest[i] == ' ' || (rest[i] >= '0' && rest[i] <= '9'))) ++i;
    if (i == rest.size() || rest[i] != ']') return Verdict::No;
    ++i;
    if (i < rest.size() && rest[i] == ':') ++i;
  } else {
    return Verdict::No;
  }
  return only_space_from(rest, i);
}

// "%%", more "%", one white-space character and any text: a marker with option text.
Verdict is_start_tail(std::string_view rest) {
  if (!rest.starts_with("%%")) return Verdict::No;
  size_t i = 2;
  while (i < rest.size() && rest[i] == '%') ++i;
  if (i == rest.size()) return Verdict::No;
  if (is_non_ascii(rest[i])) return Verdict::Unsure;
  if (!is_space(rest[i])) return Verdict::No;
  return is_ascii_line(rest.substr(i + 1)) ? Verdict::Yes : Verdict::Unsure;
}

// Where the text after the comment levels of `line` begins (one level, or as many as follow each
// other when `levels`), npos when the line does not begin with the comment; `unsure` is set when
// white space there may be non-ASCII.
size_t after_comment(std::string_view line, std::string_view comment, bool levels, bool& unsure) {
  size_t i = skip_space(line, 0);
  if (!comment_at(line, i, comment)) {
    unsure = i < line.size() && is_non_ascii(line[i]);
    return std::string_view::npos;
  }
  do {
    i = skip_space(line, i + comment.size());
  } while (levels && comment_at(line, i, comment));
  unsure = i < line.size() && is_non_ascii(line[i]);
  return i;
}

}  // namespace

PercentMarkerKind percent_marker_kind(std::string_view line, std::string_view comment) {
  if (is_plain_comment(comment)) {
    bool unsure = false;
    const size_t at = after_comment(line, comment, false, unsure);
    if (!unsure) {
      if (at == std::string_view::npos) return PercentMarkerKind::None;
      const std::string_view rest = line.substr(at);
      const Verdict start = is_start_tail(rest);
      const Verdict plain = start == Verdict::No ? is_plain_tail(rest) : Verdict::No;
      if (start == Verdict::Yes) return PercentMarkerKind::Start;
      if (start == Verdict::No && plain == Verdict::Yes) return PercentMarkerKind::Plain;
      if (start == Verdict::No && plain == Verdict::No) return PercentMarkerKind::None;
    }
  }
  const MarkerPatterns p = marker_patterns(comment);
  if (full_match(*p.start, line)) return PercentMarkerKind::Start;
  return full_match(*p.plain, line) ? PercentMarkerKind::Plain : PercentMarkerKind::None;
}

bool in_percent_marker_family(std::string_view line, std::string_view comment) {
  if (is_plain_comment(comment)) {
    bool unsure = false;
    const size_t at = after_comment(line, comment, true, unsure);
    if (!unsure) {
      if (at == std::string_view::npos) return false;
      const std::string_view rest = line.substr(at);
      const Verdict start = is_start_tail(rest);
      const Verdict plain = start == Verdict::No ? is_plain_tail(rest) : Verdict::No;
      if (start == Verdict::Yes || plain == Verdict::Yes) return true;
      if (start == Verdict::No && plain == Verdict::No) return false;
    }
  }
  return full_match(*marker_patterns(comment).family, line);
}

}  // namespace nbw
