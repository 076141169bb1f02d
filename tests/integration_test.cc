// nbweaver among the tools around it: installation (program, man page, bash completion), the
// pre-commit hooks, the git diff driver, the out-of-step check and "-" for standard input.
#include <gmock/gmock.h>

#include <filesystem>

#include "e2e_support.h"

namespace nbw::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

const std::string SOURCE_DIR = NBWEAVER_SOURCE_DIR;
const std::string BUILD_DIR = NBWEAVER_BUILD_DIR;

class Integration : public E2eTest {
 protected:
  // The small notebook paired with a percent script (formats ipynb,py:percent), as `name`.
  void write_paired(const std::string& name) const {
    std::string nb = small_notebook();
    nb.replace(nb.find("\"kernelspec\""), 0, "\"nbweaver\": {\"formats\": \"ipynb,py:percent\"},\n  ");
    write(name, nb);
  }
};

TEST_F(Integration, InstallsTheProgramManPageAndCompletion) {
  struct Case {
    std::string name;
    std::string command;
  };
  const Case cases[] = {
      {"cmake", "cmake --install '" + BUILD_DIR + "' --prefix \"$PWD/cmake\" >/dev/null"},
      {"make", "make -s -C '" + SOURCE_DIR + "' install BUILD='" + BUILD_DIR + "' PREFIX=\"$PWD/make\" >/dev/null"},
  };
  for (const Case& c : cases) {
    CommandResult r = shell(c.command);
    ASSERT_EQ(r.exit_status, 0) << c.name << ": " << r.err;
    const std::string prefix = path(c.name);
    r = run_command({prefix + "/bin/nbweaver", "--version"}, {}, dir());
    EXPECT_EQ(r.exit_status, 0) << c.name;
    EXPECT_THAT(r.out, StartsWith("nbweaver ")) << c.name;

    std::string man = read_file_or_fail(prefix + "/share/man/man1/nbweaver.1");
    for (const char* part : {".TH NBWEAVER \"1\"", ".SH FORMATS", ".SH PAIRING", "py:percent", "\\-\\-check\\-only",
                             "\\-\\-set\\-formats"}) {
      EXPECT_THAT(man, HasSubstr(part)) << c.name;
    }
    std::string completion = read_file_or_fail(prefix + "/share/bash-completion/completions/nbweaver");
    EXPECT_THAT(completion, HasSubstr("complete -o filenames -o bashdefault -F _nbweaver nbweaver")) << c.name;
  }
  // The man page reads as a page: groff renders it without complaint.
  CommandResult r = shell("man -l cmake/share/man/man1/nbweaver.1 2>&1 >/dev/null | head -5");
  EXPECT_EQ(r.out, "");
}

TEST_F(Integration, BashCompletesOptionsAndFormats) {
  const std::string script = SOURCE_DIR + "/completion/nbweaver.bash";
  // COMP_LINE up to the cursor; COMP_WORDS as bash splits it (":" is a word break by default).
  auto complete = [&](const std::string& line) {
    std::string words = line;
    for (size_t at = words.find(':'); at != std::string::npos; at = words.find(':', at + 3))
      words.replace(at, 1, " : ");
    CommandResult r =
        run_command({"/bin/bash", "-c",
                     "source \"$0\"; COMP_LINE=\"$1\"; COMP_POINT=${#COMP_LINE}; COMP_WORDS=($2); "
                     "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _nbweaver; printf '%s\\n' \"${COMPREPLY[@]}\"",
                     script, line, words},
                    {}, dir());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return r.out;
  };
  struct Case {
    std::string line;
    std::string completions;
  };
  const Case cases[] = {
      {"nbweaver --sy", "--sync\n"},
      {"nbweaver --check-", "--check-only\n--check-source-is-newer\n"},
      {"nbweaver --to py:pe", "percent\n"},
      {"nbweaver --to R:s", "spin\n"},
      {"nbweaver --pipe-fmt Rm", "Rmd\n"},
      {"nbweaver --set-formats ipynb,jl:l", "light\n"},
      {"nbweaver --set-formats ipynb,ma",
       "ipynb,markdown\nipynb,mac:percent\nipynb,mac:light\nipynb,mac:hydrogen\n"
       "ipynb,mac:nomarker\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(complete(c.line), c.completions) << c.line;

  // Every option of --help is offered.
  std::string help = nbweaver({"--help"}).out;
  std::string offered = complete("nbweaver -");
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    size_t end = help.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at);
    std::string option = help.substr(at, end - at);
    if (option.size() > 2) {
      EXPECT_THAT(offered, HasSubstr(option + "\n")) << option;
    }
  }
}

