/*
 * Checks how magic lines are recognised, commented, uncommented and escaped, so that a notebook
 * cell written to a script reads back with the same lines. Tables of literal lines exercise the
 * one-line predicates, while the whole-cell tests run a writing step, then its inverse, and
 * compare the result with the input. Both steps need the same language and flags, because the
 * reading step decides again from the text which lines to change. Open strings and python
 * continuations carry over from one line to the next, so those cases depend on the order of their
 * lines. A random test with a fixed seed mixes these ingredients in sequences the tables do not
 * list.
 */
#include "text/magics.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace nbw {
namespace {

// Rows are filled by position and end in three bools, so swapping two of them still compiles and
// silently tests something else. The views refer to string literals, which outlive the table.
struct MagicCase {
  std::string_view line;
  std::string_view language;
  bool global_escape;
  bool explicitly_code;
  bool expected;
};

// Rows that differ in one detail mark the limits of the patterns: "%%%R" is a magic but "%%%%time"
// is not, and "# %time" is one but "#  %time" with two spaces is not. Likewise "obj?" flips from
// false to true only through `explicitly_code`, and "%matplotlib inline" with `global_escape` off
// flips only through its escape marker.
TEST(IsMagicLine, ClassifiesLinesPerLanguage) {
  const std::vector<MagicCase> cases = {
      // python magics, shell escapes, help queries
      {"%time x = 1", "python", true, false, true},
      {"  %%bash", "python", true, false, true},
      {"%%%R", "python", true, false, true},
      {"!ls -l", "python", true, false, true},
      {"?print", "python", true, false, true},
      {"  ! ~/bin/run", "python", true, false, true},
      {"x = %pwd", "python", true, false, true},
      {"y = !ls", "python", true, false, true},
      {"    files = !ls", "python", true, false, true},
      {"    # files = !ls", "python", true, false, true},
      {"# %time f()", "python", true, false, true},
      {"#%time f()", "python", true, false, true},
      {"x = 1", "python", true, false, false},
      // comment levels, white space and "%" runs around the magic
      {"# # %time", "python", true, false, true},
      {"\t#%%%R", "python", true, false, true},
      {"#  %time", "python", true, false, false},
      {"%%%%time", "python", true, false, false},
      {"# %5", "python", true, false, false},
      {"%", "python", true, false, false},
      {"# ! ls", "python", true, false, true},
      {"?  $x", "python", true, false, true},
      {"!\\\\server", "python", true, false, true},
      {"#\t# !ls", "python", true, false, false},
      {"! 1", "python", true, false, false},
      {"#", "python", true, false, false},
      {"// // %time", "c++", true, false, true},
      {"//%%%%time", "c++", true, false, false},
      {"print(?)", "python", true, false, false},
      {"x = 5 % 3", "python", true, false, false},
      {"a != b", "python", true, false, false},
      {"obj?", "python", true, false, false},
      {"obj?", "python", true, true, true},
      {"  # obj?  ", "python", true, true, true},
      {"a b?", "python", true, true, false},
      {"ls -l", "python", true, true, true},
      {"# ls -l", "python", true, true, true},
      {"cpu = 1", "python", true, true, false},
      {"cat = 5", "python", true, true, false},
      // escape markers
      {"%matplotlib inline # escape", "python", false, false, true},
      {"%matplotlib inline # noescape", "python", true, false, false},
      {"%matplotlib inline", "python", false, false, false},
      {"!ls", "python", false, false, false},
      // other languages
      {"%%R", "R", true, false, true},
      {"%load_ext x", "julia", true, false, true},
      {"!ls", "R", true, false, false},
      {"ls -l", "R", true, false, false},
      {":vars", "rust", true, false, true},
      {"// :vars", "rust", true, false, true},
      {"%time", "rust", true, false, false},
      {"#!fsharp", "csharp", true, false, true},
      {"#!fsharp", "C#", true, false, true},
      {"%time", "csharp", true, false, false},
      {"!go get x", "go", true, false, true},
      {"!*go get x", "go", true, false, true},
      {"%%time", "go", true, false, true},
      {"// %%time", "Go", true, false, true},
      {"%time", "c++", true, false, true},
      {"// %time", "C++17", true, false, true},
      {"(* %time", "wolfram language", true, false, true},
      {"%time", "SAS", true, false, false},
      {"%time", "sas", true, false, false},
      {"%time", "octave", true, false, false},
      {"%time", "matlab", true, false, false},
      {"%time", "logtalk", true, false, false},
      {"%time", "perl", true, false, false},
      {"%time # escape", "perl", false, false, false},
  };
  for (const MagicCase& c : cases) {
    // A non-fatal check keeps the loop going after a failure, and the message carries the inputs
    // because the failing source line is the same for each row.
    EXPECT_EQ(is_magic_line(c.line, c.language, c.global_escape, c.explicitly_code), c.expected)
        << "'" << c.line << "' in " << c.language << " escape=" << c.global_escape << " explicit=" << c.explicitly_code;
  }
}

// The characters a magic needs are found wherever they fall in lines of any length.
TEST(IsMagicLine, FindsTheCharactersAMagicNeedsAnywhereInTheLine) {
  // Each step shifts the deciding characters by one byte: "v = !ls" has its "!" at index 4 for k =
  // 0 and at index 44 for k = 40. A search that misses a character at some offset in that range
  // fails here, with k printed.
  for (size_t k = 0; k <= 40; ++k) {
    const std::string name = "v" + std::string(k, 'a');
    EXPECT_TRUE(is_magic_line(name + " = !ls", "python", true, false)) << k;
    EXPECT_TRUE(is_magic_line(name + " =%time f()", "python", true, false)) << k;
    // The same shape without "!" or "%" must stay code, so the checks above cannot pass merely
    // because there is an assignment.
    EXPECT_FALSE(is_magic_line(name + " = ls", "python", true, false)) << k;
    EXPECT_TRUE(is_magic_line(name + "?", "python", true, true)) << k;
    EXPECT_TRUE(is_magic_line("%time " + name + " # escape", "python", false, false)) << k;
  }
}

// A command name counts only before the end of the line or before white space that does not start
// an assignment or a tuple.
TEST(IsMagicLine, ShellCommandsVersusCodeThatStartsWithACommandName) {
  for (std::string_view line : {"ls", "ls -l", "cat file.txt", "cd ..", "cd -", "cd", "ls   ", "# ls -l", "#cat x",
                                "echo $HOME", "rmdir build", "mkdir -p a/b", "echo >> log", "ls **/*.py"}) {
    EXPECT_TRUE(is_magic_line(line, "python", true, false)) << line;
  }
  // The counterparts that must stay code: augmented assignments such as "rm **= 2", a comma even
  // after a space, a name that merely begins with a command ("lsof"), and an indented "  ls -l",
  // since a bare command counts only at the start of the line.
  for (std::string_view line : {"cat = 1", "cd, x = 1, 2", "categories = []", "ls_files = []", "cpu = 4", "rmse = 0.1",
                                "cat  = 1", "cd ,x = 1, 2", "ls += [1]", "cp -= 1", "mv //= 2", "rm **= 2",
                                "echo >>= 1", "cat.name", "ls[0] = 1", "  ls -l", "lsof"}) {
    EXPECT_FALSE(is_magic_line(line, "python", true, false)) << line;
  }
}

// White space in the patterns is Unicode white space, which the regular-expression engine's own
// "\s" (ASCII only, without vertical tab) would miss.
TEST(IsMagicLine, WhiteSpaceIsUnicodeWhiteSpace) {
  EXPECT_TRUE(is_magic_line("\u00a0%time f()", "python", true, false));
  EXPECT_TRUE(is_magic_line("\v%time f()", "python", true, false));
  EXPECT_TRUE(is_magic_line("\u3000!ls", "python", true, false));
  EXPECT_TRUE(is_magic_line("\u00a0# %time", "python", true, false));
  EXPECT_TRUE(is_magic_line("# ?\u00a0x", "python", true, false));
  // The two lines differ only in the magic: after the comment sign, Unicode white space may
  // precede "!", but "%" follows directly or after one plain space, as "#  %time" in the first
  // table also shows.
  EXPECT_TRUE(is_magic_line("#\u2003!ls", "python", true, false));
  EXPECT_FALSE(is_magic_line("#\u2003%time", "python", true, false));
  EXPECT_TRUE(is_magic_line("%matplotlib inline #\u2003escape", "python", false, false));
  EXPECT_TRUE(is_magic_line("obj?\u00a0", "python", true, true));
  EXPECT_FALSE(is_magic_line("a\u00a0b?", "python", true, true));  // two tokens
  EXPECT_TRUE(is_magic_line("ls\u00a0-l", "python", true, false));
  // The no-break space counts as white space on this side too, so the "=" after it is still seen
  // as an assignment and "cat" is a variable.
  EXPECT_FALSE(is_magic_line("cat\u00a0= 1", "python", true, false));
}

// Takes the lines by value, so the caller's cell stays intact for comparison with the round trip.
std::vector<std::string> commented(std::vector<std::string> lines, std::string_view language = "python") {
  comment_magic_lines(lines, language, true, false);
  return lines;
}

// Uses the same flags as `commented`; with others, the two could disagree on which lines are
// magics and the round trip would fail.
std::vector<std::string> uncommented(std::vector<std::string> lines, std::string_view language = "python") {
  uncomment_magic_lines(lines, language, true, false);
  return lines;
}

using Lines = std::vector<std::string>;

// Each row is checked in both directions. A magic gets its comment after the indentation, but a
// continuation line gets it in column zero: "   -l" after "!ls \" becomes "#    -l", so taking off
// "# " restores the three spaces. A line that was already a commented magic gains a second level,
// so that "# %time" does not come back as "%time".
TEST(CommentMagicLines, CommentsAfterIndentationAndReadsBack) {
  struct Case {
    Lines notebook, script;
    std::string_view language;
  };
  const std::vector<Case> cases = {
      {{"  %time f()", "x = 1"}, {"  # %time f()", "x = 1"}, "python"},
      {{"!ls \\", "   -l", "y = 2"}, {"# !ls \\", "#    -l", "y = 2"}, "python"},
      {{"!ls \\", "  -l \\", "  -a", "z"}, {"# !ls \\", "#   -l \\", "#   -a", "z"}, "python"},
      {{"%%R", "x <- 1"}, {"# %%R", "x <- 1"}, "R"},
      {{":vars", "let x = 1;"}, {"// :vars", "let x = 1;"}, "rust"},
      {{"#!fsharp", "let x = 1"}, {"// #!fsharp", "let x = 1"}, "csharp"},
      {{"%time f()"}, {"(* %time f()"}, "wolfram language"},
      {{"%time f()", "!ls"}, {"%time f()", "!ls"}, "perl"},
      {{"x = '''", "%time", "'''", "%time"}, {"x = '''", "%time", "'''", "# %time"}, "python"},
      {{"# %time", "# # !ls"}, {"# # %time", "# # # !ls"}, "python"},
      {{"    if x:", "        y = !ls"}, {"    if x:", "        # y = !ls"}, "python"},
      {{"\u00a0%time f()"}, {"\u00a0# %time f()"}, "python"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commented(c.notebook, c.language), c.script) << c.notebook[0] << " in " << c.language;
    EXPECT_EQ(uncommented(c.script, c.language), c.notebook) << c.script[0] << " in " << c.language;
  }
}

// The capitalised name still has its magics commented, but the line after the backslash is left
// alone, because continuations require the exact spelling "python".
TEST(CommentMagicLines, ContinuationOnlyForExactlyPython) {
  EXPECT_EQ(commented({"%time f() \\", "g()"}, "Python"), (Lines{"# %time f() \\", "g()"}));
}

// The marker stays in the commented line, which is what lets a reader with `global_escape` off
// recognise the line again.
TEST(CommentMagicLines, GlobalEscapeOffCommentsOnlyForcedLines) {
  Lines lines = {"%time f()", "%matplotlib inline # escape"};
  comment_magic_lines(lines, "python", false, false);
  EXPECT_EQ(lines, (Lines{"%time f()", "# %matplotlib inline # escape"}));
}

// A magic line that holds a triple quote opens no string once it is commented: the lines after it
// are code of the script, and reading the script back must treat them exactly as writing did.
TEST(CommentMagicLines, TripleQuoteInACommentedMagicOpensNoString) {
  // Traced: the first line is a magic, so its quotes open nothing; "# %foo" is therefore seen as a
  // commented magic and gets a second level, and "!ls" gets its first. The lone quotes at the end
  // are not a magic and stay.
  const Lines notebook = {"%time s = '''", "# %foo", "!ls", "'''"};
  const Lines script = commented(notebook);
  EXPECT_EQ(script, (Lines{"# %time s = '''", "# # %foo", "# !ls", "'''"}));
  EXPECT_EQ(uncommented(script), notebook);
}

TEST(CommentMagicLines, EditableLinesMatchOwnedLines) {
  const std::string text = "%time f()\nx = 1\n  !ls \\\n  -l\ny = '''\n%time\n'''";
  std::vector<std::string_view> views;
  Lines owned;
  size_t start = 0;
  // For text ending in a newline, the "<=" would yield a last empty line, as a join needs to
  // restore that newline. Here the last line has no newline, so `nl` becomes the text's size and
  // `start` then moves past it, which ends the loop.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    views.emplace_back(text.data() + start, nl - start);
    owned.emplace_back(views.back());
    start = nl + 1;
  }
  EditableLines editable(views);
  comment_magic_lines(editable, "python", true, false);
  comment_magic_lines(owned, "python", true, false);
  // Fatal on purpose: the loop below indexes both lists by the same `i`, so a difference in size
  // must stop the test first.
  ASSERT_EQ(editable.size(), owned.size());
  for (size_t i = 0; i < owned.size(); ++i) EXPECT_EQ(editable[i], owned[i]);
  // Offset 10 is where "x = 1" begins: nine characters of "%time f()" plus the newline. Comparing
  // pointers rather than text shows that the line was not copied.
  EXPECT_EQ(editable[1].data(), text.data() + 10);  // unchanged lines keep viewing the text

