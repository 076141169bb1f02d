#include "cli/cli_error.h"

namespace nbw {

CliError CliError::with_context(std::string context, std::string cause) {
  CliError error(std::move(context));
  error.cause_ = std::move(cause);
  return error;
}

CliError CliError::from(const NotebookError& error) { return CliError(error.display()); }

CliError CliError::from(const IoError& error) { return CliError(error.message); }

}  // namespace nbw
