// The error kinds of the notebook model and text conversion, with their display texts.
#pragma once

#include <cstdint>
#include <string>

namespace nbw {

/// A format-string or format-check failure; shown as "Format error: {message}".
struct NbweaverFormatError {
  std::string message;
};

/// The error of the notebook model and of text conversion.
struct NotebookError {
  enum class Kind { Format, Json, Io, UnsupportedNbFormat, Other };
  Kind kind = Kind::Other;
  std::string message;  // Format, Json, Io, Other: the payload text
  uint32_t major = 0;   // UnsupportedNbFormat only
  uint32_t minor = 0;

  static NotebookError format(std::string message);
  static NotebookError format(NbweaverFormatError e) { return format(std::move(e.message)); }
  static NotebookError json(std::string message);
  static NotebookError io(std::string message);
  static NotebookError unsupported_nbformat(uint32_t major, uint32_t minor);
  static NotebookError other(std::string message);

  /// The display text, e.g. "Format error: ..." or "Unsupported nbformat version 3.0".
  std::string display() const;
};

}  // namespace nbw
