#include "util/process.h"

#include <gtest/gtest.h>

#include <string>

namespace nbw {
namespace {

ProcessOutput run_ok(std::string_view command, std::string_view input = "") {
  auto r = run_shell(command, input);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().detail);
  return r.ok() ? std::move(r).value() : ProcessOutput{};
}

TEST(RunShell, CatEchoesInputAndSucceeds) {
  ProcessOutput r = run_ok("cat", "line one\nline two\n");
  EXPECT_EQ(r.output, "line one\nline two\n");
  EXPECT_EQ(r.error_output, "");
  EXPECT_TRUE(r.status.success());
  EXPECT_EQ(r.status.describe(), "exit status: 0");
}

TEST(RunShell, KeepsStandardErrorApartAndBinarySafe) {
  std::string input("a\0b\xff", 4);
  ProcessOutput r = run_ok("cat; printf 'oops' >&2", input);
  EXPECT_EQ(r.output, input);
  EXPECT_EQ(r.error_output, "oops");
}

TEST(RunShell, ReportsExitCodes) {
  struct Case {
    const char* command;
    int code;
    const char* description;
  };
  for (const Case& c : {Case{"false", 1, "exit status: 1"}, Case{"sh -c 'exit 3'", 3, "exit status: 3"},
                        Case{"exit 255", 255, "exit status: 255"}}) {
    ProcessOutput r = run_ok(c.command, "ignored input");
    EXPECT_TRUE(r.status.exited) << c.command;
    EXPECT_EQ(r.status.code, c.code) << c.command;
    EXPECT_FALSE(r.status.success()) << c.command;
    EXPECT_EQ(r.status.describe(), c.description) << c.command;
  }
}

TEST(RunShell, DescribesDeathBySignal) {
  ProcessOutput r = run_ok("kill -9 $$");
  EXPECT_FALSE(r.status.exited);
  EXPECT_EQ(r.status.signal, 9);
  EXPECT_FALSE(r.status.success());
  EXPECT_EQ(r.status.describe(), "signal: 9 (SIGKILL)");

  ProcessOutput term = run_ok("kill -TERM $$");
  EXPECT_EQ(term.status.describe(), "signal: 15 (SIGTERM)");
}

// A child that writes much more than a pipe holds before it reads any input deadlocks a tool that
// writes all input first; here both directions move at once.
TEST(RunShell, NoDeadlockWhenChildWritesBeforeReading) {
  std::string input(4 * 1024 * 1024, 'i');
  ProcessOutput r = run_ok("head -c 10000000 /dev/zero; wc -c", input);
  ASSERT_EQ(r.output.size(), 10000000u + std::to_string(input.size()).size() + 1);
  EXPECT_EQ(r.output.substr(10000000), std::to_string(input.size()) + "\n");
  EXPECT_TRUE(r.status.success());
}

TEST(RunShell, EchoesOneHundredMegabytes) {
  std::string input(100 * 1024 * 1024, 'x');
  for (size_t i = 0; i < input.size(); i += 4096) input[i] = '\n';
  ProcessOutput r = run_ok("cat; cat >&2 </dev/null", input);
  EXPECT_TRUE(r.output == input);
  EXPECT_TRUE(r.status.success());
}

TEST(RunShell, ChildClosingItsInputEarlyGivesItsStatus) {
  std::string input(8 * 1024 * 1024, 'z');
  ProcessOutput quits = run_ok("exit 4", input);
  EXPECT_EQ(quits.status.describe(), "exit status: 4");

  ProcessOutput partial = run_ok("head -c 5", input);
  EXPECT_EQ(partial.output, "zzzzz");
  EXPECT_TRUE(partial.status.success());
}

// The child must not inherit an ignored SIGPIPE: `yes | head` relies on `yes` being killed by it.
TEST(RunShell, ChildSeesDefaultSigpipe) {
  ProcessOutput r = run_ok("yes | head -n 2");
  EXPECT_EQ(r.output, "y\ny\n");
  EXPECT_TRUE(r.status.success());
}

// A background descendant holding the pipes open must not keep the tool waiting after the
// child itself has ended.
TEST(RunShell, DoesNotWaitForBackgroundDescendants) {
  ProcessOutput r = run_ok("sleep 5 & echo done", "");
  EXPECT_EQ(r.output, "done\n");
  EXPECT_TRUE(r.status.success());
}

TEST(RunShell, MissingProgramIsAnExitStatusOfTheShell) {
  ProcessOutput r = run_ok("nbweaver-no-such-program-xyz", "");
  EXPECT_EQ(r.status.describe(), "exit status: 127");
  EXPECT_NE(r.error_output, "");
}

TEST(RunShell, CommandWithNulByteIsASpawnFailure) {
  auto r = run_shell(std::string_view("echo a\0b", 8), "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ProcessError::Kind::Spawn);
}

TEST(ShellQuote, QuotesEveryApostrophe) {
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("abc"), "'abc'");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote("''"), "''\\'''\\'''");
}

// Whatever the text holds, the shell sees exactly one word equal to it and executes nothing.
TEST(ShellQuote, ShellReceivesTextVerbatim) {
  const char* texts[] = {
      "$(echo injected)",
      "`echo injected`",
      "a'b\"c'; echo injected; '",
      "x; touch /tmp/nbw-should-not-exist-$$ #",
      "line1\nline2\n\ttab $HOME \\ \\' '\\''",
      "*",
      "",
  };
  for (const char* text : texts) {
    ProcessOutput r = run_ok("set -- " + shell_quote(text) + "; printf '%s|%s' \"$#\" \"$1\"");
    EXPECT_EQ(r.output, "1|" + std::string(text)) << text;
  }
}

}  // namespace
}  // namespace nbw
