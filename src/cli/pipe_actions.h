// The actions that hand the notebook's text to an outside program: --pipe and --check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_error.h"
#include "cli/format_args.h"
#include "cli/options.h"
#include "model/notebook.h"
#include "util/result.h"

namespace nbw {

/// Runs `sh -c command` with `input` on its standard input, each "{}" in `command` standing for
/// `input` as one single-quoted shell word (so nothing in the text is executed); returns its standard
/// output (invalid UTF-8 replaced), or an error naming `command` as given when it fails or cannot run.
Result<std::string, CliError> run_shell_command(const std::string& command, std::string_view input);

/// Runs `command` through `sh -c` on the notebook's text and takes its output as the new inputs,
/// keeping the outputs; writes the notebook back (a file) or prints it as ipynb (standard input).
Status<CliError> pipe_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                               const std::string& command, const TextFormatSpec& input_format);

/// Runs `command` through `sh -c` on the notebook's text and fails when it does not succeed.
Status<CliError> check_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                                const std::string& command, const TextFormatSpec& input_format);

}  // namespace nbw
