// Regular expressions: our Perl-like, Unicode-aware pattern dialect on RE2, compiled once per text.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace nbw {

/// Returns the compiled form of `pattern`, compiling it only the first time this text is seen;
/// the reference stays valid for the life of the process. An invalid pattern never matches.
const RE2& regex(std::string_view pattern);

/// Rewrites a pattern of our dialect into RE2 syntax: `\s`, `\d`, `\w` mean their Unicode classes,
/// a possessive "+" after a quantifier is dropped ("c++" means "c+"), `(?<n>` becomes `(?P<n>`.
std::string translate_pattern(std::string_view pattern);

/// Rewrites a replacement of our dialect ("${1}", "$1") into RE2's ("\1").
std::string translate_replacement(std::string_view rewrite);

/// Escapes `literal` so that it matches itself inside a pattern.
std::string quote_regex(std::string_view literal);

/// True when `pattern` matches somewhere in `text`.
bool regex_search(std::string_view text, std::string_view pattern);

/// True when `pattern` matches the whole of `text`.
bool regex_full_match(std::string_view text, std::string_view pattern);

/// `text` with every non-overlapping match of `pattern` replaced by `rewrite` (our dialect).
std::string regex_replace_all(std::string_view text, std::string_view pattern, std::string_view rewrite);

}  // namespace nbw