  // The commented lines are owned by the object, so this also checks that views of them survive a
  // move before they are read and replaced again.
  EditableLines moved = std::move(editable);
  uncomment_magic_lines(moved, "python", true, false);
  EXPECT_EQ(moved.join(), text);
}

// Any sequence of notebook lines reads back unchanged after commenting, whatever magics, comments,
// continuations and strings it mixes.
TEST(CommentMagicLines, RandomCellsRoundTrip) {
  const std::vector<std::string> pieces = {
      "%time f()",     "  %%bash", "!ls -l",       "?print", "obj?",    "x = %pwd",
      "    y = !ls",   "ls",       "cat = 1",      "cd ..",  "# %time", "#!ls",
      "# # !x",        "x = 1",    "  # comment",  "'''",    "s = '''", "\"\"\"",
      "%time s = '''", "a \\",     "!cmd \\",      "",       "    ",    "%matplotlib inline # noescape",
      "%x # escape",   "é = '''ü", "  \u00a0%who",
  };
  // The standard fixes the output of `mt19937` for a given seed, and plain remainders avoid the
  // library's distributions, whose results may differ between implementations. A failing round can
  // therefore be reproduced anywhere.
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    // Gives 0 to 7 lines, so empty cells are covered as well.
    Lines lines(rng() % 8);
    for (std::string& line : lines) line = pieces[rng() % pieces.size()];
    // Writing and reading share each of the four flag combinations. Only the round trip is
    // compared, not the commented form, which the tables above pin down.
    for (bool explicitly_code : {false, true}) {
      for (bool global_escape : {false, true}) {
        Lines script = lines;
        comment_magic_lines(script, "python", global_escape, explicitly_code);
        uncomment_magic_lines(script, "python", global_escape, explicitly_code);
        ASSERT_EQ(script, lines) << "round " << round;
      }
    }
  }
}

