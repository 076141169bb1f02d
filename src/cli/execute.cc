#include "cli/execute.h"

#include "model/notebook.h"
#include "util/process.h"
#include "util/utf8.h"

namespace nbw {

namespace {

// Reads the notebook from standard input, runs it and writes it to standard output. The working
// folder comes through the environment, so no user text is ever part of the program.
constexpr std::string_view kRunner = R"(import os, sys
import nbformat
from nbclient import NotebookClient
nb = nbformat.reads(sys.stdin.read(), as_version=4)
NotebookClient(nb, resources={"metadata": {"path": os.environ.get("NBWEAVER_RUN_PATH") or "."}}).execute()
sys.stdout.write(nbformat.writes(nb))
)";

// The first Python that has nbclient: the user's own first, then the system's.
constexpr std::string_view kFindPython =
    "for py in python3 /usr/bin/python3; do "
    "if \"$py\" -c 'import nbclient, nbformat' >/dev/null 2>&1; then exec \"$py\" -c ";

constexpr int kMissingEngine = 3;

constexpr std::string_view kInstallHint =
    "--execute needs Jupyter's nbclient and a kernel: install them (on Debian: apt-get install python3-nbclient "
    "python3-ipykernel)";

}  // namespace

Result<Notebook, CliError> execute_notebook(const Notebook& nb, const std::optional<std::string>& working_directory) {
  std::string command;
  if (working_directory)
    command = "NBWEAVER_RUN_PATH=" + shell_quote(*working_directory) + "; export NBWEAVER_RUN_PATH; ";
  command += std::string(kFindPython) + shell_quote(kRunner) + "; fi; done; exit " + std::to_string(kMissingEngine);
  Result<ProcessOutput, ProcessError> ran = run_shell(command, write_ipynb(nb));
  if (!ran) return fail(CliError::with_context("Cannot run the notebook", ran.error().detail));
  if (ran->status.exited && ran->status.code == kMissingEngine) return fail(CliError(std::string(kInstallHint)));
  if (!ran->status.success()) {
    return fail(CliError("Executing the notebook failed:\n" + replace_invalid_utf8(ran->error_output)));
  }
  Result<Notebook, NotebookError> executed = read_ipynb(ran->output);
  if (!executed) return fail(CliError::with_context("Cannot read the executed notebook", executed.error().display()));
  return std::move(executed).value();
}

}  // namespace nbw
