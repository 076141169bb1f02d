#include "util/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "util/files.h"
#include "util/interrupts.h"
#include "util/temp_folder.h"

namespace nbw {
namespace {

// True while `pid` names a process that has not ended (a zombie waiting for its parent has ended).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// Signals are delivered asynchronously: a killed process may take a moment to go.
bool ends_soon(pid_t pid) {
  for (int i = 0; i < 500 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !running(pid);
}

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

// Once the command has ended, nothing it left running in the background survives the call.
TEST(RunShell, EndsWhatIsLeftOfTheGroup) {
  ProcessOutput r = run_ok("sleep 60 & echo $!; sleep 60 </dev/null >/dev/null 2>&1 & echo $!");
  ASSERT_TRUE(r.status.success());
  size_t line_end = r.output.find('\n');
  ASSERT_NE(line_end, std::string::npos) << r.output;
  for (const std::string& pid : {r.output.substr(0, line_end), r.output.substr(line_end + 1)}) {
    EXPECT_TRUE(ends_soon(static_cast<pid_t>(std::stol(pid)))) << "background child " << pid << " survived";
  }
}

TEST(RunShell, OutputPastTheLimitStopsTheCommand) {
  struct Case {
    const char* command;
    size_t limit;
    bool within;
  };
  for (const Case& c : {Case{"head -c 1000 /dev/zero", 1000, true},
                        Case{"head -c 600 /dev/zero >&2; head -c 400 /dev/zero", 1000, true},
                        Case{"head -c 1001 /dev/zero", 1000, false},
                        Case{"head -c 600 /dev/zero >&2; head -c 401 /dev/zero", 1000, false},
                        Case{"exec cat /dev/zero", 1 << 20, false}}) {
    auto r = run_shell(c.command, "", RunLimits{c.limit});
    EXPECT_EQ(r.ok(), c.within) << c.command;
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind, ProcessError::Kind::OutputLimit) << c.command;
    }
  }
}

// A SIGTERM that arrives while the command runs ends its whole group at once; the signal itself
// reaches this process only when the outermost scope ends.
TEST(RunShell, HeldSignalEndsTheGroupAndComesAfterwards) {
  static volatile sig_atomic_t delivered = 0;
  struct sigaction mine {
  }, previous{};
  mine.sa_handler = [](int signal) { delivered = signal; };
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &mine, &previous), 0);
  auto folder = TempFolder::create(system_temp_folder(), "process-test-");
  ASSERT_TRUE(folder.ok());
  std::string pid_file = folder->path() + "/pid";
  auto started = std::chrono::steady_clock::now();
  {
    InterruptScope scope;
    auto r = run_shell("sleep 60 & echo $! > " + shell_quote(pid_file) + "; kill -TERM $PPID; sleep 60", "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ProcessError::Kind::Interrupted);
    EXPECT_EQ(r.error().signal, SIGTERM);
    EXPECT_EQ(delivered, 0) << "the signal must wait for the end of the scope";
  }
  EXPECT_EQ(delivered, SIGTERM);
  sigaction(SIGTERM, &previous, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  auto pid = read_file(pid_file);
  ASSERT_TRUE(pid.ok());
  EXPECT_TRUE(ends_soon(static_cast<pid_t>(std::stol(*pid)))) << "background child survived";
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

// A plain word means the same bare, in double quotes and in single quotes, so a command may write
// a placeholder for it in any of the three ways.
TEST(ShellQuote, LeavesPlainWordsBareAndQuotesEveryApostrophe) {
  struct Case {
    std::string_view text, quoted;
  };
  for (const Case& c :
       {Case{"abc", "abc"}, Case{"/tmp/nbweaver-x1/a.b_c-d+e,f@g%h:i.py", "/tmp/nbweaver-x1/a.b_c-d+e,f@g%h:i.py"},
        Case{"donn\u00e9es.py", "donn\u00e9es.py"}, Case{"a b", "'a b'"}, Case{"~x", "'~x'"}, Case{"$x", "'$x'"},
        Case{"a\"b", "'a\"b'"}, Case{"a`b`", "'a`b`'"}, Case{"a*", "'a*'"}}) {
    EXPECT_EQ(shell_quote(c.text), c.quoted) << c.text;
  }
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote("''"), "''\\'''\\'''");
}

TEST(ShellQuote, PlainWordMeansTheSameInAnyQuotes) {
  std::string word = shell_quote("/tmp/nbweaver-Ab1/x.py");
  ProcessOutput r = run_ok("printf '%s|%s|%s' " + word + " \"" + word + "\" '" + word + "'");
  EXPECT_EQ(r.output, "/tmp/nbweaver-Ab1/x.py|/tmp/nbweaver-Ab1/x.py|/tmp/nbweaver-Ab1/x.py");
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
      "/tmp/plain-word.py",
  };
  for (const char* text : texts) {
    ProcessOutput r = run_ok("set -- " + shell_quote(text) + "; printf '%s|%s' \"$#\" \"$1\"");
    EXPECT_EQ(r.output, "1|" + std::string(text)) << text;
  }
}

}  // namespace
}  // namespace nbw
