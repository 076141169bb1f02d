// The file names of a notebook's paired files, derived from its path and its paired formats.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/format_spec.h"
#include "pairing/config.h"
#include "pairing/pairing_error.h"
#include "util/result.h"

namespace nbw {

/// One paired file: where it lives and the format it is written in.
struct PairedPath {
  std::string path;
  FormatSpec format;

  bool operator==(const PairedPath&) const = default;
};

/// The base path of `main_path`: the path without the extension, suffix, prefix folders and prefix
/// file name of `format` (completed from `formats`), with the marker "//" where a prefix root was.
/// Prefix roots are looked for below the folder of the notebook's configuration file, found with
/// `env`. Fails when the path does not carry what the format says it does.
Result<std::string, PairingError> compute_base_path(std::string_view main_path, const FormatSpec& format,
                                                    const std::vector<FormatSpec>& formats,
                                                    const ConfigEnvironment& env);

/// The path of the file in `format` paired with `base` (a result of `compute_base_path`). Fails
/// with IncompatiblePrefixRoot when exactly one of the base and the format uses a prefix root, and
/// with InconsistentPrefixDirectory when the prefix climbs above the file-system root or has empty
/// folders; a prefix never turns an absolute base into a relative path or the other way round.
Result<std::string, PairingError> compose_full_path(std::string_view base, const FormatSpec& format);

/// Every paired file of `main_path`, in the order of `formats` (the file itself alone when `formats`
/// is empty). Fails when a path cannot be computed, when none of them is `main_path` itself, or
/// when two formats give the same path.
Result<std::vector<PairedPath>, PairingError> list_paired_paths(std::string_view main_path, const FormatSpec& format,
                                                                const std::vector<FormatSpec>& formats,
                                                                const ConfigEnvironment& env);

}  // namespace nbw
