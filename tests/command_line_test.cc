// The command line as a user meets it: exit statuses, help, version, parse errors, standard input.
#include <gmock/gmock.h>

#include "e2e_support.h"

namespace nbw::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using CommandLine = E2eTest;

TEST_F(CommandLine, HelpAndVersionPrintToStdoutAndExitZero) {
  for (const char* flag : {"-h", "--help"}) {
    CommandResult r = nbweaver({flag});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_THAT(r.out, HasSubstr("Convert Jupyter notebooks to/from text formats"));
    EXPECT_THAT(r.out, HasSubstr("--format-options KEY=VALUE"));
    EXPECT_THAT(r.out, Not(HasSubstr("--opt")));
    EXPECT_EQ(r.err, "");
  }
  for (const char* flag : {"-V", "--version"}) {
    CommandResult r = nbweaver({flag});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "nbweaver 0.1.0\n");
  }
}

TEST_F(CommandLine, ParseErrorsExitTwoWithNothingOnStdout) {
  write("a.ipynb", small_notebook());
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--frobnicate", "a.ipynb"}, {"a.ipynb", "--to"}, {"-Z"}, {"--quiet=sometimes"}}) {
    CommandResult r = nbweaver(args, small_notebook());
    EXPECT_EQ(r.exit_status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err, "") << args[0];
  }
  EXPECT_EQ(list(), std::vector<std::string>{"a.ipynb"});  // nothing was converted
}

TEST_F(CommandLine, ExitStatusesFollowTheOutcome) {
  write("a.ipynb", small_notebook());
  EXPECT_EQ(nbweaver({"a.ipynb"}).exit_status, 0);  // a file with no action: nothing to do
  EXPECT_EQ(nbweaver({"missing.ipynb"}).exit_status, 1);
  EXPECT_EQ(nbweaver({"--bogus"}).exit_status, 2);
}

TEST_F(CommandLine, StandardInputWithoutOptions) {
  struct Case {
    std::string input;
    std::string expected_err;
  };
  const Case cases[] = {
      {small_notebook(), "Error: No notebook specified. Use --help for usage information.\n"},
      {"",
       "Error: Cannot parse stdin as ipynb: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal at line 1, column 1\n"},
      {"{not json",
       "Error: Cannot parse stdin as ipynb: syntax error while parsing object key - invalid literal; "
       "last read: '{no'; expected string literal at line 1, column 3\n"},
      // Text that is not JSON is read as a text notebook, which then has nothing to do.
      {"not json", "Error: No notebook specified. Use --help for usage information.\n"},
      {"{\"cells\": [], \"metadata\": {}, \"nbformat\": 4, \"nbformat_minor\": 5, \"x\": \"caf\xe9\"}",
       "Error: Failed to read from stdin: the content is not valid UTF-8 text\n"},  // Latin-1, not UTF-8
  };
  for (const Case& c : cases) {
    CommandResult r = nbweaver({}, c.input);
    EXPECT_EQ(r.exit_status, 1) << c.input.substr(0, 20);
    EXPECT_EQ(r.err, c.expected_err) << c.input.substr(0, 20);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CommandLine, StandardInputActions) {
  // Converted to standard output, exactly as a file would be written.
  CommandResult to_stdout = nbweaver({"--to", "ipynb"}, small_notebook());
  ASSERT_EQ(to_stdout.exit_status, 0) << to_stdout.err;
  write("in.ipynb", small_notebook());
  ASSERT_EQ(nbweaver({"-q", "--to", "ipynb", "-o", "file.ipynb", "in.ipynb"}).exit_status, 0);
  EXPECT_EQ(to_stdout.out, read("file.ipynb"));
  EXPECT_EQ(to_stdout.err, "");

  // A metadata edit on standard input writes nothing and succeeds.
  CommandResult kernel = nbweaver({"--set-kernel", "python3"}, small_notebook());
  EXPECT_EQ(kernel.exit_status, 0) << kernel.err;
  EXPECT_EQ(kernel.out, "");

  CommandResult paired = nbweaver({"--paired-paths"}, small_notebook());
  EXPECT_EQ(paired.exit_status, 1);
  EXPECT_EQ(paired.err, "Error: --paired-paths requires a file path\n");
}

TEST_F(CommandLine, OptIsAHiddenAliasOfFormatOptions) {
  write("a.ipynb", small_notebook());
  // The suffix names the output file; of several values the last on the command line wins,
  // whichever spelling carried it.
  CommandResult r = nbweaver({"--to", "ipynb", "--opt", "suffix=.one", "--format-options", "suffix=.two", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(exists("a.two.ipynb"));
  r = nbweaver({"--to", "ipynb", "--format-options", "suffix=.two", "--opt", "suffix=.three", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(exists("a.three.ipynb"));
  EXPECT_FALSE(exists("a.one.ipynb"));
  // Every option but the booleans is text: "suffix=true" names the file atrue.ipynb.
  r = nbweaver({"--to", "ipynb", "--opt", "suffix=true", "--opt", "comment_magics=false", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(exists("atrue.ipynb"));
}

// The run options that write no file leave standard output exactly as a plain conversion has it.
TEST_F(CommandLine, RunOptionsLeaveStandardOutputAsItWas) {
  write("a.ipynb", small_notebook());
  CommandResult plain = nbweaver({"--to", "py:percent", "-o", "-", "a.ipynb"});
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  CommandResult with = nbweaver({"--to", "py:percent", "-o", "-", "--use-source-timestamp", "--pre-commit-mode",
                                 "--check-source-is-newer", "--show-changes", "a.ipynb"});
  ASSERT_EQ(with.exit_status, 0) << with.err;
  EXPECT_EQ(with.out, plain.out);
}

}  // namespace
}  // namespace nbw::e2e
