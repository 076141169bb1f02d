#include "cli/check_actions.h"

namespace nbw {

Status<CliError> test_round_trip(const Cli&, const std::optional<std::string>&, const Notebook&,
                                 const TextFormatSpec&) {
  return fail(CliError("--test is not supported yet"));
}

Status<CliError> diff_notebook(const Cli&, const std::optional<std::string>&, const Notebook&,
                               const TextFormatSpec&) {
  return fail(CliError("--diff is not supported yet"));
}

}  // namespace nbw
