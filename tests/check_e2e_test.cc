// --test, --test-strict and --diff from the command line: read-only verdicts on a conversion.
#include <gmock/gmock.h>

#include <set>

#include "e2e_support.h"

namespace nbw::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using RoundTripAndDiff = E2eTest;

// A notebook whose code source ends with a line feed, which a script does not keep: an expected
// difference that only --test-strict reports.
constexpr std::string_view kTrailingLineFeed = R"({
 "cells": [{"cell_type": "code", "execution_count": null, "id": "c1", "metadata": {}, "outputs": [],
            "source": ["x = 1\n"]}],
 "metadata": {"kernelspec": {"display_name": "Python 3", "language": "python", "name": "python3"}},
 "nbformat": 4, "nbformat_minor": 5
})";

TEST_F(RoundTripAndDiff, TestPassesOnAPercentScript) {
  write("a.py", "# %%\nx = 1\n\n# %% [markdown]\n# Title\n");
  std::string before = read("a.py");
  CommandResult r = nbweaver({"--test", "a.py"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err,
            "[nbweaver] Reading a.py\n[nbweaver] Testing round-trip for a.py\n"
            "[nbweaver] Round-trip test passed for a.py\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read("a.py"), before);
  EXPECT_EQ(list(), std::vector<std::string>{"a.py"});

  r = nbweaver({"--test", "--from", "py:percent"}, "# %%\nx = 1\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: --test requires a file path\n");
}

TEST_F(RoundTripAndDiff, StrictTestReportsWhatTheLenientTestForgives) {
  write("a.ipynb", kTrailingLineFeed);
  CommandResult r = nbweaver({"-q", "--test", "--to", "py:percent", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  r = nbweaver({"-q", "--test-strict", "--to", "py:percent", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: Round-trip test failed for a.ipynb: "));
  // --update brings the outputs back before comparing; the verdict is the same.
  r = nbweaver({"-q", "--test", "--update", "--to", "py:percent", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

// The notebooks users bring: each corpus notebook survives a round trip through the main formats.
TEST_F(RoundTripAndDiff, CorpusNotebooksSurviveTheMainFormats) {
  const std::vector<std::string> names = corpus_names();
  ASSERT_FALSE(names.empty());
  // Known differences, each with its cause; a pair listed here may pass without failing the test.
  //  - C++ code blocks in Markdown: the "c++" fence language is not read back as a code cell.
  const std::set<std::string> known = {"callisto__Cpp.ipynb md"};
  for (const std::string& name : names) {
    write(name, read_file_or_fail(corpus_file(name)));
    for (const char* format : {"py:percent", "py:light", "md"}) {
      CommandResult r = nbweaver({"-q", "--test", "--to", format, name});
      EXPECT_EQ(r.signal, 0) << name << " in " << format;
      if (known.contains(name + " " + format)) continue;
      EXPECT_EQ(r.exit_status, 0) << name << " in " << format << ": " << r.err;
    }
  }
}

TEST_F(RoundTripAndDiff, DiffListsChangesPositionByPosition) {
  write("a.ipynb", small_notebook());
  CommandResult converted = nbweaver({"-q", "--to", "py:percent", "-o", "-", "a.ipynb"});
  ASSERT_EQ(converted.exit_status, 0) << converted.err;
  const std::string text = converted.out;

  // No --output: the conversion itself, with one line feed.
  CommandResult r = nbweaver({"-q", "--diff", "--to", "py:percent", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, text + "\n");

  // Identical, also with Windows line ends and a missing final line feed.
  std::string windows;
  for (char c : text) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& same : {text, windows, text.ends_with('\n') ? text.substr(0, text.size() - 1) : text}) {
    write("old.py", same);
    r = nbweaver({"--diff", "--to", "py:percent", "-o", "old.py", "a.ipynb"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("[nbweaver] Files are identical.\n"));
  }

  // One extra last line on the old side: " " lines, then only "-extra".
  write("old.py", text + (text.ends_with('\n') ? "" : "\n") + "extra\n");
  r = nbweaver({"-q", "--diff", "--diff-format", "py:percent", "-o", "old.py", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("--- old.py\n+++ new\n "));
  EXPECT_TRUE(r.out.ends_with("\n-extra\n")) << r.out;
  EXPECT_THAT(r.out.substr(r.out.find("+++ new\n") + 8), Not(HasSubstr("\n+")));

  // An inserted first line marks every later line as changed.
  write("old.py", "inserted\n" + text);
  r = nbweaver({"-q", "--diff", "--to", "py:percent", "-o", "old.py", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("--- old.py\n+++ new\n-inserted\n+# ---\n"));
  EXPECT_EQ(r.out.find("\n "), std::string::npos) << "no line may count as unchanged:\n" << r.out;

  r = nbweaver({"--diff"}, small_notebook());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: --diff requires a file path\n");
}

}  // namespace
}  // namespace nbw::e2e
