// The actions that hand the notebook's text to an outside program: --pipe and --check.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_error.h"
#include "cli/format_args.h"
#include "cli/options.h"
#include "model/notebook.h"
#include "util/result.h"

namespace nbw {

/// Runs `command` through `sh -c` on the notebook's text and takes its output as the new inputs,
/// keeping the outputs; writes the notebook back (a file) or prints it as ipynb (standard input).
Status<CliError> pipe_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                               const std::string& command, const TextFormatSpec& input_format);

/// Runs `command` through `sh -c` on the notebook's text and fails when it does not succeed.
Status<CliError> check_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                                const std::string& command, const TextFormatSpec& input_format);

}  // namespace nbw
