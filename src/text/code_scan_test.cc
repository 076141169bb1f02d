/*
 * Table-driven checks of two line scanners: the tracker that tells whether a line ends inside a
 * triple-quoted string, and the function that picks the number of blank lines between two pieces
 * of Python code. Tracker cases pass through a helper that feeds one tracker line after line, so
 * what an earlier line opened affects the later answers. Blank-line cases write each piece as one
 * literal with bars for line breaks, which a second helper splits before the call. The last test
 * covers the predicates on code, functions and classes directly, on empty and awkward input.
 */
#include "text/code_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nbw {
namespace {

// Feeds `lines` to a tracker for `language` and records is_quoted() after each line.
std::vector<bool> quoted_after_each(std::string_view language, const std::vector<std::string_view>& lines) {
  // One tracker serves all the lines; a fresh one per line would forget a triple quote opened
  // earlier.
  QuoteTracker tracker(language);
  std::vector<bool> states;
  for (std::string_view line : lines) {
    tracker.read_line(line);
    states.push_back(tracker.is_quoted());
  }
  return states;
}

struct TrackerCase {
  const char* name;
  std::string_view language;
  std::vector<std::string_view> lines;
  // Needs one entry per line, since the whole vector is compared and a different length fails the
  // case.
  std::vector<bool> quoted_after;
};

TEST(QuoteTracker, FollowsStringsLineByLine) {
  // Only triple quotes carry over, so an open single quote still ends as false. Quotes are
  // consumed in threes: of five, three open and two are left over as text. When a string is
  // already open, six close it and open another, so the state stays true.
  const std::vector<TrackerCase> cases = {
      {"hash inside string does not stop the line, the one after does",
       "python",
       {"x = 'a # b'  # it's", "y"},
       {false, false}},
      {"triple quote opens and closes on a later line",
       "python",
       {"s = '''text", "middle # '", "end'''"},
       {true, true, false}},
      {"double-quoted triple string", "python", {"s = \"\"\"doc", "\"\"\""}, {true, false}},
      {"comment line changes nothing", "python", {"    # '''", "x"}, {false, false}},
      {"open single quote does not carry over", "python", {"s = 'abc", "t"}, {false, false}},
      {"escaped quote", "python", {"s = 'a\\'b'"}, {false}},
      {"backslash escapes even after a backslash", "python", {"s = '\\\\'x"}, {false}},
      {"six quotes open and close", "python", {"''''''"}, {false}},
      {"five quotes leave it open", "python", {"'''''"}, {true}},
      {"the first three quotes of a later line close", "python", {"'''", "''''''"}, {true, true}},
      {"other kind of triple quote inside is ignored", "python", {"'''", "\"\"\"", "'''"}, {true, true, false}},
      {"triple quote inside a single-quoted string", "python", {"x = \"'''\""}, {false}},
      {"R never opens a string", "R", {"s = '''", "x = \"", "'"}, {false, false, false}},
      {"lower-case r works in python mode", "r", {"s = '''"}, {true}},
      {"c++ uses // as comment", "c++", {"a = 1; // don't", "b"}, {false, false}},
      {"c++ comment line with quotes", "c++", {"  // '''", "b"}, {false, false}},
      {"a language without a row has no comment", "perl", {"x = 1 # '''"}, {true}},
      {"comment after indentation with unicode space", "python", {"\u00a0\u2003# '''"}, {false}},
      {"non-ASCII characters between the quotes", "python", {"s = '''é''' + 'ü'"}, {false}},
      {"non-ASCII characters then an open triple quote", "python", {"é = 'ü' + '''ñ"}, {true}},
      {"comment string is only recognised outside strings", "python", {"s = '''a # b", "c'''  # '''"}, {true, false}},
      {"empty lines", "python", {"", "'''", "", "'''"}, {false, true, true, false}},
  };
  for (const TrackerCase& c : cases) {
    EXPECT_EQ(quoted_after_each(c.language, c.lines), c.quoted_after) << c.name;
  }
}

// Quotes, escapes and comments are found wherever they fall after a run of other characters.
TEST(QuoteTracker, QuotesAndCommentsAfterRunsOfAnyLength) {
  for (size_t k = 0; k <= 20; ++k) {
    for (const std::string& unit : {std::string("a"), std::string("\u00e9")}) {
      std::string run;
      for (size_t i = 0; i < k; ++i) run += unit;
      const std::string name = std::to_string(k) + " x " + unit;
      const std::string open = run + "'''";
      const std::string comment = run + " # '''";
      // With an empty run this is "\"'''" '''. The escaped quote keeps the string open, so the
      // first triple is plain text and the last one opens. Were the escape missed, the first
      // triple would open and the last would close, giving false instead of true.
      const std::string escaped = run + "\"" + run + "\\\"" + run + "'''\" '''";
      const std::string closing = run + "'''" + run;
      const std::string cpp_comment = run + "// '''";
      const std::string cpp_slash = run + "/ '''";
      EXPECT_EQ(quoted_after_each("python", {open}), std::vector<bool>{true}) << name;
      EXPECT_EQ(quoted_after_each("python", {comment}), std::vector<bool>{false}) << name;
      EXPECT_EQ(quoted_after_each("python", {escaped}), std::vector<bool>{true}) << name << ": " << escaped;
      // The parentheses around the expected vector keep the macro from splitting it at the comma
      // inside the braces.
      EXPECT_EQ(quoted_after_each("python", {"'''", closing}), (std::vector<bool>{true, false})) << name;
      EXPECT_EQ(quoted_after_each("c++", {cpp_comment}), std::vector<bool>{false}) << name;
      // A single slash starts no comment in C++, so the triple quote after it still counts.
      EXPECT_EQ(quoted_after_each("c++", {cpp_slash}), std::vector<bool>{true}) << name;
    }
  }
}

TEST(QuoteTracker, ExplicitCommentAndMode) {
  // With no comment string, "#" is ordinary text and the triple quote behind it opens.
  QuoteTracker none(std::nullopt, true);
  none.read_line("# '''");
  EXPECT_TRUE(none.is_quoted());
  QuoteTracker semicolon(std::string_view(";;"), true);
  semicolon.read_line("(x) ;; '''");
  EXPECT_FALSE(semicolon.is_quoted());
  // Passing false turns quote tracking off, which gives the same result as the "R" row above.
  QuoteTracker r_mode(std::string_view("#"), false);
  r_mode.read_line("'''");
  EXPECT_FALSE(r_mode.is_quoted());
}

// Splits a literal on "|" into lines (an empty text gives no lines).
std::vector<std::string_view> L(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  while (true) {
    size_t bar = text.find('|', start);
    // When no bar is left, the count is npos minus start, which substr cuts to the rest of the
    // text. A bar at the very end leaves start equal to the size, which is still valid and adds an
    // empty last line: "x|" gives "x" and "".
    lines.push_back(text.substr(start, bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return lines;
}

struct Pep8Case {
  // The first two are bar-separated texts for L, not single lines.
  std::string_view previous, next, extension;
  unsigned expected;
};

TEST(Pep8BlankLines, TwoAroundTopLevelDefinitions) {
  // Many rows differ from a neighbour in one detail. One leading blank line before "def g():"
  // still gives 2, while two give 1; likewise, one blank line after a class body gives 2 and two
  // give 1. Only the exact extension ".py" gives 2, so ".PY" stays at 1.
  const std::vector<Pep8Case> cases = {
      {"", "", ".py", 1},
      {"", "x = 1", ".py", 0},
      {"x = 1", "", ".py", 1},
      {"def f():|    return 1", "x = f()", ".R", 1},
      {"def f():|    return 1", "x = f()", ".md", 1},
      {"def f():|    return 1", "x = f()", ".PY", 1},
      {"def f():|    return 1", "x = f()", ".py", 2},
      {"def f():|    return 1", "# note||", ".py", 1},
      {"async def f():|    pass", "f()", ".py", 2},
      {"class A:|    pass||", "x = 1", ".py", 1},
      {"class A:|    pass|", "x = 1", ".py", 2},
      {"def f():|    return '''|text|'''", "g()", ".py", 2},
      {"def f():|    s = '''|x = 1|'''", "g()", ".py", 2},
      {"def f():|    return (|        1|)", "g()", ".py", 2},
      {"def f():|\treturn 1", "g()", ".py", 1},
      {"def f():|\treturn 1", "def g():", ".py", 2},
      {"x = 1", "@decorator|def g():", ".py", 2},
      {"x = 1", "|def g():", ".py", 2},
      {"x = 1", "||def g():", ".py", 1},
      {"x = 1|# end", "def g():", ".py", 1},
      {"x = 1", "# comment|class B:", ".py", 2},
      {"x = 1", "'''doc|x = 1|'''|def g():", ".py", 1},
      {"x = 1", "y = 2|def g():", ".py", 1},
      {"x = 1", "  \u00a0", ".py", 1},
      {"def f():|    pass", "||x = 1", ".py", 1},
      {"def f():|    pass", "|# c|x = 1", ".py", 2},
      // The line that decides is the last one outside strings; blank lines in a row close the code
      // only after it.
      {"x = 1|s = '''|def g():", "y = 2", ".py", 1},
      {"||def f():|    pass", "x = 1", ".py", 2},
      {"def f():|    pass||# c|", "x = 1", ".py", 2},
      {"def f():|    pass|||# c", "x = 1", ".py", 1},
  };
  for (const Pep8Case& c : cases) {
    EXPECT_EQ(pep8_blank_lines(L(c.previous), L(c.next), c.extension), c.expected)
        << "previous=" << c.previous << " next=" << c.next << " ext=" << c.extension;
  }
}

TEST(Pep8BlankLines, OwnedLinesGiveTheSameAnswer) {
  // The same input as a row of the table above, held as std::string instead of views.
  std::vector<std::string> previous = {"def f():", "    return 1"};
  std::vector<std::string> next = {"x = f()"};
  EXPECT_EQ(pep8_blank_lines(previous, next, ".py"), 2u);
}

TEST(Pep8Predicates, EdgeCases) {
  EXPECT_FALSE(ends_with_code(L("")));
  // The trailing bar makes the last line empty, and that line decides.
  EXPECT_FALSE(ends_with_code(L("x|")));
  EXPECT_TRUE(ends_with_code(L("# c|  x")));
  EXPECT_FALSE(has_code(L("# a|  # b")));
  EXPECT_TRUE(has_code(L("|  # b|y")));
  EXPECT_FALSE(ends_with_function_or_class(L("")));
  // The last line is an unindented "):", so the answer has to come from further up, at the class
  // line.
  EXPECT_TRUE(ends_with_function_or_class(L("class A(|    B,|):")));
  EXPECT_FALSE(next_instruction_is_function_or_class(L("")));
  // Neither the indented line nor the lone bracket settles the answer; the decorated class after
  // them does.
  EXPECT_TRUE(next_instruction_is_function_or_class(L("  indented|)|@d|class C:")));
}

}  // namespace
}  // namespace nbw
