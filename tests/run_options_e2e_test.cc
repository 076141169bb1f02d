// Options that steer a run rather than a format: timestamps, changes shown, execution, pre-commit mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace nbw::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using RunOptions = E2eTest;

// The source is dated 2001 so that equal times cannot come from both files being written within
// the same second. stat's %Y gives whole seconds, so a fraction lost in copying the time would not
// show here.
TEST_F(RunOptions, UseSourceTimestampGivesOutputsTheSourceTime) {
  write("a.ipynb", small_notebook());
  ASSERT_EQ(shell("touch -d '2001-02-03 04:05:06' a.ipynb").exit_status, 0);
  CommandResult r = nbweaver({"--to", "py:percent", "--use-source-timestamp", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(shell("stat -c %Y a.py").out, shell("stat -c %Y a.ipynb").out);

  ASSERT_EQ(nbweaver({"--set-formats", "ipynb,md", "a.ipynb"}).exit_status, 0);
  // A new year is set after the pairing command has run, so a.md cannot match through a time it
  // got earlier. Both times are read after the sync: the test asks that they agree, not that they
  // are still 2002.
  ASSERT_EQ(shell("touch -d '2002-02-03 04:05:06' a.ipynb").exit_status, 0);
  ASSERT_EQ(nbweaver({"--sync", "--use-source-timestamp", "a.ipynb"}).exit_status, 0);
  EXPECT_EQ(shell("stat -c %Y a.md").out, shell("stat -c %Y a.ipynb").out);
}

// The notebook has just been written, so dating a.py back to 2001 is enough to make the source the
// older one. The refusal must leave the notebook as it was, byte for byte.
TEST_F(RunOptions, CheckSourceIsNewerRefusesAnOlderSource) {
  write("a.py", "# %%\nx = 1\n");
  write("a.ipynb", small_notebook());
  ASSERT_EQ(shell("touch -d '2001-01-01' a.py").exit_status, 0);
  CommandResult refused = nbweaver({"--to", "ipynb", "--update", "--check-source-is-newer", "a.py"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_THAT(refused.err, HasSubstr("Error: a.py is older than a.ipynb"));
  EXPECT_EQ(read("a.ipynb"), small_notebook());

  // A plain touch gives a.py the current time, later than the notebook's because the refused run
  // wrote nothing. The single cell "x = 1" then has to change the notebook's text.
  ASSERT_EQ(shell("touch a.py").exit_status, 0);
  CommandResult accepted = nbweaver({"--to", "ipynb", "--update", "--check-source-is-newer", "a.py"});
  EXPECT_EQ(accepted.exit_status, 0) << accepted.err;
  EXPECT_NE(read("a.ipynb"), small_notebook());
}

TEST_F(RunOptions, ShowChangesPrintsADiffOfEachModifiedFile) {
  write("a.ipynb", small_notebook());
  ASSERT_EQ(nbweaver({"--to", "py:percent", "a.ipynb"}).exit_status, 0);
  std::string before = read("a.py");
  // The added cell exists only on disk, not in the notebook, so converting again must remove it.
  // It therefore shows as a "-" line, and a.py ends equal to the earlier text, which proves the
  // file was written as well as shown.
  write("a.py", before + "\n# %%\nstale = True\n");
  CommandResult r = nbweaver({"--to", "py:percent", "--show-changes", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("--- a.py\n+++ a.py\n@@ "));
  EXPECT_THAT(r.out, HasSubstr("\n-stale = True\n"));
  EXPECT_EQ(read("a.py"), before);

  CommandResult unchanged = nbweaver({"--to", "py:percent", "--show-changes", "a.ipynb"});
  ASSERT_EQ(unchanged.exit_status, 0);
  EXPECT_EQ(unchanged.out, "");
}

// Status 1 here reports changed files, not a failed sync: the first run still does its work, so
// the same command then finds nothing to change and returns 0.
TEST_F(RunOptions, PreCommitModeFailsWhileASyncStillChangesFiles) {
  write("a.ipynb", small_notebook());
  ASSERT_EQ(nbweaver({"--set-formats", "ipynb,py:percent", "a.ipynb"}).exit_status, 0);
  CommandResult first = nbweaver({"--sync", "--pre-commit-mode", "a.ipynb"});
  EXPECT_EQ(first.exit_status, 1);
  EXPECT_THAT(first.err, HasSubstr("Files were modified (--pre-commit-mode)"));
  EXPECT_THAT(first.err, HasSubstr("  a.py"));
  CommandResult second = nbweaver({"--sync", "--pre-commit-mode", "a.ipynb"});
  EXPECT_EQ(second.exit_status, 0) << second.err;
}

TEST_F(RunOptions, ExecuteRunsTheNotebookWithARealKernel) {
  write("a.py",
        "# ---\n# jupyter:\n#   kernelspec:\n#     display_name: Python 3\n#     language: python\n"
        "#     name: python3\n# ---\n\n# %%\nprint(6 * 7)\n\n# %%\nimport os\nprint(os.path.basename(os.getcwd()))\n");
  // Writing this empty file puts the folder "work" in place before the run; no cell reads it. The
  // second cell prints the last part of its working directory, which shows that --run-path took
  // effect.
  write("work/input.txt", "");
  CommandResult r = nbweaver({"--to", "ipynb", "--execute", "--run-path", "work", "-o", "a.ipynb", "a.py"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Notebook nb = parse_notebook(read("a.ipynb"));
  ASSERT_EQ(nb.cells.size(), 2u);
  // Dumped JSON escapes a line end as a backslash and an n, hence the doubled backslash. Only
  // outputs are searched, so 42 must come from running 6 * 7.
  EXPECT_THAT(Json(*nb.cells[0].outputs).dump(), HasSubstr("42\\n"));
  EXPECT_THAT(Json(*nb.cells[1].outputs).dump(), HasSubstr("work\\n"));
  EXPECT_EQ(nb.cells[0].execution_count, std::optional<Json>(Json(1)));

  CommandResult text = nbweaver({"--to", "py:percent", "--execute", "-o", "b.py", "a.py"});
  EXPECT_EQ(text.exit_status, 1);
  EXPECT_THAT(text.err, HasSubstr("--execute"));
}

}  // namespace
}  // namespace nbw::e2e
