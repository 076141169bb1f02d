/*
 * Builds each command-line error from a lower one through with_context, so that message and cause
 * stay in step; the from overloads keep only a message.
 */
#include "cli/cli_error.h"

namespace nbw {

CliError CliError::with_context(std::string context, std::string cause) {
  // The cause is copied into the message here, before the next statement moves it away.
  CliError error(cause.empty() ? std::move(context) : context + ": " + cause);
  error.cause_ = std::move(cause);
  return error;
}

CliError CliError::cannot_write(const std::string& path, const std::string& reason) {
  return with_context("Cannot write " + path, reason);
}

CliError CliError::writing(const std::string& path, const NotebookError& error) {
  if (error.kind == NotebookError::Kind::Io) return cannot_write(path, error.message);
  return from(error);
}

CliError CliError::from(const NotebookError& error) { return CliError(error.display()); }

CliError CliError::from(const IoError& error) { return CliError(error.message); }

}  // namespace nbw
