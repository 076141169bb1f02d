#include "cli/pipe_actions.h"

namespace nbw {

Status<CliError> pipe_notebook(const Cli&, const std::optional<std::string>&, const Notebook&, const std::string&,
                               const TextFormatSpec&) {
  return fail(CliError("--pipe is not supported yet"));
}

Status<CliError> check_notebook(const Cli&, const std::optional<std::string>&, const Notebook&, const std::string&,
                                const TextFormatSpec&) {
  return fail(CliError("--check is not supported yet"));
}

}  // namespace nbw
