// The small readers that cell options and R chunk options share: trimming, literals, JSON within
// a work budget, and the scan that splits option text at its top-level commas.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/json.h"

namespace nbw::option_text {

/// Work allowed for reading one option text: a fixed multiple of its length, so that hostile text
/// (unbalanced brackets repeated thousands of times) is kept verbatim instead of read quadratically.
struct Budget {
  int64_t left;

  /// A budget for reading a text of `text_size` bytes.
  explicit Budget(size_t text_size) : left(static_cast<int64_t>(text_size) * 64 + 4096) {}
  /// Charges `n` characters looked at (plus one for the step itself).
  void charge(size_t n) { left -= static_cast<int64_t>(n) + 1; }
  /// True once more was read than the budget allows.
  bool exhausted() const { return left < 0; }
};

/// `text` parsed as one JSON document within the depth limit, charging what was read; none when
/// it is not one.
std::optional<Json> read_json(std::string_view text, Budget& budget);

/// True when `c` can begin a JSON document (after white space has been trimmed).
bool can_start_json(char c);

/// `s` without its Unicode white space at both ends.
std::string_view trim(std::string_view s);

/// True for the two quote characters option text knows.
inline bool is_quote(char c) { return c == '"' || c == '\''; }

/// True when `s` is at least two characters that begin and end with the same quote.
bool is_quoted(std::string_view s);

/// `s` without its first and last character (its quotes).
std::string_view unquote(std::string_view s);

/// An optional sign and decimal digits only, fitting a signed 64-bit integer.
std::optional<int64_t> read_integer(std::string_view s);

/// A floating-point number written in full: an optional sign, then decimal or exponent notation,
/// or (with `allow_special`) "inf", "infinity" or "nan" in any case.
std::optional<double> read_float(std::string_view s, bool allow_special);

/// How a scan of top-level pieces ended.
struct TopLevelScan {
  bool finished;  // every piece was handed out (no callback stopped the scan)
  bool closed;    // at the end no quote and no bracket was left open
};

/// Calls `on_piece` with each piece of `text` split at commas outside quotes and outside (), [],
/// {}; stops as soon as `on_piece` returns false. Pieces are handed out as they are found, so a bad
/// first piece costs no scan of the rest. A backslash in quotes escapes the next character.
/// `backquotes` also keeps an R name in backquotes whole.
template <class OnPiece>
TopLevelScan scan_top_level(std::string_view text, Budget* budget, OnPiece on_piece, bool backquotes = false) {
  int depth = 0;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (is_quote(c) || (backquotes && c == '`')) {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      if (budget) budget->charge(i - start);
      if (!on_piece(text.substr(start, i - start))) return {false, false};
      start = i + 1;
    }
  }
  if (budget) budget->charge(text.size() - start);
  const bool closed = depth == 0 && quote == 0;
  return {on_piece(text.substr(start)), closed};
}

}  // namespace nbw::option_text
