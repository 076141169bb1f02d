// --pipe and --check with real programs as the child: cat, false, a signal, Debian's black and
// flake8; the notebook text reaches the command as a file and on standard input, never as shell
// code, large exchanges cannot block, a pipe never empties a notebook, and no child outlives the tool.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e_support.h"
#include "model/notebook.h"

namespace nbw::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using PipeAndCheck = E2eTest;

// True while `pid` names a process that has not ended (a zombie waiting for its parent has ended).
bool running(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// Signals are delivered asynchronously: a killed process may take a moment to go.
bool ends_soon(long pid) {
  for (int i = 0; i < 500 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !running(pid);
}

// The folder of the path a command wrote into `file` (it printed "{}" there).
std::string folder_of_written_path(const std::string& text) {
  std::string path = text.substr(0, text.find('\n'));
  return path.substr(0, path.rfind('/'));
}

// A notebook whose code black reformats and flake8 finds fault with, paired with a percent script.
constexpr std::string_view kUntidyNotebook = R"json({
 "cells": [
  {"cell_type": "markdown", "id": "m1", "metadata": {}, "source": ["# Title"]},
  {"cell_type": "code", "execution_count": 1, "id": "c1", "metadata": {},
   "outputs": [{"name": "stdout", "output_type": "stream", "text": ["[1, 2]\n"]}],
   "source": ["import os\n", "x=[1,2]\n", "print( x )"]}
 ],
 "metadata": {"kernelspec": {"display_name": "Python 3", "language": "python", "name": "python3"},
              "nbweaver": {"formats": "ipynb,py:percent"}},
 "nbformat": 4, "nbformat_minor": 5
})json";

