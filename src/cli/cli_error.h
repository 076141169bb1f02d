// The command-line error: one message for the user, with the lower error that caused it kept aside.
#pragma once

#include <optional>
#include <string>

#include "model/errors.h"
#include "util/files.h"

namespace nbw {

/// A failure as the command line reports it. Only `message` is ever shown; `cause` keeps the lower
/// error's text (for a debugger or a future verbose mode) and is never printed.
class CliError {
 public:
  /// An error whose message is `message` and which has no cause.
  explicit CliError(std::string message) : message_(std::move(message)) {}

  /// An error shown as `context`, keeping `cause` (the lower error's own text) out of sight.
  static CliError with_context(std::string context, std::string cause);

  /// The notebook error as it displays itself ("Format error: ...", "Unsupported nbformat version 3.0").
  static CliError from(const NotebookError& error);

  /// The operating system's message alone.
  static CliError from(const IoError& error);

  /// The text shown to the user: the outermost message, without any cause.
  const std::string& message() const { return message_; }

  /// The lower error's text, when there is one; never part of `message()`.
  const std::optional<std::string>& cause() const { return cause_; }

 private:
  std::string message_;
  std::optional<std::string> cause_;
};

}  // namespace nbw
