// --pipe and --check with real programs as the child: cat, false, a signal, Debian's black; the
// notebook text reaches the command as data, never as shell code, and large exchanges cannot block.
#include <gmock/gmock.h>

#include "e2e_support.h"
#include "model/notebook.h"

namespace nbw::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using PipeAndCheck = E2eTest;

TEST_F(PipeAndCheck, CatLeavesAScriptUnchanged) {
  if (!text_formats_available()) GTEST_SKIP() << "text formats not built yet";
  write("a.ipynb", small_notebook());
  ASSERT_EQ(nbweaver({"-q", "--to", "py:percent", "a.ipynb"}).exit_status, 0);
  std::string before = read("a.py");
  CommandResult r = nbweaver({"--pipe", "cat", "a.py"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] Wrote a.py\n"));
  EXPECT_EQ(read("a.py"), before);
}

TEST_F(PipeAndCheck, UnsuccessfulCommandsFailWithTheirStatus) {
  write("a.ipynb", small_notebook());
  struct Case {
    std::string command;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"false", "Error: Command 'false' exited with status exit status: 1: \n"},
      {"sh -c 'exit 3'", "Error: Command 'sh -c 'exit 3'' exited with status exit status: 3: \n"},
      {"echo oops >&2; exit 4", "Error: Command 'echo oops >&2; exit 4' exited with status exit status: 4: oops\n\n"},
      {"kill -9 $$", "Error: Command 'kill -9 $$' exited with status signal: 9"},
      {"printf '\\377' >&2; exit 1", "Error: Command 'printf '\\377' >&2; exit 1' exited with status exit status: 1: \xEF\xBF\xBD\n"},
  };
  for (const Case& c : cases) {
    for (const char* action : {"--check", "--pipe"}) {
      std::string before = read("a.ipynb");
      CommandResult r = nbweaver({"-q", action, c.command, "a.ipynb"});
      EXPECT_EQ(r.signal, 0) << c.command;
      EXPECT_EQ(r.exit_status, 1) << action << " " << c.command;
      EXPECT_THAT(r.err, StartsWith(c.error)) << action << " " << c.command;
      EXPECT_EQ(read("a.ipynb"), before) << "a failed command must not write";
    }
  }
}

TEST_F(PipeAndCheck, CheckPassedMessages) {
  write("a.ipynb", small_notebook());
  CommandResult r = nbweaver({"--check", "true", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] Check passed for a.ipynb\n"));
  r = nbweaver({"--check", "true"}, small_notebook());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "[nbweaver] Check passed for <stdin>\n");
}

// The text goes in as one quoted word: nothing in a cell is run, and the command sees exactly the
// text it also receives on standard input.
TEST_F(PipeAndCheck, NotebookTextIsNeverRunAsShellCode) {
  if (!text_formats_available()) GTEST_SKIP() << "text formats not built yet";
  write("a.py",
        "# %%\nx = \"$(touch pwned1)\"\n\n# %%\ny = `touch pwned2`\n\n# %%\nz = 'it'\"'\"'s'; touch pwned3\n\n"
        "# %%\nw = '\\'' ; touch pwned4 ; echo '\n");
  CommandResult r =
      nbweaver({"-q", "--pipe-fmt", "py:percent", "--check", "printf '%s' {} > argument.txt; cat > input.txt", "a.py"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string argument = read("argument.txt");
  EXPECT_EQ(argument, read("input.txt"));
  EXPECT_THAT(argument, HasSubstr("$(touch pwned1)"));
  EXPECT_THAT(argument, HasSubstr("`touch pwned2`"));
  EXPECT_THAT(argument, HasSubstr("; touch pwned4 ;"));
  for (const char* name : {"pwned1", "pwned2", "pwned3", "pwned4"}) EXPECT_FALSE(exists(name)) << name;

  // Two "{}" are two copies of the same word.
  r = nbweaver({"-q", "--pipe-fmt", "py:percent", "--check", "[ {} = {} ] && printf '%s' {} > twice.txt", "a.py"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read("twice.txt"), argument);
}

TEST_F(PipeAndCheck, PipeOnStandardInputPrintsIpynb) {
  if (!text_formats_available()) GTEST_SKIP() << "text formats not built yet";
  CommandResult r = nbweaver({"-q", "--from", "py:percent", "--pipe", "cat"}, "# %%\nx = 1\n");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Notebook nb = parse_notebook(r.out);
  ASSERT_EQ(nb.cells.size(), 1u);
  EXPECT_EQ(nb.cells[0].source, "x = 1");
  EXPECT_FALSE(r.out.ends_with("\n"));
}

TEST_F(PipeAndCheck, ChildrenThatWriteBeforeReadingOrStopReadingDoNotBlock) {
  if (!text_formats_available()) GTEST_SKIP() << "text formats not built yet";
  write("nb.ipynb", read_file_or_fail(std::string(NBWEAVER_CORPUS_DIR) + "/pytudes__Euler.ipynb"));
  // 100 MB back before reading the input, which itself is larger than a pipe holds.
  CommandResult r = nbweaver({"-q", "--pipe-fmt", "py:percent", "--check",
                              "head -c 100000000 /dev/zero; cat > input.txt", "nb.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_GT(read("input.txt").size(), size_t{65536});
  // A child that never reads its input gives its own status.
  r = nbweaver({"-q", "--check", "exit 0", "nb.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.signal, 0);
  r = nbweaver({"-q", "--check", "exec 0<&-; exit 5", "nb.ipynb"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_THAT(r.err, StartsWith("Error: Command 'exec 0<&-; exit 5' exited with status exit status: 5"));
}

// A real formatter rewrites the code; every output of the notebook survives.
TEST_F(PipeAndCheck, BlackOverACorpusNotebookKeepsTheOutputs) {
  if (!text_formats_available()) GTEST_SKIP() << "text formats not built yet";
  if (run_command({"sh", "-c", "command -v black"}, {}, "/").exit_status != 0) GTEST_SKIP() << "black missing";
  write("nb.ipynb", read_file_or_fail(std::string(NBWEAVER_CORPUS_DIR) + "/nbconvert__Widget_List.ipynb"));
  Notebook before = parse_notebook(read("nb.ipynb"));
  CommandResult r = nbweaver({"--pipe-fmt", "py:percent", "--pipe", "black -q -", "nb.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] Wrote nb.ipynb\n"));
  Notebook after = parse_notebook(read("nb.ipynb"));
  ASSERT_EQ(after.cells.size(), before.cells.size());
  size_t reformatted = 0;
  for (size_t i = 0; i < before.cells.size(); ++i) {
    EXPECT_EQ(after.cells[i].cell_type, before.cells[i].cell_type) << "cell " << i;
    EXPECT_EQ(after.cells[i].outputs, before.cells[i].outputs) << "cell " << i << " lost its outputs";
    EXPECT_EQ(after.cells[i].execution_count, before.cells[i].execution_count) << "cell " << i;
    if (after.cells[i].source != before.cells[i].source) ++reformatted;
  }
  EXPECT_GT(reformatted, 0u) << "black changed nothing: the test shows nothing";
  EXPECT_EQ(nbformat_validation_errors({path("nb.ipynb")}), "");

  // Formatting is now settled: the check mode of black agrees.
  r = nbweaver({"-q", "--pipe-fmt", "py:percent", "--check", "black -q --check -", "nb.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

}  // namespace
}  // namespace nbw::e2e
