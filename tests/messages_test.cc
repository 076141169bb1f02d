// What the user reads when something goes wrong: the reason after the fixed text, the path of a file
// that cannot be written, hints, format errors before anything is stored, and the batch summary.
#include <gmock/gmock.h>

#include "e2e_support.h"

namespace nbw::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Messages = E2eTest;

// Runs one failing command per case and matches only the start of the error where the rest is the
// reason from the system or the JSON reader.
TEST_F(Messages, FailuresToReadOrWriteGiveTheSystemsReasonAndThePath) {
  write("a.ipynb", small_notebook());
  // The comma after the metadata object is missing, so the JSON reader can notice the fault only
  // on the next line.
  write("bad.ipynb", "{\n \"cells\": [],\n \"metadata\": {}\n \"nbformat\": 4\n}");
  // A regular file stands where the output paths need a folder, so writing file/x.py or
  // file/x.ipynb must fail.
  write("file", "not a folder");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--to", "py:percent", "x.ipynb"}, "Error: Cannot read x.ipynb: No such file or directory\n"},
      {{"--to", "py:percent", "bad.ipynb"}, "Error: Cannot parse bad.ipynb as ipynb: "},
      {{"--to", "py:percent", "-o", "file/x.py", "a.ipynb"}, "Error: Cannot write file/x.py: "},
      {{"--to", "ipynb", "-o", "file/x.ipynb", "a.ipynb"}, "Error: Cannot write file/x.ipynb: "},
      {{"--update", "--to", "ipynb", "-o", "bad.ipynb", "a.ipynb"}, "Error: Cannot parse bad.ipynb as ipynb: "},
  };
  for (const Case& c : cases) {
    // Quiet mode comes first because the error has to be the very first thing on stderr for the
    // prefix match.
    std::vector<std::string> args{"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandResult r = nbweaver(args);
    EXPECT_EQ(r.exit_status, 1) << c.error;
    EXPECT_THAT(r.err, StartsWith(c.error));
    EXPECT_THAT(r.err, Not(HasSubstr("\nError")));  // one message, not two
  }
  // The JSON reader's own words, with where the fault is.
  CommandResult r = nbweaver({"-q", "--to", "py:percent", "bad.ipynb"});
  EXPECT_THAT(r.err, HasSubstr(" at line 4, column 11")) << r.err;
  EXPECT_THAT(nbweaver({"-q", "--to", "py:percent"}, "{").err, StartsWith("Error: Cannot parse stdin as ipynb: "));
}

// The hint must depend on the format the command was given, not merely on its failure: the same
// failing command is run with and without --pipe-fmt.
TEST_F(Messages, ACommandFedNotebookJsonSuggestsPipeFmt) {
  write("a.ipynb", small_notebook());
  const std::string hint =
      "\nHint: the command received the notebook as ipynb JSON; --pipe-fmt py:percent is probably wanted\n";
  struct Case {
    std::vector<std::string> args;
    bool hinted;
  };
  // The last case names ipynb explicitly, so its broken output '{' is still an error but earns no
  // hint.
  const Case cases[] = {
      {{"--check", "false", "a.ipynb"}, true},
      {{"--pipe", "echo not a notebook", "a.ipynb"}, true},
      {{"--check", "false", "--pipe-fmt", "py:percent", "a.ipynb"}, false},
      {{"--pipe", "echo '{'", "--pipe-fmt", "ipynb", "a.ipynb"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandResult r = nbweaver(args);
    EXPECT_EQ(r.exit_status, 1) << c.args[1];
    EXPECT_THAT(r.err, StartsWith("Error: ")) << c.args[1];
    if (c.hinted) {
      EXPECT_THAT(r.err, EndsWith(hint)) << c.args[1];
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("Hint"))) << c.args[1];
    }
  }
  // Neither a failed check nor unusable pipe output may alter the notebook, and all four runs
  // share this one file.
  EXPECT_EQ(read("a.ipynb"), small_notebook());
}

