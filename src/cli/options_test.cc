/*
 * Runs parse_command_line on argument lists built in memory and checks the three things it yields:
 * the filled Cli or its absence, the exit status, and the text sent to each stream. The parse
 * helper supplies the program name and captures both streams, so a test lists just the user's
 * arguments. Together the tests cover field mapping, repeated and interleaved options, help and
 * version output, and the two ways to fail: in CLI11 itself or in the later check of format
 * options.
 */
#include "cli/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace nbw {
namespace {

// One run's result together with everything it printed, so a test can assert that a stream stayed
// empty.
struct Parse {
  ParsedCommandLine parsed;
  std::string out;
  std::string err;
};

// Takes the list by value because it puts the program name in front, which the parser skips as
// argv[0]. The insertion has to come before the loop: argv holds pointers into these strings, and
// a later insertion could move them and leave the pointers dangling.
Parse parse(std::vector<std::string> args) {
  args.insert(args.begin(), "nbweaver");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  ParsedCommandLine parsed = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  return Parse{std::move(parsed), out.str(), err.str()};
}

TEST(Options, EveryOptionLandsInItsField) {
  Parse p = parse({"a.ipynb",
                   "--from",
                   "py:percent",
                   "--to",
                   "md",
                   "-o",
                   "out.md",
                   "--set-formats",
                   "ipynb,py",
                   "-s",
                   "-p",
                   "--test",
                   "--test-strict",
                   "-d",
                   "--execute",
                   "-k",
                   "python3",
                   "--pipe",
                   "cat",
                   "--check",
                   "true",
                   "--update",
                   "--update-metadata",
                   "{}",
                   "--use-source-timestamp",
                   "--pipe-fmt",
                   "py",
                   "--diff-format",
                   "md",
                   "--run-path",
                   "/tmp",
                   "--pre-commit-mode",
                   "--check-source-is-newer",
                   "-q",
                   "--show-changes",
                   "-w",
                   "-x",
                   "b.ipynb"});
  // Stops the test before the optional is dereferenced below; on failure the parser's own message
  // is shown.
  ASSERT_TRUE(p.parsed.cli) << p.err;
  const Cli& c = *p.parsed.cli;
  // One path stands before all the options and the other after them, so this also shows that the
  // last flag, -x, does not swallow "b.ipynb" as a value.
  EXPECT_THAT(c.notebooks, testing::ElementsAre("a.ipynb", "b.ipynb"));
  // Comparing an optional with a text is true only if it holds a value, so an option that never
  // arrived fails here as well.
  EXPECT_EQ(c.from_fmt, "py:percent");
  EXPECT_EQ(c.to_fmt, "md");
  EXPECT_EQ(c.output, "out.md");
  EXPECT_EQ(c.set_formats, "ipynb,py");
  EXPECT_EQ(c.set_kernel, "python3");
  EXPECT_EQ(c.pipe, "cat");
  EXPECT_EQ(c.check, "true");
  EXPECT_EQ(c.update_metadata, "{}");
  EXPECT_EQ(c.pipe_fmt, "py");
  EXPECT_EQ(c.diff_format, "md");
  EXPECT_EQ(c.run_path, "/tmp");
  for (bool flag : {c.sync, c.paired_paths, c.test, c.test_strict, c.diff, c.execute, c.update, c.use_source_timestamp,
                    c.pre_commit_mode, c.check_source_is_newer, c.quiet, c.show_changes, c.warn_only, c.stop}) {
    EXPECT_TRUE(flag);
  }
}

TEST(Options, NothingGivenMeansAbsentAndFalse) {
  Parse p = parse({});
  // An empty command line is valid: options come back, and the notebook list is simply empty.
  ASSERT_TRUE(p.parsed.cli);
  const Cli& c = *p.parsed.cli;
  EXPECT_TRUE(c.notebooks.empty());
  // Each optional counts as true once it holds a value, even an empty text, so this asserts
  // absence and not emptiness.
  EXPECT_FALSE(c.to_fmt || c.from_fmt || c.output || c.set_kernel || c.pipe || c.check);
  EXPECT_FALSE(c.quiet || c.stop || c.warn_only || c.sync);
}

TEST(Options, OptAliasAndFormatOptionsKeepCommandLineOrder) {
  // Alternates the two spellings, since values gathered per option would come out grouped as 1, 3,
  // 5 and 2, 4. The last two arguments use the attached form, where only the first "=" ends the
  // option name: "--opt=suffix=5" delivers "suffix=5".
  Parse p = parse({"--opt", "suffix=1", "--format-options", "prefix=2", "--opt", "suffix=3",
                   "--format-options=cell_markers=4", "--opt=suffix=5"});
  ASSERT_TRUE(p.parsed.cli) << p.err;
  EXPECT_THAT(p.parsed.cli->format_options,
              testing::ElementsAre("suffix=1", "prefix=2", "suffix=3", "cell_markers=4", "suffix=5"));
  // The last value of a key is the one that counts.
  EXPECT_EQ(p.parsed.cli->format_option_values.at("suffix"), "5");
}

TEST(Options, FormatOptionMistakesAreUsageErrors) {
  // CLI11 accepts this text as a value; the refusal comes from parse_format_options afterwards,
  // which is why the message starts with "Error: " and the key's name.
  Parse p = parse({"--opt", "coment_magics=false"});
  EXPECT_FALSE(p.parsed.cli);
  EXPECT_EQ(p.parsed.exit_status, 2);
  EXPECT_THAT(p.err, testing::StartsWith("Error: Unknown format option 'coment_magics'"));
}

TEST(Options, ValuesAreNotValidated) {
  // A lone hyphen means standard output; values that look odd are left for later stages.
  Parse p = parse({"-o", "-", "--to", "no-such-format", "--update-metadata", "{bad", "--opt", "no equals sign"});
  // The parse succeeds although "no equals sign" is no pair: such an entry is skipped, not
  // refused, and the other texts are stored just as typed.
  ASSERT_TRUE(p.parsed.cli) << p.err;
  EXPECT_EQ(p.parsed.cli->output, "-");
  EXPECT_EQ(p.parsed.cli->to_fmt, "no-such-format");
  EXPECT_EQ(p.parsed.cli->update_metadata, "{bad");
}

TEST(Options, RepeatedOptionsKeepTheLastValue) {
  // Giving -q twice must neither fail nor switch the flag back off.
  Parse p = parse({"--to", "md", "--to", "py", "-q", "-q"});
  ASSERT_TRUE(p.parsed.cli) << p.err;
  EXPECT_EQ(p.parsed.cli->to_fmt, "py");
  EXPECT_TRUE(p.parsed.cli->quiet);
}

TEST(Options, HelpListsTheOptionsInOrderAndHidesOpt) {
  for (const char* flag : {"-h", "--help"}) {
    Parse p = parse({flag});
    EXPECT_FALSE(p.parsed.cli);
    EXPECT_EQ(p.parsed.exit_status, 0);
    EXPECT_EQ(p.err, "");
    EXPECT_THAT(p.out, testing::HasSubstr("Convert Jupyter notebooks to/from text formats"));
    // Looks for the bare text, so any option or help sentence containing "--opt" would fail this,
    // including a new option whose name merely begins that way.
    EXPECT_THAT(p.out, testing::Not(testing::HasSubstr("--opt")));
    size_t last = 0;
    for (const char* option : {"NOTEBOOKS",
                               "--from FORMAT",
                               "--to FORMAT",
                               "--output FILE",
                               "--set-formats FMT",
                               "--format-options KEY=VALUE",
                               "--sync",
                               "--paired-paths",
                               "--test",
                               "--test-strict",
                               "--diff",
                               "--execute",
                               "--set-kernel KERNEL",
                               "--pipe CMD",
                               "--check CMD",
                               "--update",
                               "--update-metadata JSON",
                               "--use-source-timestamp",
                               "--pipe-fmt FMT",
                               "--diff-format FMT",
                               "--run-path PATH",
                               "--pre-commit-mode",
                               "--check-source-is-newer",
                               "--quiet",
                               "--show-changes",
                               "--warn-only",
                               "--stop"}) {
      // Searches from where the previous option was found, so one listed too early is missed
      // unless its text occurs again further down. An option has to stay after its predecessor
      // here when the help order changes.
      size_t at = p.out.find(option, last);
      ASSERT_NE(at, std::string::npos) << option << " missing or out of order in:\n" << p.out;
      last = at;
    }
    // The epilog, after the options: where a format option's value comes from, and what
    // --pre-commit-mode does.
    EXPECT_THAT(p.out.substr(last), testing::HasSubstr("from the command line (--format-options), else from the\n"
                                                       "notebook's own nbweaver metadata, else from the configuration "
                                                       "file, else the format's default"));
    // `last` now points at "--stop", the final option, so only text from there on is searched.
    EXPECT_THAT(p.out.substr(last),
                testing::HasSubstr("--pre-commit-mode: a run that changed the content of any file"));
  }
}

TEST(Options, VersionPrintsNameAndVersion) {
  for (const char* flag : {"-V", "--version"}) {
    Parse p = parse({flag});
    EXPECT_FALSE(p.parsed.cli);
    EXPECT_EQ(p.parsed.exit_status, 0);
    // An exact match, including the single line feed that CLI11 puts after the version text.
    EXPECT_EQ(p.out, "nbweaver 0.1.0\n");
  }
}

TEST(Options, ParseErrorsExitTwoAndPrintNothingOnStdout) {
  // Covers an unknown long option, an unknown short one, a value missing after a positional path,
  // a value missing on its own, and a flag given text that is not a boolean.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--no-such-option"}, {"-z"}, {"a.ipynb", "--to"}, {"--output"}, {"--quiet=maybe"}}) {
    // parse works on its own copy, so args[0] is still the user's first argument in the messages
    // below.
    Parse p = parse(args);
    EXPECT_FALSE(p.parsed.cli) << args[0];
    // CLI11 has different codes for these mistakes; the caller must see 2 for each of them.
    EXPECT_EQ(p.parsed.exit_status, 2) << args[0];
    EXPECT_EQ(p.out, "") << args[0];
    EXPECT_NE(p.err, "") << args[0];
  }
}

}  // namespace
}  // namespace nbw