// Exactly one level goes, with at most one space after the sign: "#  x" becomes " x". The comment
// must be that of the language, so "  # :vars" stays as it is for rust, where "//" is expected.
TEST(UncommentMagicLine, RemovesOneLevelAfterIndentation) {
  EXPECT_EQ(uncomment_magic_line("  # %time f()", "python"), "  %time f()");
  EXPECT_EQ(uncomment_magic_line("#%time", "python"), "%time");
  EXPECT_EQ(uncomment_magic_line("# # %time", "python"), "# %time");
  EXPECT_EQ(uncomment_magic_line("%time", "python"), "%time");
  EXPECT_EQ(uncomment_magic_line("  // :vars", "rust"), "  :vars");
  EXPECT_EQ(uncomment_magic_line("  # :vars", "rust"), "  # :vars");
  EXPECT_EQ(uncomment_line("#  x", "#"), " x");
  EXPECT_EQ(uncomment_line("# x", ""), "# x");
  EXPECT_EQ(magic_comment("Python"), "#");
  EXPECT_EQ(magic_comment("C++14"), "//");
  EXPECT_EQ(magic_comment("octave"), "%");
  EXPECT_EQ(magic_comment("sas"), "#");  // "SAS" has no row: the table spells it "sas"
  EXPECT_EQ(magic_comment("perl"), "#");
}

