/*
 * Checks how text is split into line views, joined, trimmed and judged blank or indented. The
 * splitting tests compare the block-wise code with literal lists, a plain byte loop and known
 * counts. They also look at the capacity of the returned list, which shows whether the line feeds
 * were counted exactly before the list was filled.
 */
#include "util/lines.h"

#include <gtest/gtest.h>

namespace nbw {
namespace {

using Lines = std::vector<std::string_view>;

TEST(SplitLines, LineFeedsEndLinesAndAFinalOneAddsNothing) {
  const std::pair<std::string_view, Lines> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\n\r", {"a\rb", "\r"}},  // a lone carriage return is text
      {"x\n\ny", {"x", "", "y"}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(split_lines(text), lines) << text;
}

// Line feeds and CR LF pairs at every offset of the eight-byte words the line feeds are counted
// in, against a split one byte at a time; the list is sized once, to the exact count.
TEST(SplitLines, LineFeedsAtEveryWordOffset) {
  // Gaps of 0 to 18 bytes put the line feeds on either side of both an 8-byte and a 16-byte
  // boundary.
  for (size_t gap = 0; gap < 19; ++gap) {
    std::string text;
    for (size_t k = 0; k < 40; ++k) {
      text.append(gap, static_cast<char>('a' + k % 26));
      text += k % 3 == 0 ? "\r\n" : "\n";
      if (k % 7 == 0) text += "\xC3\xA9\x0A";  // a non-ASCII line
    }
    text += "tail";
    Lines expected;
    size_t start = 0;
    // Running to `text.size()` inclusive makes the end of the text close the last line. This
    // agrees with split_lines only because the text ends in "tail": after a final line feed it
    // would add an empty line.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != '\n') continue;
      size_t end = i;
      if (i < text.size() && end > start && text[end - 1] == '\r') --end;
      expected.emplace_back(text.data() + start, end - start);
      start = i + 1;
    }
    Lines lines = split_lines(text);
    EXPECT_EQ(lines, expected) << gap;
    // An undercount would make the list regrow and an overcount would leave spare room; the
    // unfinished "tail" line uses up the extra one that split_lines reserves.
    EXPECT_EQ(lines.capacity(), lines.size()) << gap;
  }
}

// Texts holding more line feeds than one byte can count, in runs and spread out: the list is
// still sized to the exact count.
TEST(SplitLines, CountsManyLineFeedsExactly) {
  // 255 blocks of 16 bytes are 4080 bytes, so with the unit "\n" these sizes fall just below, on
  // and just above the point where the byte counters are full.
  for (size_t n : {4079, 4080, 4081, 8192, 10000}) {
    for (const std::string& unit : {std::string("\n"), std::string("ab\n"), std::string("abcdefghijklmnopq\n")}) {
      std::string text;
      for (size_t k = 0; k < n; ++k) text += unit;
      text += "tail";
      Lines lines = split_lines(text);
      EXPECT_EQ(lines.size(), n + 1) << n << " x " << unit.size();
      EXPECT_EQ(lines.capacity(), lines.size()) << n << " x " << unit.size();
      EXPECT_EQ(count_line_feeds(text), n) << n << " x " << unit.size();
    }
  }
}

TEST(SplitLines, ViewsPointIntoTheText) {
  std::string text = "one\ntwo";
  Lines lines = split_lines(text);
  // "two" starts after the three letters and the line feed, at offset 4; equal addresses prove
  // that nothing was copied.
  EXPECT_EQ(lines[1].data(), text.data() + 4);
}

TEST(JoinLines, JoinsWithoutTrailingSeparator) {
  EXPECT_EQ(join_lines(Lines{"a", "b", ""}), "a\nb\n");
  EXPECT_EQ(join_lines(Lines{}), "");
  EXPECT_EQ(join_lines(std::vector<std::string>{"x", "y"}, ", "), "x, y");
  // The final line feed is lost on the way: the split gives "p" and "q", and no separator follows
  // the last.
  EXPECT_EQ(join_lines(split_lines("p\nq\n")), "p\nq");
}

TEST(Trim, AsciiWhiteSpaceOnly) {
  EXPECT_EQ(trim_ascii(" \t\r\n\v\fx y \n"), "x y");
  EXPECT_EQ(ltrim_ascii("  x "), "x ");
  EXPECT_EQ(rtrim_ascii("  x "), "  x");
  EXPECT_EQ(trim_ascii("\xC2\xA0x"), "\xC2\xA0x");
}

// The views borrow from `lines`, so the caller's strings must outlive them.
std::vector<std::string_view> views(const std::vector<std::string>& lines) {
  return std::vector<std::string_view>(lines.begin(), lines.end());
}

TEST(LineShapes, BlankAndIndentedLinesUseUnicodeWhiteSpace) {
  EXPECT_TRUE(is_blank_line(""));
  EXPECT_TRUE(is_blank_line(" \t\f"));
  EXPECT_TRUE(is_blank_line("\u00a0\u3000"));
  EXPECT_FALSE(is_blank_line("  x"));
  EXPECT_FALSE(is_blank_line("\u00e9 "));
  EXPECT_TRUE(is_blank_line("\r\v"));
  // 0x1C is above '\r' (0x0D) and is no space, so its first byte alone settles it.
  EXPECT_FALSE(is_blank_line("\x1c"));
  EXPECT_TRUE(is_indented_line("\u00a0x"));
  EXPECT_TRUE(is_indented_line("\tx"));
  EXPECT_FALSE(is_indented_line("x "));
  EXPECT_FALSE(is_indented_line(""));
}

TEST(LineShapes, TwoBlankLinesNeedACodeLineBeforeThem) {
  std::vector<std::string> ends = {"x", "", " "};
  EXPECT_TRUE(ends_with_two_blank_lines(views(ends)));
  // Two blank lines do end this list, but the third-last is blank as well.
  std::vector<std::string> three = {"", "", ""};
  EXPECT_FALSE(ends_with_two_blank_lines(views(three)));
  std::vector<std::string> short_list = {"", ""};
  EXPECT_FALSE(ends_with_two_blank_lines(views(short_list)));
  std::vector<std::string> one = {"x", "y", ""};
  EXPECT_FALSE(ends_with_two_blank_lines(views(one)));
}

TEST(LineShapes, NextNonBlankIsIndented) {
  std::vector<std::string> indented = {"", " ", "    return 1"};
  EXPECT_TRUE(next_nonblank_is_indented(views(indented)));
  std::vector<std::string> flat = {"", "x = 1"};
  EXPECT_FALSE(next_nonblank_is_indented(views(flat)));
  std::vector<std::string> blank = {"", " "};
  EXPECT_FALSE(next_nonblank_is_indented(views(blank)));
}

}  // namespace
}  // namespace nbw
