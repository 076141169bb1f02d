// Guessing the format of a text notebook, and normalising the format-related notebook metadata.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/format_spec.h"
#include "model/json.h"

namespace nbw {

/// The result of guessing a format: its name and extra options (at most `cell_markers`).
struct FormatGuess {
  std::string format_name;
  FormatSpec options;
};

/// The notebook metadata of the header at the top of `text` read as a file with `extension`
/// (a Markdown header for .md/.Rmd/.markdown, a commented one otherwise; R files also try "#'").
/// Always an object; empty when the text has no readable header.
Json read_header_metadata(std::string_view text, std::string_view extension);

/// The format a text with `extension` is written in: the one its header records, else the one its
/// cell markers betray, else the extension's default format ("light" for unknown extensions).
/// Never fails; linear in the size of the text.
FormatGuess guess_format_name(std::string_view text, std::string_view extension);

/// A short format string ("ipynb", "md", "py:percent", "R:spin", ...) divined from a text whose
/// extension is unknown (standard input).
std::string format_of_text(std::string_view text);

/// Moves legacy top-level format keys into the `nbweaver` object, renames legacy keys, splits the
/// old `metadata_filter` object and rewrites `formats` in canonical short form, in place. Returns the
/// paired formats the rewritten `formats` stands for (empty without one), so no caller parses it again.
std::vector<FormatSpec> normalize_format_metadata(Json& metadata);

}  // namespace nbw
