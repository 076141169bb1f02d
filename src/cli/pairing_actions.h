// The pairing actions: metadata edits (--set-formats, --update-metadata, --set-kernel),
// the paired-paths listing (--paired-paths) and synchronisation of paired files (--sync).
#pragma once

#include <optional>
#include <string>

#include "cli/cli_error.h"
#include "cli/options.h"
#include "model/notebook.h"
#include "util/result.h"

namespace nbw {

struct NbweaverConfig;  // the configuration record of the pairing layer

/// Applies --set-formats, --update-metadata and --set-kernel to the notebook metadata, in that order,
/// printing their messages; fails only on an invalid --update-metadata value.
Status<CliError> apply_metadata_edits(const Cli& cli, Notebook& nb);

/// Prints the paths paired with the notebook at `path`, one per line on standard output
/// (just `path` when it has no paired formats).
Status<CliError> print_paired_paths(const Cli& cli, const std::string& path, const Notebook& nb);

/// Rewrites every paired file of the notebook from the most recently modified one; `config` is the
/// configuration found for the notebook, or null.
Status<CliError> sync_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                               const NbweaverConfig* config);

}  // namespace nbw
