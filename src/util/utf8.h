// UTF-8 validation, repair and Unicode lower-casing (utf8proc).
#pragma once

#include <string>
#include <string_view>

namespace nbw {

/// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

/// Unicode lower-case form of `text` (full case mapping); invalid input is returned unchanged.
std::string to_lower(std::string_view text);

/// Number of code points in valid UTF-8 `text`.
size_t count_code_points(std::string_view text);

/// `is_unicode_space_at` decoding the code point in full, for any position (the non-ASCII case).
bool is_non_ascii_space_at(std::string_view text, size_t i, size_t* length);

/// True when the code point starting at byte `i` of `text` is Unicode white space; `length`
/// (when given) receives its byte length (0 past the end, 1 for an invalid sequence).
inline bool is_unicode_space_at(std::string_view text, size_t i, size_t* length) {
  // Nearly every byte looked at is ASCII: it is decided here, without a call.
  if (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
    if (length) *length = 1;
    const char c = text[i];
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  return is_non_ascii_space_at(text, i, length);
}

/// `text` without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);

}  // namespace nbw
