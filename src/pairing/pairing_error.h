// The error of paired-path computation, with its display texts.
#pragma once

#include <string>
#include <vector>

namespace nbw {

/// The error of paired-path computation; `args` hold the variant's payload texts in order, one per
/// placeholder of its message, except NonNotebookExtension: {path, extension, extension, ...}.
struct PairingError {
  enum class Kind {
    NonNotebookExtension,         // {path, extensions...}
    InconsistentExtension,        // {path, expected extension}
    InconsistentSuffix,           // {notebook name, suffix}
    InconsistentPrefix,           // {notebook file name, prefix file name}
    InconsistentPrefixDirectory,  // {notebook directory, prefix directory}
    InconsistentPrefixRoot,       // {notebook directory, prefix root}
    CurrentPathNotInPairs,        // {path, current format, paired formats joined by ","}
    DuplicatePairedPaths,         // {}
    NoMatchingFormat,             // {path, formats}
    IncompatiblePrefixRoot,       // {base path, format}
  };
  Kind kind;
  std::vector<std::string> args;

  /// The display text of the variant, filled with `args`.
  std::string display() const;
};

}  // namespace nbw
