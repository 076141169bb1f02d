// The conversion driver: runs the requested action on each notebook and folds their failures.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_error.h"
#include "cli/format_args.h"
#include "cli/options.h"
#include "formats/guess.h"
#include "model/json.h"
#include "model/notebook.h"
#include "util/result.h"

namespace nbw {

/// Processes every notebook of the command line (standard input when there is none, and for each
/// path "-"). Failures of several notebooks are gathered into one "Errors processing notebooks:"
/// error; a single notebook's failure is returned as it is; --stop returns the first at once;
/// --warn-only prints and goes on. Several notebooks end with one summary line ("[nbweaver] 2
/// notebooks converted, 1 failed"), unless --quiet.
Status<CliError> run(const Cli& cli);

/// Reads one notebook (`path`, or standard input when none), applies the metadata edits and runs the
/// one action the options select.
Status<CliError> process_notebook(const Cli& cli, const std::optional<std::string>& path);

/// Converts the notebook to the --to/--output format, writing a file (printing "Wrote {}") or
/// standard output (exactly the converted text, nothing added).
/// `defaults` are the configuration's format options (null without a configuration); `formats`,
/// when given, is what reading the notebook made of its paired formats (see write_notebook_text).
Status<CliError> convert_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                                  const FormatSpec* defaults, ParsedFormats* formats = nullptr);

/// Where a conversion of the file `input_path` goes without --output: beside the input, named
/// stem + suffix + extension of `destination` ("dir/a.ipynb" to py:percent gives "dir/a.py", "a.ipynb"
/// gives "a.py").
std::string default_output_path(std::string_view input_path, const FormatSpec& destination);

}  // namespace nbw
