// The read-only checking actions: the round-trip test (--test, --test-strict) and the diff (--diff).
#pragma once

#include <optional>
#include <string>

#include "cli/cli_error.h"
#include "cli/format_args.h"
#include "cli/options.h"
#include "formats/guess.h"
#include "model/notebook.h"
#include "util/result.h"

namespace nbw {

/// Converts the notebook to text and back and compares the result with the notebook as read;
/// fails with "Round-trip test failed for {}: {}" when they differ. Writes no file. `formats`, when
/// given, is what reading the notebook made of its paired formats (see write_notebook_text).
Status<CliError> test_round_trip(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                                 const FormatSpec& input_format, ParsedFormats* formats = nullptr);

/// Shows, line by line, how the conversion of the notebook differs from the --output file (or prints
/// the conversion when there is none). Writes no file. `formats` as for test_round_trip.
Status<CliError> diff_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                               const FormatSpec& input_format, ParsedFormats* formats = nullptr);

}  // namespace nbw