TEST_F(PipeAndCheck, CatLeavesAScriptUnchanged) {
  write("a.ipynb", small_notebook());
  ASSERT_EQ(nbweaver({"-q", "--to", "py:percent", "a.ipynb"}).exit_status, 0);
  std::string before = read("a.py");
  CommandResult r = nbweaver({"--pipe", "cat", "a.py"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] Wrote a.py\n"));
  EXPECT_EQ(read("a.py"), before);
}

// The text written back follows the configuration's format options, as every other write does:
// a magic the configuration leaves uncommented stays so.
TEST_F(PipeAndCheck, WriteBackFollowsTheConfiguration) {
  write("nbweaver.toml", "comment_magics = false\n");
  const std::string script = "# %%\n%time x = 1\n";
  write("a.py", script);
  CommandResult r = nbweaver({"--from", "py:percent", "--pipe", "cat", "a.py"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read("a.py"), script);
}

// A failing command shows what it found: its standard output, then its standard error (each ending
// its line), then the error; nothing reaches standard output and nothing is written.
TEST_F(PipeAndCheck, UnsuccessfulCommandsShowTheirOutputAndStatus) {
  write("a.ipynb", small_notebook());
  struct Case {
    std::string command;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"false", "Error: Command 'false' exited with status 1\n"},
      {"sh -c 'exit 3'", "Error: Command 'sh -c 'exit 3'' exited with status 3\n"},
      {"echo found >&2; echo finding; exit 4",
       "finding\nfound\nError: Command 'echo found >&2; echo finding; exit 4' exited with status 4\n"},
      {"printf out; printf err >&2; exit 1",
       "out\nerr\nError: Command 'printf out; printf err >&2; exit 1' exited with status 1\n"},
      {"kill -9 $$", "Error: Command 'kill -9 $$' was killed by signal 9\n"},
      {"printf '\\377' >&2; exit 1", "\xFF\nError: Command 'printf '\\377' >&2; exit 1' exited with status 1\n"},
      {"test -s {} && test -s \"{}\" && exit 2",
       "Error: Command 'test -s {} && test -s \"{}\" && exit 2' exited with status 2\n"},
  };
  // The notebook went to the command as ipynb JSON, which is rarely what a tool wants.
  const std::string hint =
      "Hint: the command received the notebook as ipynb JSON; --pipe-fmt py:percent is probably wanted\n";
  for (const Case& c : cases) {
    for (const char* action : {"--check", "--pipe"}) {
      std::string before = read("a.ipynb");
      CommandResult r = nbweaver({"-q", action, c.command, "a.ipynb"});
      EXPECT_EQ(r.signal, 0) << c.command;
      EXPECT_EQ(r.exit_status, 1) << action << " " << c.command;
      EXPECT_EQ(r.out, "") << action << " " << c.command;
      EXPECT_EQ(r.err, c.err + hint) << action << " " << c.command;
      EXPECT_EQ(read("a.ipynb"), before) << "a failed command must not write";
      EXPECT_EQ(list(), std::vector<std::string>{"a.ipynb"});
    }
  }
}

// A passing command's standard output is data (--pipe) or nothing (--check); its standard error is
// passed on as it is.
TEST_F(PipeAndCheck, PassingCommandsPassOnTheirStandardError) {
  write("a.ipynb", small_notebook());
  CommandResult r = nbweaver({"--check", "echo ignored; echo 'note: fine' >&2", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "[nbweaver] Reading a.ipynb\nnote: fine\n[nbweaver] Check passed for a.ipynb\n");
  r = nbweaver({"-q", "--pipe", "cat; echo 'note: fine' >&2", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "note: fine\n");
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

// "{}" is the path of a file holding the text, the same text the command reads on standard input.
// However the command quotes it, nothing of the notebook or of its file name is ever run, and the
// private folder of that file is gone afterwards.
TEST_F(PipeAndCheck, NotebookTextIsNeverRunAsShellCode) {
  const std::string script =
      "# %%\nx = \"$(touch PWNED)\"\n\n# %%\ny = `touch PWNED2`\n\n# %%\nz = 'it'\"'\"'s'; touch PWNED3\n\n"
      "# %%\nw = '\\'' ; touch PWNED4 ; echo \"{}\" '\n";
  write("a.py", script);
  CommandResult r = nbweaver({"-q", "--pipe-fmt", "py:percent", "--check", "cat > stdin.py", "a.py"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string text = read("stdin.py");
  EXPECT_THAT(text, HasSubstr("$(touch PWNED)"));
  EXPECT_THAT(text, HasSubstr("`touch PWNED2`"));
  EXPECT_THAT(text, HasSubstr("; touch PWNED4 ;"));

  struct Case {
    std::string command, copy;
  };
  const std::vector<Case> cases = {
      {"cp {} bare.py", "bare.py"},
      {"cp \"{}\" double.py", "double.py"},
      {"cp '{}' single.py", "single.py"},
      {"cat \"{}\" {} '{}' > three.py", "three.py"},
      {"test -n \"$(cat {})\" && eval echo {} && cat < \"{}\" > eval.py", "eval.py"},
  };
  for (const Case& c : cases) {
    r = nbweaver({"-q", "--pipe-fmt", "py:percent", "--check", "echo {} > where.txt; " + c.command, "a.py"});
    ASSERT_EQ(r.exit_status, 0) << c.command << ": " << r.err;
    EXPECT_EQ(read(c.copy), c.copy == "three.py" ? text + text + text : text) << c.command;
    std::string where = read("where.txt");
    EXPECT_THAT(where, EndsWith("/a.py\n")) << "named after the notebook, with the pipe format's extension";
    EXPECT_FALSE(std::filesystem::exists(folder_of_written_path(where))) << "temporary folder left behind: " << where;
  }

  // A notebook name made of shell syntax gives a harmless file name.
  const std::string odd = "$(touch PWNED5) `touch PWNED6`'\"x.py";
  write(odd, script);
  r = nbweaver({"-q", "--check", "basename {} > name.txt; cp \"{}\" odd.py", odd});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read("name.txt"), "__touch_PWNED5___touch_PWNED6___x.py\n");
  EXPECT_EQ(read("odd.py"), read(odd));

  // Standing alone, "{}" pipes the file back: an unchanged file and the same text printed.
  r = nbweaver({"-q", "--pipe", "cat \"{}\"", "a.py"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read("a.py"), script);
  for (const char* name : {"PWNED", "PWNED2", "PWNED3", "PWNED4", "PWNED5", "PWNED6"}) {
    EXPECT_FALSE(exists(name)) << name;
  }
}

// Tools that edit the file in place: the edited file is the result; a tool that changes nothing and
// prints nothing leaves the notebook as it was.
TEST_F(PipeAndCheck, InPlaceEditsAreTheResult) {
  struct Case {
    std::string command, source;
  };
  const std::vector<Case> cases = {
      {"sed -i 's/1 + 2/3/' {}", "print(3)"},
      {"sed -i 's/1 + 2/3/' {}; echo ignored", "print(3)"},
      {"true {}", "print(1 + 2)"},
      {"sed 's/1 + 2/4/' {}", "print(4)"},
      {"rm {}; sed 's/1 + 2/5/'", "print(5)"},
  };
  for (const Case& c : cases) {
    write("a.ipynb", small_notebook());
    CommandResult r = nbweaver({"-q", "--pipe-fmt", "py:percent", "--pipe", c.command, "a.ipynb"});
    ASSERT_EQ(r.exit_status, 0) << c.command << ": " << r.err;
    Notebook nb = parse_notebook(read("a.ipynb"));
    ASSERT_EQ(nb.cells.size(), 2u) << c.command;
    EXPECT_EQ(nb.cells[1].source, c.source) << c.command;
    EXPECT_EQ(nb.cells[1].outputs, parse_notebook(small_notebook()).cells[1].outputs) << c.command;
  }
}

// A notebook far over the size one command-line argument may have goes through "{}".
TEST_F(PipeAndCheck, MegabyteNotebookThroughAFile) {
  std::string script;
  for (int i = 0; script.size() < 1'100'000; ++i) {
    script += "# %%\nx" + std::to_string(i) + " = '" + std::string(500, 'a') + "'\n\n";
  }
  write("big.py", script);
  ASSERT_EQ(nbweaver({"-q", "--to", "ipynb", "big.py"}).exit_status, 0);
  size_t cells = parse_notebook(read("big.ipynb")).cells.size();
  CommandResult r =
      nbweaver({"-q", "--pipe-fmt", "py:percent", "--check", "test $(wc -c < {}) -gt 1000000", "big.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  r = nbweaver({"-q", "--pipe-fmt", "py:percent", "--pipe", "sed -i 's/^x/y/' {}", "big.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Notebook nb = parse_notebook(read("big.ipynb"));
  ASSERT_EQ(nb.cells.size(), cells);
  for (const Cell& cell : nb.cells) ASSERT_TRUE(cell.source.starts_with("y")) << cell.source.substr(0, 20);
}

// A result without cells, or one that is no text of the pipe format, is refused and writes nothing.
TEST_F(PipeAndCheck, APipeCannotEmptyANotebook) {
  struct Case {
    std::vector<std::string> format;
    std::string command, error;
  };
  const std::string no_cells = "is empty (the notebook has 2 cells); nothing was written\n";
  const std::vector<Case> cases = {
      {{"--pipe-fmt", "py:percent"}, "true", no_cells},
      {{"--pipe-fmt", "py:percent"}, "cat > /dev/null; printf '\\n\\n'", no_cells},
      {{"--pipe-fmt", "py:percent"}, "printf '# %%%%\\n\\n# %%%%\\n'", no_cells},
      {{"--pipe-fmt", "py:percent"}, "sed -i d {}", no_cells},
      {{"--pipe-fmt", "md"}, "true", no_cells},
      {{}, "true", "cannot be read as ipynb: "},
      {{}, "echo not json", "cannot be read as ipynb: "},
  };
  for (const Case& c : cases) {
    write("a.ipynb", small_notebook());
    const std::string before = read("a.ipynb");
    std::vector<std::string> args = {"-q", "--pipe", c.command, "a.ipynb"};
    args.insert(args.begin(), c.format.begin(), c.format.end());
    CommandResult r = nbweaver(args);
    EXPECT_EQ(r.exit_status, 1) << c.command;
    EXPECT_THAT(r.err, StartsWith("Error: The result of command '" + c.command + "' ")) << c.command;
    EXPECT_THAT(r.err, HasSubstr(c.error)) << c.command;
    EXPECT_EQ(std::hash<std::string>{}(read("a.ipynb")), std::hash<std::string>{}(before)) << c.command;
    EXPECT_EQ(list(), std::vector<std::string>{"a.ipynb"}) << c.command;
  }
}

// A file grown past what is read back into memory is refused; a check never reads it back.
TEST_F(PipeAndCheck, RunawayFileIsRefused) {
  write("a.ipynb", small_notebook());
  const std::string before = read("a.ipynb");
  CommandResult r = nbweaver({"-q", "--pipe-fmt", "py:percent", "--pipe", "truncate -s 2G {}", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: Command 'truncate -s 2G {}' wrote more than 1 GiB to its file\n");
  EXPECT_EQ(read("a.ipynb"), before);
  r = nbweaver({"-q", "--pipe-fmt", "py:percent", "--check", "truncate -s 2G {}", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

TEST_F(PipeAndCheck, PipeOnStandardInputPrintsIpynb) {
  CommandResult r = nbweaver({"-q", "--from", "py:percent", "--pipe", "cat"}, "# %%\nx = 1\n");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Notebook nb = parse_notebook(r.out);
  ASSERT_EQ(nb.cells.size(), 1u);
  EXPECT_EQ(nb.cells[0].source, "x = 1");
  EXPECT_FALSE(r.out.ends_with("\n"));
}

TEST_F(PipeAndCheck, ChildrenThatWriteBeforeReadingOrStopReadingDoNotBlock) {
  write("nb.ipynb", read_file_or_fail(corpus_file("pytudes__Euler.ipynb")));
  // 100 MB back before reading the input, which itself is larger than a pipe holds.
  CommandResult r = nbweaver(
      {"-q", "--pipe-fmt", "py:percent", "--check", "head -c 100000000 /dev/zero; cat > input.txt", "nb.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_GT(read("input.txt").size(), size_t{65536});
  // A child that never reads its input gives its own status.
  r = nbweaver({"-q", "--check", "exit 0", "nb.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.signal, 0);
  r = nbweaver({"-q", "--check", "exec 0<&-; exit 5", "nb.ipynb"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_THAT(r.err, StartsWith("Error: Command 'exec 0<&-; exit 5' exited with status 5\nHint: "));
}

// A real formatter rewrites the code, in place through "{}" as on standard input; every output of
// the notebook survives, and a second run finds nothing to change.
TEST_F(PipeAndCheck, BlackOverACorpusNotebookKeepsTheOutputs) {
  const std::string original = read_file_or_fail(corpus_file("nbconvert__Widget_List.ipynb"));
  write("stdin.ipynb", original);
  write("file.ipynb", original);
  Notebook before = parse_notebook(original);
  CommandResult r = nbweaver({"--pipe-fmt", "py:percent", "--pipe", "black -q -", "stdin.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] Wrote stdin.ipynb\n"));
  r = nbweaver({"-q", "--pipe-fmt", "py:percent", "--pipe", "black -q {}", "file.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read("file.ipynb"), read("stdin.ipynb")) << "black on a file and on standard input disagree";

  Notebook after = parse_notebook(read("file.ipynb"));
  ASSERT_EQ(after.cells.size(), before.cells.size());
  size_t reformatted = 0;
  for (size_t i = 0; i < before.cells.size(); ++i) {
    EXPECT_EQ(after.cells[i].cell_type, before.cells[i].cell_type) << "cell " << i;
    EXPECT_EQ(after.cells[i].outputs, before.cells[i].outputs) << "cell " << i << " lost its outputs";
    EXPECT_EQ(after.cells[i].execution_count, before.cells[i].execution_count) << "cell " << i;
    if (after.cells[i].source != before.cells[i].source) ++reformatted;
  }
  EXPECT_GT(reformatted, 0u) << "black changed nothing: the test shows nothing";
  EXPECT_EQ(nbformat_validation_errors({path("file.ipynb")}), "");

  // Formatting is now settled: black's check agrees, and formatting again changes no byte.
  const std::string formatted = read("file.ipynb");
  for (const char* check : {"black -q --check -", "black -q --check {}"}) {
    r = nbweaver({"-q", "--pipe-fmt", "py:percent", "--check", check, "file.ipynb"});
    EXPECT_EQ(r.exit_status, 0) << check << ": " << r.err;
  }
  r = nbweaver({"-q", "--pipe-fmt", "py:percent", "--pipe", "black -q {}", "file.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read("file.ipynb"), formatted);
}

// flake8 names the file after the notebook and the check fails with its findings shown.
TEST_F(PipeAndCheck, Flake8FindingsAreShown) {
  write("a.ipynb", kUntidyNotebook);
  CommandResult r = nbweaver({"-q", "--pipe-fmt", "py:percent", "--check", "flake8 {}", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("/a.py:"));
  EXPECT_THAT(r.err, HasSubstr(" F401 'os' imported but unused\n"));
  EXPECT_THAT(r.err, HasSubstr(" E225 missing whitespace around operator\n"));
  EXPECT_THAT(r.err, EndsWith("\nError: Command 'flake8 {}' exited with status 1\n"));

  // Once the code is clean the check passes quietly.
  write("clean.ipynb", small_notebook());
  r = nbweaver({"-q", "--pipe-fmt", "py:percent", "--check", "flake8 {}", "clean.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// A pipe on one file of a pair writes every paired file, as --sync would: the script twin carries
// the formatted code, the notebook keeps its outputs.
TEST_F(PipeAndCheck, PipeWritesEveryPairedFile) {
  write("a.ipynb", kUntidyNotebook);
  ASSERT_EQ(nbweaver({"-q", "--sync", "a.ipynb"}).exit_status, 0);
  ASSERT_THAT(read("a.py"), HasSubstr("x=[1,2]\n"));
  const auto outputs = parse_notebook(std::string(kUntidyNotebook)).cells[1].outputs;

  CommandResult r = nbweaver({"--pipe-fmt", "py:percent", "--pipe", "black -q {}", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] Wrote a.ipynb\n"));
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] Wrote a.py\n"));
  EXPECT_THAT(read("a.py"), HasSubstr("import os\n\nx = [1, 2]\nprint(x)\n"));
  Notebook nb = parse_notebook(read("a.ipynb"));
  ASSERT_EQ(nb.cells.size(), 2u);
  EXPECT_EQ(nb.cells[1].source, "import os\n\nx = [1, 2]\nprint(x)");
  EXPECT_EQ(nb.cells[1].outputs, outputs);

  // From the script's side the notebook follows, its outputs kept.
  std::string script = read("a.py");
  script.replace(script.find("print(x)"), 8, "print( x,x )");
  write("a.py", script);
  r = nbweaver({"-q", "--pipe", "black -q {}", "a.py"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(read("a.py"), HasSubstr("print(x, x)\n"));
  nb = parse_notebook(read("a.ipynb"));
  ASSERT_EQ(nb.cells.size(), 2u);
  EXPECT_EQ(nb.cells[1].source, "import os\n\nx = [1, 2]\nprint(x, x)");
  EXPECT_EQ(nb.cells[1].outputs, outputs);
  EXPECT_EQ(list(), (std::vector<std::string>{"a.ipynb", "a.py"}));
}

// SIGTERM or SIGINT during a long check: the command, its background children and the temporary
// folder are gone, and the tool ends by that signal.
TEST_F(PipeAndCheck, InterruptedCheckLeavesNoChildBehind) {
  write("a.ipynb", small_notebook());
  struct Case {
    const char* signal;
    int status;
  };
  for (const Case& c : {Case{"TERM", 143}, Case{"INT", 130}}) {
    for (const char* file : {"where.txt", "bg.pid", "sh.pid"}) std::remove(path(file).c_str());
    CommandResult r =
        shell(std::string("env --default-signal=INT \"$NBWEAVER\" -q --check "
                          "'echo {} > where.txt; sleep 60 & echo $! > bg.pid; echo $$ > sh.pid; sleep 60' a.ipynb &\n"
                          "pid=$!; i=0\n"
                          "while [ ! -s sh.pid ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                          "kill -") +
              c.signal + " $pid; wait $pid; echo \"status $?\"");
    EXPECT_EQ(r.out, "status " + std::to_string(c.status) + "\n") << c.signal << ": " << r.err;
    for (const char* file : {"bg.pid", "sh.pid"}) {
      long pid = std::stol(read(file));
      EXPECT_TRUE(ends_soon(pid)) << c.signal << ": child " << file << " " << pid << " still runs";
    }
    std::string where = read("where.txt");
    EXPECT_FALSE(std::filesystem::exists(folder_of_written_path(where)))
        << c.signal << ": temporary folder left behind: " << where;
  }
}

}  // namespace
}  // namespace nbw::e2e
