// The command-line error: one message for the user, with the lower error that caused it kept aside.
#pragma once

#include <optional>
#include <string>

#include "model/errors.h"
#include "util/files.h"

namespace nbw {

/// A failure as the command line reports it: `message` is what the user sees; `cause` keeps the lower
/// error's own text on its own.
class CliError {
 public:
  /// An error whose message is `message` and which has no cause.
  explicit CliError(std::string message) : message_(std::move(message)) {}

  /// An error shown as "{context}: {cause}" (just `context` when `cause` is empty): the fixed text
  /// first, then the reason the user needs to act on it.
  static CliError with_context(std::string context, std::string cause);

  /// "Cannot write {path}: {reason}", the failure of writing one output file.
  static CliError cannot_write(const std::string& path, const std::string& reason);

  /// The failure of writing a text notebook to `path`: `cannot_write` for an I/O failure, the
  /// notebook error's own text for a conversion failure.
  static CliError writing(const std::string& path, const NotebookError& error);

  /// The notebook error as it displays itself ("Format error: ...", "Unsupported nbformat version 3.0").
  static CliError from(const NotebookError& error);

  /// The operating system's message alone.
  static CliError from(const IoError& error);

  /// The text shown to the user.
  const std::string& message() const { return message_; }

  /// The lower error's text, when there is one.
  const std::optional<std::string>& cause() const { return cause_; }

 private:
  std::string message_;
  std::optional<std::string> cause_;
};

}  // namespace nbw
