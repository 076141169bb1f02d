// The command line: the options record `Cli` and the parser that fills it.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/format_args.h"

namespace nbw {

/// The parsed command line, one field per option; read-only once parsed.
struct Cli {
  std::vector<std::string> notebooks;          // positional paths, in command-line order
  std::optional<std::string> from_fmt;         // --from
  std::optional<std::string> to_fmt;           // --to
  std::optional<std::string> output;           // -o/--output ("-" is standard output)
  std::optional<std::string> set_formats;      // --set-formats
  std::vector<std::string> format_options;     // --format-options and --opt, in command-line order
  FormatOptions format_option_values;          // format_options parsed and checked once, by key
  bool sync = false;                           // -s/--sync
  bool check_only = false;                     // --check-only (with --sync: report, write nothing)
  bool paired_paths = false;                   // -p/--paired-paths
  bool test = false;                           // --test
  bool test_strict = false;                    // --test-strict
  bool diff = false;                           // -d/--diff
  bool execute = false;                        // --execute
  std::optional<std::string> set_kernel;       // -k/--set-kernel
  std::optional<std::string> pipe;             // --pipe
  std::optional<std::string> check;            // --check
  bool update = false;                         // --update
  std::optional<std::string> update_metadata;  // --update-metadata
  bool use_source_timestamp = false;           // --use-source-timestamp
  std::optional<std::string> pipe_fmt;         // --pipe-fmt
  std::optional<std::string> diff_format;      // --diff-format
  std::optional<std::string> run_path;         // --run-path
  bool pre_commit_mode = false;                // --pre-commit-mode
  bool check_source_is_newer = false;          // --check-source-is-newer
  bool quiet = false;                          // -q/--quiet
  bool show_changes = false;                   // --show-changes
  bool warn_only = false;                      // -w/--warn-only
  bool stop = false;                           // -x/--stop
};

/// The outcome of parsing: options to run with, or the exit status of a parse that already finished
/// the run (--help and --version: 0; a parse error: 2).
struct ParsedCommandLine {
  std::optional<Cli> cli;
  int exit_status = 0;
};

/// Parses `argv`. --help and --version print to `out`; a parse error prints the parser's message
/// and usage hint to `err` and never writes to `out`. Values are not validated here.
ParsedCommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace nbw
