/*
 * Turns option text into typed values without throwing on malformed input: the readers return an
 * empty optional instead. Numbers must fill the whole view, so callers trim first. Views returned
 * by the trimming and unquoting helpers point into the caller's text and live no longer than it.
 * JSON reading draws on a budget the caller carries across calls.
 */
#include "text/option_text.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "text/cell_options_json.h"
#include "util/utf8.h"

namespace nbw::option_text {

namespace {

// True when `s` equals the lower-case ASCII word `lower` with letters in any case.
bool equals_ascii_lower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<Json> read_json(std::string_view text, Budget& budget) {
  OptionJson json = read_option_json(text);
  // Charged whether or not a value came back, so repeated failed attempts also use up the budget.
  budget.charge(json.bytes_read);
  return std::move(json.value);
}

bool can_start_json(char c) {
  switch (c) {
    case '{':
    case '[':
    case '"':
    case '-':
    case 't':
    case 'f':
    case 'n': return true;
    default: return c >= '0' && c <= '9';
  }
}

// Option text almost always ends in printable ASCII, which needs no decoding at all.
std::string_view trim(std::string_view s) {
  // Bytes of 0x80 and above fail this test whether char is signed or not, so UTF-8 at either end
  // takes the slow path.
  auto printable_ascii = [](char c) { return c > ' ' && c < 0x7f; };
  if (!s.empty() && printable_ascii(s.front()) && printable_ascii(s.back())) return s;
  return trim_unicode(s);
}

bool is_quoted(std::string_view s) { return s.size() >= 2 && is_quote(s.front()) && s.front() == s.back(); }

// Call only after is_quoted holds: an empty view would make substr throw.
std::string_view unquote(std::string_view s) { return s.substr(1, s.size() - 2); }

std::optional<int64_t> read_integer(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude as unsigned so that INT64_MIN fits.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // Digits beyond the uint64_t range end here.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // For 2^63 the unsigned subtraction gives 2^63 again, which converts to INT64_MIN; negating a
    // signed value would overflow.
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::optional<double> read_float(std::string_view s, bool allow_special) {
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  // from_chars takes a minus sign itself, so without this check "+-1" would pass.
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  const bool decimal = (body.front() >= '0' && body.front() <= '9') || body.front() == '.';
  if (!decimal && !allow_special) return std::nullopt;
  if (!decimal && !equals_ascii_lower(body, "inf") && !equals_ascii_lower(body, "infinity") &&
      !equals_ascii_lower(body, "nan")) {
    return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Checked before the range error, because from_chars sets end even then: "1e999x" is refused,
  // "1e999" goes on.
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as strtod decides.
    value = std::strtod(std::string(body).c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return s.front() == '-' ? -value : value;
}

}  // namespace nbw::option_text
