// The actions that hand the notebook's text to an outside program: --pipe and --check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_error.h"
#include "cli/format_args.h"
#include "cli/options.h"
#include "model/notebook.h"
#include "pairing/config.h"
#include "util/result.h"

namespace nbw {

/// What a command that succeeded left behind.
struct CommandOutcome {
  std::string output;                    // its standard output (invalid UTF-8 replaced)
  std::optional<std::string> file_text;  // when read back: the text's file after it ended, if still a file
};

/// Runs `sh -c command` with `input` on its standard input. When `command` holds "{}", `input` is
/// also written to a file `file_name` in a private temporary folder and every "{}" becomes that
/// file's path as one shell word (the text itself never enters the command line), and with
/// `read_back` that file is read again afterwards (failing past 1 GiB); the folder is removed
/// before returning, also on failure or interruption. What the command wrote to standard
/// error is passed on to standard error; on an unsuccessful exit its standard output comes first,
/// and the error reads "Command '{}' exited with status {}" (or "was killed by signal {}").
Result<CommandOutcome, CliError> run_shell_command(const std::string& command, std::string_view input,
                                                   std::string_view file_name, bool read_back);

/// Runs `command` on the notebook's text and takes its result (the file it edited in place, else its
/// standard output) as the new inputs, keeping the outputs; a result without cells for a notebook
/// that has some is refused. Writes the notebook back (with every paired file, as --sync would;
/// `config` as for --sync) or prints it as ipynb (standard input).
Status<CliError> pipe_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                               const std::string& command, const FormatSpec& input_format,
                               const NbweaverConfig* config);

/// Runs `command` on the notebook's text and fails when it does not succeed.
Status<CliError> check_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                                const std::string& command, const FormatSpec& input_format);

}  // namespace nbw
