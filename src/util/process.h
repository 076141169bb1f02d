// Running a shell command with all three standard streams piped, feeding and draining them together,
// in a process group of its own that never outlives the call.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace nbw {

/// How a child process ended: a normal exit with a code, or termination by a signal.
struct ExitStatus {
  bool exited = true;  // true: ended through exit(); false: killed by `signal`
  int code = 0;        // the exit code when `exited`
  int signal = 0;      // the signal number when not `exited`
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
    Spawn,        // the child could not be started (no pipes, no "sh", a command holding a NUL byte, ...)
    Write,        // feeding its standard input failed for a reason other than the child closing it
    Wait,         // polling its pipes or waiting for its end failed
    OutputLimit,  // it wrote more than the limit allows; it was killed
    Interrupted,  // SIGINT, SIGTERM or SIGHUP arrived (see InterruptScope); it was ended
  };
  Kind kind;
  std::string detail;  // the system's description, for diagnostics
  int signal = 0;      // for Interrupted: the signal that arrived
};

/// Limits on one run.
struct RunLimits {
  size_t max_output = size_t{1} << 30;  // standard output and standard error together, in bytes
};

/// Runs `sh -c command` in a new process group, writing `input` to its standard input while
/// collecting its standard output and standard error, and waits for it. Never deadlocks on a child
/// that writes much before reading, and a child that stops reading early (closing its input) yields
/// its exit status, not a failure. Once the child has ended, whatever is left of its process group
/// (background descendants) is killed and their output is not waited for. Output past
/// `limits.max_output` kills the group (OutputLimit); a signal held by an InterruptScope (one is
/// opened for the call) sends that signal to the group, then SIGKILL after a short grace
/// (Interrupted). No descendant that stayed in the group survives the call.
Result<ProcessOutput, ProcessError> run_shell(std::string_view command, std::string_view input, RunLimits limits = {});

/// True when `text` is a non-empty word `sh` reads literally even inside double quotes: ASCII
/// letters and digits, bytes of 0x80 and above, and `_ - . + , @ % : /`.
bool is_plain_shell_word(std::string_view text);

/// `text` as one shell word: itself when it is a plain word, else single-quoted (`'` + text with
/// every ' written as '\'' + `'`). Pasted into an `sh -c` command it stands for exactly `text`,
/// and nothing in it is executed.
std::string shell_quote(std::string_view text);

}  // namespace nbw
