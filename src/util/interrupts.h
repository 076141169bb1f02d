// Holding back the signals that end the tool (SIGINT, SIGTERM, SIGHUP) while a child process or a
// temporary file must be cleaned up first.
#pragma once

namespace nbw {

/// While alive, SIGINT, SIGTERM and SIGHUP (each unless it was ignored when the outermost scope
/// began) are caught and held instead of ending the process; scopes nest. When the outermost scope
/// ends, a held signal is delivered under the disposition that was in effect before, so the process
/// then ends as it would have, after every inner clean-up has run.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

/// The first signal held by the live scopes, or 0 when none arrived (or no scope is alive).
int held_interrupt();

}  // namespace nbw
