/*
 * Pins down how patterns are rewritten for RE2 and how the helpers built on them behave. The first
 * test compares the rewritten text exactly, while the later ones match, search, replace and quote,
 * so they check what a pattern accepts rather than how it is spelled. Input beyond ASCII is
 * written as UTF-8 byte escapes.
 */
#include "util/regex.h"

#include <gtest/gtest.h>

namespace nbw {
namespace {

TEST(TranslatePattern, RewritesOurDialectIntoRe2) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"^c++$", "^c+$"},
      {"a?+b*+", "a?b*"},
      {"\\++", "\\++"},     // an escaped plus keeps its quantifier
      {"\\\\*+", "\\\\*"},  // after an escaped backslash the star is a quantifier
      {"(?<name>x)", "(?P<name>x)"},
      {"(?<=x)", "(?<=x)"},
      {"x\\Z", "x\\z"},
      {"[]a]+", "[]a]+"},
      {"[^]a]", "[^]a]"},
      {"\\d", "[\\p{Nd}]"},
      {"[\\d-]", "[\\p{Nd}-]"},
      {"\\.", "\\."},
  };
  // Outside a class `\d` gains brackets of its own; inside one it must not, so `[\d-]` becomes
  // `[\p{Nd}-]`. A named group gains a P, but a lookbehind, which also starts with `(?<`, passes
  // through unchanged.
  for (const auto& [ours, re2] : cases) EXPECT_EQ(translate_pattern(ours), re2) << ours;
}

TEST(Regex, ClassesAreUnicodeAware) {
  EXPECT_TRUE(regex_full_match("\xC2\xA0\t \xE3\x80\x80", "\\s+"));
  EXPECT_TRUE(regex_full_match("caf\xC3\xA9_9", "\\w+"));
  EXPECT_TRUE(regex_full_match("\xD9\xA3", "\\d"));  // Arabic-Indic three
  EXPECT_TRUE(regex_full_match("x", "\\S"));
  EXPECT_FALSE(regex_full_match(" ", "\\S"));
  EXPECT_TRUE(regex_full_match("ab", "[\\s\\w]+"));
  // `[^\s]?` has to match nothing here, because the space follows the a directly.
  EXPECT_TRUE(regex_full_match("a b", "a[^\\s]?\\sb"));
}

TEST(Regex, FenceLanguageNamesAndAnchors) {
  EXPECT_TRUE(regex_search("```c", "^```c++$")) << "c++ means one or more c";
  EXPECT_TRUE(regex_search("```cc", "^```c++$"));
  // After the single c the pattern demands the end of the text but meets a plus sign.
  EXPECT_FALSE(regex_search("```c++", "^```c++$"));
  EXPECT_TRUE(regex_search("# %% x", "^# %%( |$)"));
  EXPECT_FALSE(regex_search("x # %%", "^# %%"));
  EXPECT_TRUE(regex_search("ab", "b\\Z"));
  EXPECT_FALSE(regex_search("ab\n", "b\\Z")) << "\\Z is the very end, as in Python";
}

TEST(Regex, CompiledOnceAndInvalidPatternsNeverMatch) {
  // The second pattern is put together at run time in other storage, so equal addresses show that
  // lookup goes by content.
  EXPECT_EQ(&regex("a+b"), &regex(std::string("a+") + "b"));
  EXPECT_FALSE(regex("(unclosed").ok());
  // Text and pattern are identical, so even a fallback to literal comparison would be noticed
  // here.
  EXPECT_FALSE(regex_search("(unclosed", "(unclosed"));
  EXPECT_EQ(regex_replace_all("(unclosed", "(unclosed", "x"), "(unclosed");
}

TEST(Regex, CapturesThroughRe2) {
  std::string key, value;
  // A named group also counts by position, so it fills `key` before the unnamed one fills `value`.
  ASSERT_TRUE(RE2::FullMatch("tags=x", regex("(?<key>\\w+)=(\\w+)"), &key, &value));
  EXPECT_EQ(key, "tags");
  EXPECT_EQ(value, "x");
}

TEST(Regex, ReplacementsUseDollarGroupsAndKeepBackslashes) {
  EXPECT_EQ(regex_replace_all("a1 b2", "(\\w)(\\d)", "${2}$1"), "1a 2b");
  // RE2's own rewrite strings give the backslash a special meaning; here it has to come out as
  // typed.
  EXPECT_EQ(regex_replace_all("x", "x", "a\\b"), "a\\b");
  EXPECT_EQ(regex_replace_all("aaa", "a", ""), "");
}

TEST(Regex, QuotedLiteralsMatchThemselves) {
  for (std::string_view literal : {"a.b*c", "# %% [md]", "(x)|{2}", "$^\\", "\xC3\xA9+"}) {
    EXPECT_TRUE(regex_full_match(literal, quote_regex(literal))) << literal;
    // The extra character must break the match, which shows that no operator in the literal is
    // still active.
    EXPECT_FALSE(regex_full_match(std::string(literal) + "!", quote_regex(literal))) << literal;
  }
}

}  // namespace
}  // namespace nbw
