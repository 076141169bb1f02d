// The display texts of PairingError.
#include "pairing/pairing_error.h"

#include <string>
#include <string_view>

namespace nbw {

namespace {

// The placeholders follow the order of `args` as listed at Kind, so rewording a text must keep
// that order.
std::string_view template_of(PairingError::Kind kind) {
  using K = PairingError::Kind;
  // With no default branch, compilers can warn when a new Kind has no text here.
  switch (kind) {
    case K::NonNotebookExtension: return "'{}' is not a notebook. Supported extensions are: {}";
    case K::InconsistentExtension: return "Notebook path '{}' was expected to have extension '{}'";
    case K::InconsistentSuffix: return "Notebook name '{}' was expected to end with suffix '{}'";
    case K::InconsistentPrefix: return "Notebook name '{}' was expected to start with prefix '{}'";
    case K::InconsistentPrefixDirectory: return "Notebook directory '{}' does not match prefix '{}'";
    case K::InconsistentPrefixRoot: return "Notebook directory '{}' does not match prefix root '{}'";
    case K::CurrentPathNotInPairs:
      return "Paired paths do not include current notebook path '{}'. Current format is '{}', paired "
             "formats are '{}'.";
    case K::DuplicatePairedPaths: return "Duplicate paired paths for this notebook. Please fix nbweaver.formats.";
    case K::NoMatchingFormat:
      return "Path '{}' matches none of the export formats: {}. Please make sure that nbweaver.formats covers "
             "the current file.";
    case K::IncompatiblePrefixRoot:
      return "Notebook base name '{}' is not compatible with format {}. Make sure you use prefix roots in "
             "either none, or all of the paired formats.";
  }
  // Reached just for a value that is no enumerator.
  return "";
}

/// `pattern` with each "{}" replaced by the next of `fills` (an empty text once they run out).
std::string fill(std::string_view pattern, const std::vector<std::string>& fills) {
  std::string out;
  size_t next = 0;
  while (true) {
    // The search goes on in what is left of the pattern, not in the text already filled in, so a
    // path that itself contains "{}" is shown unchanged and uses up no argument.
    size_t hole = pattern.find("{}");
    if (hole == std::string_view::npos) break;
    out.append(pattern.substr(0, hole));
    if (next < fills.size()) out += fills[next++];
    pattern.remove_prefix(hole + 2);
  }
  out.append(pattern);
  return out;
}

}  // namespace

std::string PairingError::display() const {
  // Empty `args` take this way for the extension error too, since the code below reads args[0].
  if (kind != Kind::NonNotebookExtension || args.empty()) return fill(template_of(kind), args);
  std::string extensions;
  // Starts at 1 because args[0] is the path; the remaining entries are joined into a single text,
  // as the template has one placeholder for them.
  for (size_t i = 1; i < args.size(); ++i) {
    if (i > 1) extensions += "', '";
    extensions += args[i];
  }
  return fill(template_of(kind), {args[0], extensions});
}

}  // namespace nbw
