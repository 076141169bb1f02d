// Support for end-to-end tests: run the built nbweaver in a fresh temporary folder and capture
// everything it prints.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/notebook.h"

namespace nbw::e2e {

/// How a finished command ended and what it printed.
struct CommandResult {
  int exit_status = -1;  // the exit code, or -1 when a signal ended it
  int signal = 0;        // the signal that ended it, or 0
  std::string out;
  std::string err;
};

/// Runs `argv` (argv[0] looked up in PATH) in `cwd` with `input` on its standard input, and waits.
CommandResult run_command(const std::vector<std::string>& argv, std::string_view input, const std::string& cwd);

/// The whole content of the file at `path` (fails the test when it cannot be read).
std::string read_file_or_fail(const std::string& path);

/// A test in its own fresh temporary folder, removed afterwards.
class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Runs nbweaver with `args` in the test folder.
  CommandResult nbweaver(const std::vector<std::string>& args, std::string_view input = {}) const;

  /// Runs `sh -c script` in the test folder; "$NBWEAVER" names the binary inside the script.
  CommandResult shell(const std::string& script, std::string_view input = {}) const;

  /// The absolute path of `name` inside the test folder.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  /// Writes `content` to `name` in the test folder (creating missing folders).
  void write(const std::string& name, std::string_view content) const;

  /// Copies a file from tests/fixtures into the test folder under `name`.
  void copy_fixture(const std::string& fixture, const std::string& name) const;

  /// The content of `name` in the test folder.
  std::string read(const std::string& name) const { return read_file_or_fail(path(name)); }

  /// True when `name` exists in the test folder (a dangling link counts).
  bool exists(const std::string& name) const;

  /// The names in the test folder, sorted.
  std::vector<std::string> list() const;

  /// Shell commands that keep tools inside the test folder: the built nbweaver first on PATH, HOME
  /// and pre-commit's cache in the folder, no system git configuration, a fixed git identity.
  std::string tool_environment() const;

  /// Makes `folder` of the test folder (created when missing) a git repository on branch main.
  void make_git_repo(const std::string& folder = "repo") const;

  /// Runs `sh -c script` with the tool environment in `folder` of the test folder.
  CommandResult in_repo(const std::string& script, const std::string& folder = "repo") const;

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

/// The file names of the corpus notebooks (tests/corpus/*.ipynb), sorted.
std::vector<std::string> corpus_names();

/// The path of the corpus notebook `name`.
std::string corpus_file(const std::string& name);

/// The paths of the corpus notebooks, sorted by name.
std::vector<std::filesystem::path> corpus_notebooks();

/// A small valid notebook (nbformat 4.5) with a markdown cell and a code cell with an output.
std::string small_notebook();

/// The notebook in an ipynb text; a parse failure fails the current test and gives an empty notebook.
Notebook parse_notebook(const std::string& text);

/// Runs python3-nbformat's validator on each file; returns "" when all are valid, else its report.
std::string nbformat_validation_errors(const std::vector<std::string>& paths);

}  // namespace nbw::e2e
