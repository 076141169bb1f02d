// Running a shell command with all three standard streams piped, feeding and draining them together.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace nbw {

/// How a child process ended: a normal exit with a code, or termination by a signal.
struct ExitStatus {
  bool exited = true;     // true: ended through exit(); false: killed by `signal`
  int code = 0;           // the exit code when `exited`
  int signal = 0;         // the signal number when not `exited`
  bool core_dumped = false;

  /// True for a normal exit with code 0.
  bool success() const { return exited && code == 0; }

  /// "exit status: N" for a normal exit, "signal: N (SIGNAME)" (plus " (core dumped)") for a signal.
  std::string describe() const;
};

/// Everything a finished child wrote, and how it ended.
struct ProcessOutput {
  std::string output;        // its standard output, byte for byte
  std::string error_output;  // its standard error, byte for byte
  ExitStatus status;
};

/// Why running a command failed before its exit status could be known.
struct ProcessError {
  enum class Kind {
    Spawn,  // the child could not be started (no pipes, no "sh", a command holding a NUL byte, ...)
    Write,  // feeding its standard input failed for a reason other than the child closing it
    Wait,   // polling its pipes or waiting for its end failed
  };
  Kind kind;
  std::string detail;  // the system's description, for diagnostics
};

/// Runs `sh -c command`, writing `input` to its standard input while collecting its standard output
/// and standard error, and waits for it. Never deadlocks on a child that writes much before reading,
/// and a child that stops reading early (closing its input) yields its exit status, not a failure.
/// Output written after the child itself ended (by a background descendant) is not waited for.
Result<ProcessOutput, ProcessError> run_shell(std::string_view command, std::string_view input);

/// `text` as one single-quoted shell word: `'` + text with every ' written as '\'' + `'`.
/// Pasted into an `sh -c` command it stands for exactly `text`, and nothing in it is executed.
std::string shell_quote(std::string_view text);

}  // namespace nbw