TEST_F(Integration, SyncCheckOnlyListsPairedFilesOutOfStepAndWritesNothing) {
  write_paired("a.ipynb");
  auto check = [&](const std::string& file) { return nbweaver({"-q", "--sync", "--check-only", file}); };

  CommandResult r = check("a.ipynb");  // the script does not exist yet
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: Paired files out of step with a.ipynb: a.py (run nbweaver --sync a.ipynb)\n");
  EXPECT_FALSE(exists("a.py"));

  ASSERT_EQ(nbweaver({"-q", "--sync", "a.ipynb"}).exit_status, 0);
  const std::string notebook = read("a.ipynb");
  const std::string script = read("a.py");
  for (const char* file : {"a.ipynb", "a.py"}) {
    r = check(file);
    EXPECT_EQ(r.exit_status, 0) << file << r.err;
    EXPECT_EQ(r.err, "") << file;
  }

  // Blank lines the reader does not keep change no input; an edited line does.
  write("a.py", script + "\n\n");
  EXPECT_EQ(check("a.py").exit_status, 0) << check("a.py").err;
  std::string edited = script;
  edited.replace(edited.find("print(1 + 2)"), 12, "print(1 + 3)");
  write("a.py", edited);
  r = check("a.ipynb");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: Paired files out of step with a.py: a.ipynb (run nbweaver --sync a.ipynb)\n");
  EXPECT_EQ(read("a.ipynb"), notebook);
  EXPECT_EQ(read("a.py"), edited);
  EXPECT_EQ(list(), (std::vector<std::string>{"a.ipynb", "a.py"}));

  // Several notebooks: each one out of step is listed.
  write_paired("b.ipynb");
  r = nbweaver({"-q", "--sync", "--check-only", "a.ipynb", "b.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, HasSubstr("\n  a.ipynb: Paired files out of step with a.py: a.ipynb"));
  EXPECT_THAT(r.err, HasSubstr("\n  b.ipynb: Paired files out of step with b.ipynb: b.py"));

  // Without --sync the flag means nothing: a command-line mistake.
  EXPECT_EQ(nbweaver({"--check-only", "a.ipynb"}).exit_status, 2);
}

TEST_F(Integration, PreCommitHooksSyncAndCheckPairedFiles) {
  make_git_repo();
  // The repository's hooks, used as a local repository needs no network.
  std::string hooks = read_file_or_fail(SOURCE_DIR + "/.pre-commit-hooks.yaml");
  std::string config = "repos:\n  - repo: local\n    hooks:\n";
  size_t from = 0;
  while (from < hooks.size()) {
    size_t end = hooks.find('\n', from);
    if (end == std::string::npos) end = hooks.size();
    std::string line = hooks.substr(from, end - from);
    if (!line.empty() && !line.starts_with("#")) config += "      " + line + "\n";
    from = end + 1;
  }
  write("repo/.pre-commit-config.yaml", config);
  write_paired("repo/a.ipynb");
  // The notebook as nbweaver writes it, so that the hooks' own rewrites of it change no byte.
  ASSERT_EQ(in_repo("nbweaver -q --sync a.ipynb && rm a.py && git add -A && git commit -qm start").exit_status, 0);

  CommandResult r = in_repo("pre-commit run nbweaver-check --files a.ipynb");
  EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Paired files out of step with a.ipynb: a.py"));
  EXPECT_FALSE(exists("repo/a.py"));

  r = in_repo("pre-commit run nbweaver-sync --files a.ipynb");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(exists("repo/a.py"));
  r = in_repo("git add a.py && pre-commit run --files a.ipynb a.py");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;

  // An edit of the script: the check fails, the sync hook brings the notebook in step and fails
  // the commit once, as formatters do, so that the user adds the rewritten notebook.
  std::string edited = read("repo/a.py");
  edited.replace(edited.find("print(1 + 2)"), 12, "print(1 + 3)");
  write("repo/a.py", edited);
  r = in_repo("pre-commit run nbweaver-check --files a.py");
  EXPECT_EQ(r.exit_status, 1) << r.out;
  r = in_repo("git add a.py && pre-commit run nbweaver-sync --files a.py");
  EXPECT_EQ(r.exit_status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("files were modified by this hook"));
  EXPECT_THAT(read("repo/a.ipynb"), HasSubstr("print(1 + 3)"));
  r = in_repo("git add -A && pre-commit run --files a.ipynb a.py");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
}

TEST_F(Integration, GitDiffDriverShowsNotebookChangesAsCode) {
  make_git_repo();
  write("repo/.gitattributes", "*.ipynb diff=nbweaver\n");
  write("repo/a.ipynb", small_notebook());
  ASSERT_EQ(in_repo("git config diff.nbweaver.textconv 'nbweaver -q --to py:percent -o -' && git add -A && "
                    "git commit -qm start")
                .exit_status,
            0);
  std::string nb = small_notebook();
  nb.replace(nb.find("print(1 + 2)"), 12, "print(1 + 3)");
  write("repo/a.ipynb", nb);

  CommandResult r = in_repo("git diff");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\n-print(1 + 2)\n+print(1 + 3)\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("\"source\"")));

  // Between two commits too: git hands the old side over as a temporary file.
  r = in_repo("git commit -qam edit && git log -p -1 --format=");
  EXPECT_THAT(r.out, HasSubstr("\n-print(1 + 2)\n+print(1 + 3)\n"));
  EXPECT_THAT(r.out, HasSubstr(" # %% tags=[\"demo\"]\n"));
}

TEST_F(Integration, DashReadsStandardInput) {
  write("a.ipynb", small_notebook());
  CommandResult from_file = nbweaver({"-q", "--to", "py:percent", "-o", "-", "a.ipynb"});
  CommandResult r = nbweaver({"-q", "--to", "py:percent", "-o", "-", "-"}, small_notebook());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, from_file.out);

  r = nbweaver({"-q", "--from", "py:percent", "--to", "ipynb", "-"}, from_file.out);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("print(1 + 2)"));
  EXPECT_FALSE(exists("-"));
  EXPECT_EQ(nbweaver({"--sync", "-"}, small_notebook()).err, "Error: --sync requires a file path\n");
}

}  // namespace
}  // namespace nbw::e2e
