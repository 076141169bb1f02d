/*
 * Covers validation, repair, lower-casing, counting and white space with inputs placed at the
 * edges of the rules: the first and last allowed byte values, truncated sequences, and characters
 * that straddle the blocks the validator skips. Tables hold the cases where one call is checked
 * many times; single expectations cover the rest.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace nbw {
namespace {

TEST(Utf8Validation, AcceptsWellFormedAndRejectsEveryIllFormedKind) {
  // The padded cases depend on position. After 31 letters the lead byte is the last of the second
  // 16-byte block, and after 63 it is the last of the first 64-byte block, so a skip that ignored
  // the block's final byte would land inside the character.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},  // U+FFFF, U+10FFFF
      {"\xC0\x80", false},                     // overlong NUL
      {"\xE0\x9F\xBF", false},                 // overlong three-byte form
      {"\xED\xA0\x80", false},                 // surrogate U+D800
      {"\xF4\x90\x80\x80", false},             // above U+10FFFF
      {"\xE2\x82", false},                     // truncated at the end
      {"\x80", false},                         // stray continuation byte
      {"\xFF", false},
      {std::string(17, 'a') + "\xFF" + std::string(20, 'b'), false},  // past the word-sized fast path
      {std::string(31, 'a') + "\xC3\xA9", true},
      {std::string(70, 'a') + "\xFF" + std::string(70, 'b'), false},  // past the block-sized fast path
      {std::string(63, 'a') + "\xE2\x82" + std::string(64, 'b'), false},
      {std::string(63, 'a') + "\xE2\x82\xAC" + std::string(64, 'b'), true},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(Utf8Validation, ReplacesEachMaximalIllFormedPartWithOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
  // the escape.
  EXPECT_EQ(replace_invalid_utf8("a\xFF"
                                 "b"),
            "a" + r + "b");
  // Both bytes could begin a valid character, so together they yield one replacement.
  EXPECT_EQ(replace_invalid_utf8("x\xE2\x82"), "x" + r);
  EXPECT_EQ(replace_invalid_utf8("\xED\xA0\x80"), r + r + r);
  EXPECT_EQ(replace_invalid_utf8("\xF0\x9F\x98"
                                 "z\xC3\xA9"),
            r + "z\xC3\xA9");
  EXPECT_EQ(replace_invalid_utf8("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
}

TEST(Utf8Case, LowerCasesWithFullMappings) {
  EXPECT_EQ(to_lower("PyThOn 3"), "python 3");
  // The split keeps the C out of the hexadecimal escape before it.
  EXPECT_EQ(to_lower("\xC3\x89"
                     "COLE"),
            "\xC3\xA9"
            "cole");                                                                            // ÉCOLE
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");                                                 // İ
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ -> οδος
  EXPECT_EQ(to_lower("\xCE\xA3"), "\xCF\x83");                                                  // Σ alone -> σ
  // The sigma has a letter after it but none before, so it takes the ordinary form.
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");                                  // ΣΑ -> σα
  // One invalid byte leaves the whole text as it was, including the capitals that follow it.
  EXPECT_EQ(to_lower("bad \xFF KEEP"), "bad \xFF KEEP");
}

TEST(Utf8Text, CountsCodePointsAndFindsUnicodeSpace) {
  // Seven bytes in characters of one, two and four bytes.
  EXPECT_EQ(count_code_points("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  struct Case {
    std::string text;
    bool space;
    size_t length;
  };
  const Case cases[] = {
      {" ", true, 1},
      {"\t", true, 1},
      {"x", false, 1},
      {"\xC2\xA0", true, 2},
      {"\xC2\x85", true, 2},
      {"\xE3\x80\x80", true, 3},
      {"\xE2\x80\xA8", true, 3},
      {"\xE2\x80\x8B", false, 3},
      {"\xFF", false, 1},
      // The ASCII range ends: tab to carriage return are white space, their neighbours are not.
      {"\x08", false, 1},
      {"\n", true, 1},
      {"\v", true, 1},
      {"\r", true, 1},
      {"\x0E", false, 1},
      {"\x1C", false, 1},
      {"\x1F", false, 1},
      {"\x7F", false, 1},
  };
  for (const Case& c : cases) {
    // No case expects 99, so a call that failed to write the length would be noticed.
    size_t length = 99;
    EXPECT_EQ(is_unicode_space_at(c.text, 0, &length), c.space) << c.text;
    EXPECT_EQ(length, c.length) << c.text;
  }
  // A position past the end is allowed, and so is a null length.
  EXPECT_FALSE(is_unicode_space_at("a", 5, nullptr));
  // Each end mixes ASCII and wider white space, while the space between the letters must stay.
  EXPECT_EQ(trim_unicode("\xE3\x80\x80 x y\xC2\xA0\t"), "x y");
  // Trimming from the front uses up the whole text, leaving nothing for the backward loop.
  EXPECT_EQ(trim_unicode("\xC2\xA0\xC2\xA0"), "");
  // The last byte is a continuation byte, so the backward walk must find its lead byte before
  // judging the character.
  EXPECT_EQ(trim_unicode("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace nbw