struct CellStartCase {
  std::string_view line, extension;
  bool expected;
};

// "# # +" must match as well as "# +", since an already escaped line needs another level to
// survive the round trip. Indented markers, a bare "+" and the comment sign of another extension
// do not match.
TEST(IsEscapableCellStart, PerScriptExtension) {
  const std::vector<CellStartCase> cases = {
      {"# +", ".py", true},   {"#+", ".py", true},     {"# # +", ".py", true}, {"# + {\"tags\": []}", ".py", true},
      {"+", ".py", false},    {"x + 1", ".py", false}, {" # +", ".py", false}, {"// +", ".cpp", true},
      {"# +", ".cpp", false}, {"(* +", ".ml", true},   {"-- +", ".lua", true}, {"```", ".py", false},
  };
  for (const CellStartCase& c : cases) {
    EXPECT_EQ(is_escapable_cell_start(c.line, script_cell_start_escape(c.extension)), c.expected)
        << c.line << " " << c.extension;
  }
}

TEST(IsEscapableCellStart, NothingToEscapeWithoutAScriptRow) {
  // Markdown extensions have no script row: their families bring their own escapes.
  for (std::string_view extension : {".txt", ".md", ".Rmd", ""}) {
    EXPECT_EQ(script_cell_start_escape(extension), nullptr) << extension;
  }
  EXPECT_FALSE(is_escapable_cell_start("# +", nullptr));
  Lines lines = {"# +"};
  escape_cell_starts(lines, nullptr, "python");
  EXPECT_EQ(lines, (Lines{"# +"}));
}

