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

/// True when the code point starting at byte `i` of `text` is Unicode white space.
bool is_unicode_space_at(std::string_view text, size_t i, size_t* length);

/// `text` without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);

}  // namespace nbw
