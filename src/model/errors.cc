/*
 * Tags each failure with its kind when it is built and leaves the wording to display(): four kinds
 * carry a message, the unsupported-version kind carries two numbers and an empty message instead.
 */
#include "model/errors.h"

namespace nbw {

NotebookError NotebookError::format(std::string message) { return NotebookError{Kind::Format, std::move(message)}; }
NotebookError NotebookError::json(std::string message) { return NotebookError{Kind::Json, std::move(message)}; }
NotebookError NotebookError::io(std::string message) { return NotebookError{Kind::Io, std::move(message)}; }
NotebookError NotebookError::unsupported_nbformat(uint32_t major, uint32_t minor) {
  return NotebookError{Kind::UnsupportedNbFormat, {}, major, minor};
}
NotebookError NotebookError::other(std::string message) { return NotebookError{Kind::Other, std::move(message)}; }

std::string NotebookError::display() const {
  switch (kind) {
    case Kind::Format: return "Format error: " + message;
    case Kind::Json: return "JSON error: " + message;
    case Kind::Io: return "IO error: " + message;
    case Kind::UnsupportedNbFormat:
      return "Unsupported nbformat version " + std::to_string(major) + "." + std::to_string(minor);
    case Kind::Other: return message;
  }
  // Reached only when kind holds none of the five enumerators, since every case returns; the bare
  // payload is then shown.
  return message;
}

}  // namespace nbw
