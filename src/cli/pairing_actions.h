// The pairing actions: metadata edits (--set-formats, --update-metadata, --set-kernel),
// the paired-paths listing (--paired-paths) and synchronisation of paired files (--sync).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_error.h"
#include "cli/options.h"
#include "formats/format_spec.h"
#include "formats/guess.h"
#include "model/errors.h"
#include "model/notebook.h"
#include "pairing/config.h"
#include "util/result.h"

namespace nbw {

/// A comma-separated formats list with each entry parsed once, without the notebook: the check, the
/// paired paths and the project check all read this one value.
struct FormatList {
  std::string text;                                              ///< as written, for messages
  std::vector<Result<FormatSpec, NbweaverFormatError>> entries;  ///< its non-blank entries, in order
};

/// What reading `list` as the `formats` of a notebook with `metadata` gives, from its parsed entries.
ParsedFormats notebook_reading(const FormatList& list, const Json& metadata);

/// The paired formats text of `nb`: its own, else the configuration's (`config` may be null);
/// empty when neither has one.
std::string paired_formats(const Notebook& nb, const NbweaverConfig* config);

/// A notebook's paired formats parsed once for a whole run on it: the list, and its reading as the
/// notebook's `formats`, which every conversion of the notebook in that run shares.
struct PairedFormats {
  FormatList list;
  ParsedFormats reading;
};

/// The paired formats of `nb` (see paired_formats; an empty list when it has none), parsed once.
PairedFormats paired_formats_of(const Notebook& nb, const NbweaverConfig* config);

/// Applies --set-formats, --update-metadata and --set-kernel to the notebook metadata, in that order,
/// printing their messages; fails on a --set-formats entry that is no valid format (storing nothing)
/// and on an invalid --update-metadata value. A key an edit sets is
/// also let through the notebook's own `notebook_metadata_filter`, so a text file written afterwards
/// shows it.
Status<CliError> apply_metadata_edits(const Cli& cli, Notebook& nb);

/// Prints the paths paired with the notebook at `path`, one per line on standard output
/// (just `path` when it has no paired formats); `config` supplies the formats when the notebook has
/// none, as for --sync.
Status<CliError> print_paired_paths(const Cli& cli, const std::string& path, const Notebook& nb,
                                    const NbweaverConfig* config);

/// Called with each paired file's path just before --sync replaces it (a test seam; none in the tool).
using BeforeReplaceHook = std::function<void(const std::string& path)>;

/// Rewrites every paired file of the notebook from the most recently modified one, carrying the
/// metadata edits of the command line into it; `config` is the configuration found for the
/// notebook, or null. Formats that do not parse fail before anything is written. Every file is
/// replaced whole or left as it was. A text that reads as no cells while the notebook has cells is
/// refused, and so is a paired file that changed on disk after the sync looked at it: the sync
/// stops there without writing it or any later file.
Status<CliError> sync_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                               const NbweaverConfig* config, const BeforeReplaceHook& before_replace = {});

/// Writes every file paired with `path` from `nb`, taken as what `path` now holds, exactly as --sync
/// does when `path` is the newest of them; `config` as for sync_notebook. Returns false, writing
/// nothing, when neither the notebook nor the configuration names paired formats. `known`, when
/// given, is the run's parsing of the paired formats, used while `nb` still holds that list.
Result<bool, CliError> write_paired_files(const Cli& cli, const std::string& path, const Notebook& nb,
                                          const NbweaverConfig* config, PairedFormats* known = nullptr);

}  // namespace nbw
