// --execute: running a notebook through Jupyter's own execution engine (nbclient) and a real kernel.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_error.h"
#include "model/notebook.h"
#include "util/result.h"

namespace nbw {

/// The notebook after nbclient ran every cell with the notebook's kernel, in `working_directory`
/// (the current folder when none): its outputs and execution counts are the kernel's. Fails with
/// what to install when nbclient is missing, and with the engine's own report when a cell fails.
Result<Notebook, CliError> execute_notebook(const Notebook& nb, const std::optional<std::string>& working_directory);

}  // namespace nbw