// The line "# # +" in the notebook shows why escaping adds a level to escaped lines too: written
// unchanged, it would read back as "# +". In the last row, the "# +" inside the string stays, and
// only the one after the closing quotes is escaped.
TEST(EscapeCellStarts, AddsAndRemovesExactlyOneLevel) {
  struct Case {
    Lines notebook, text;
    std::string_view extension, language;
  };
  const std::vector<Case> cases = {
      {{"# +", "x = 1", "# # +"}, {"# # +", "x = 1", "# # # +"}, ".py", "python"},
      {{"// +", "int x;"}, {"// // +", "int x;"}, ".cpp", "c++"},
      {{"s = '''", "# +", "'''", "# +"}, {"s = '''", "# +", "'''", "# # +"}, ".py", "python"},
  };
  for (const Case& c : cases) {
    const CellStartEscape* escape = script_cell_start_escape(c.extension);
    Lines text = c.notebook;
    escape_cell_starts(text, escape, c.language);
    EXPECT_EQ(text, c.text) << c.notebook[0] << " " << c.extension;
    unescape_cell_starts(text, escape, c.language);
    EXPECT_EQ(text, c.notebook) << c.text[0] << " " << c.extension;
  }
}

// Taking a level off "# +" would leave "+", which is no longer a cell start, so the line is kept;
// "# # +" leaves "# +" and loses one level. The "//" line does not match the escape for ".py" at
// all.
TEST(EscapeCellStarts, GenuineMarkerIsNotUncommented) {
  const CellStartEscape* py = script_cell_start_escape(".py");
  Lines lines = {"# +", "#+"};
  unescape_cell_starts(lines, py, "python");
  EXPECT_EQ(lines, (Lines{"# +", "#+"}));
  EditableLines editable(std::vector<std::string_view>{"# # +", "// // +"});
  unescape_cell_starts(editable, py, "python");
  EXPECT_EQ(editable.join("|"), "# +|// // +");
}

// The answer is true only when a help query such as "obj?" is found outside strings, with the flag
// set and the language spelled exactly "python". "?obj" and "%time" are magics even without
// `explicitly_code`, so they need no explicit marker.
TEST(NeedsExplicitCellStart, OnlyForHelpSuffixLinesInPython) {
  const std::vector<std::string_view> help = {"x = 1", "obj?"};
  EXPECT_TRUE(needs_explicit_cell_start(help, "python", true));
  EXPECT_FALSE(needs_explicit_cell_start(help, "python", false));
  EXPECT_FALSE(needs_explicit_cell_start(help, "Python", true));
  EXPECT_FALSE(needs_explicit_cell_start(help, "R", true));
  const std::vector<std::string_view> inside_string = {"s = '''", "obj?", "'''"};
  EXPECT_FALSE(needs_explicit_cell_start(inside_string, "python", true));
  const std::vector<std::string> other_magic = {"?obj", "%time"};
  EXPECT_FALSE(needs_explicit_cell_start(other_magic, "python", true));
}

}  // namespace
}  // namespace nbw