TEST_F(Messages, FormatsThatDoNotParseAreNeitherStoredNorSynced) {
  write("a.ipynb", small_notebook());
  CommandResult r = nbweaver({"--set-formats", "ipynb,py:percnt", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  // Matching the end leaves room for progress lines before the error, since this run is not quiet.
  EXPECT_THAT(r.err, EndsWith("Error: Format error: percnt is not a valid format name. Please choose one of markdown, "
                              "rmarkdown, light, nomarker, percent, hydrogen, spin, sphinx (recognised but not "
                              "supported: pandoc, quarto, marimo, myst)\n"));
  EXPECT_EQ(read("a.ipynb"), small_notebook());

  r = nbweaver({"-q", "--set-formats", "ipynb,qmd", "a.ipynb"});  // recognised, refused
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: The 'quarto' format requires an external converter"));
  r = nbweaver({"-q", "--set-formats", "ipynb,foo", "a.ipynb"});
  EXPECT_THAT(r.err, HasSubstr("), nor a notebook format (one of markdown, rmarkdown, light, nomarker, percent, "
                               "hydrogen, spin, sphinx); recognised but not supported: .qmd, pandoc, quarto, marimo, "
                               "myst\n"));
  // The extension .qmd may appear among the unsupported names, but not in the list of usable
  // extensions after .go.
  EXPECT_THAT(r.err, Not(HasSubstr(".go, .qmd")));
  EXPECT_EQ(read("a.ipynb"), small_notebook());

  // Formats stored by hand (or by an older version) that do not parse stop --sync before any write.
  std::string stored = small_notebook();
  // Replacing zero characters inserts the entry just before the kernelspec key, and its trailing
  // comma keeps the JSON valid. The sample notebook must contain that key, or replace throws on
  // npos.
  stored.replace(stored.find("\"kernelspec\""), 0, "\"nbweaver\": {\"formats\": \"ipynb,py:percnt\"},\n  ");
  write("b.ipynb", stored);
  r = nbweaver({"--sync", "b.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: Format error: percnt is not a valid format name."));
  EXPECT_EQ(read("b.ipynb"), stored);
  // The ipynb half of the pair is valid, yet no script may appear: one bad entry stops the whole
  // sync.
  EXPECT_FALSE(exists("b.py"));
}

TEST_F(Messages, ABatchEndsWithOneSummaryLine) {
  write("a.ipynb", small_notebook());
  write("b.ipynb", small_notebook());
  struct Case {
    std::vector<std::string> args;
    std::string summary;  // "" for none
  };
  // With -x the missing first file ends the batch, giving 0 converted, 1 failed and 1 not
  // processed; without it the batch goes on past the failure. A single file or quiet mode gives no
  // summary.
  const Case cases[] = {
      {{"--to", "py:percent", "a.ipynb", "b.ipynb"}, "[nbweaver] 2 notebooks converted\n"},
      {{"--to", "py:percent", "a.ipynb", "missing.ipynb", "b.ipynb"}, "[nbweaver] 2 notebooks converted, 1 failed\n"},
      {{"-x", "--to", "py:percent", "missing.ipynb", "a.ipynb"},
       "[nbweaver] 0 notebooks converted, 1 failed, 1 not processed\n"},
      {{"--test", "--to", "py:percent", "a.ipynb", "b.ipynb"}, "[nbweaver] 2 notebooks tested\n"},
      {{"--to", "py:percent", "a.ipynb"}, ""},
      {{"-q", "--to", "py:percent", "a.ipynb", "missing.ipynb"}, ""},
  };
  for (const Case& c : cases) {
    CommandResult r = nbweaver(c.args);
    std::string context = c.args.back() + " " + c.summary;
    if (c.summary.empty()) {
      // Both singular and plural are ruled out, so a line such as "1 notebook converted" would
      // fail too.
      EXPECT_THAT(r.err, Not(HasSubstr("notebook converted"))) << context;
      EXPECT_THAT(r.err, Not(HasSubstr("notebooks converted"))) << context;
      continue;
    }
    size_t at = r.err.find(c.summary);
    // This must stop the test: with npos the sum below would wrap around to a small offset and
    // examine the wrong text.
    ASSERT_NE(at, std::string::npos) << context << r.err;
    // The summary closes the progress messages and comes before the final error, if any.
    std::string after = r.err.substr(at + c.summary.size());
    // The summary includes its line feed, so the remainder starts on a new line: empty after a
    // clean batch, the error after a failed one.
    EXPECT_TRUE(after.empty() || after.starts_with("Error: ")) << context << r.err;
  }
}

}  // namespace
}  // namespace nbw::e2e
