// Guessing the format of a text notebook, and normalising the format-related notebook metadata.
#pragma once

#include <optional>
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

/// A notebook's `formats` text and what normalize_format_metadata made of it, so that a later
/// reading of the same text (with the same script extension for ".auto") parses nothing again.
struct ParsedFormats {
  bool filled = false;                        // false until a `formats` text was read
  std::string text;                           // the `formats` text as found
  std::optional<std::string> auto_extension;  // the script extension ".auto" stood for, if any
  std::vector<FormatSpec> as_written;         // `text` parsed
  std::string canonical;                      // the text stored back in its place
  std::vector<FormatSpec> specs;              // what `canonical` stands for
};

/// The ParsedFormats a conversion step works with: its caller's when given (shared by the steps of
/// one conversion of one notebook), else one of its own for this step alone. Neither copied nor moved.
class SharedParsedFormats {
 public:
  /// Uses `given`, or an own ParsedFormats when it is null; `given` must outlive this object.
  explicit SharedParsedFormats(ParsedFormats* given) : used_(given ? given : &own_) {}
  SharedParsedFormats(const SharedParsedFormats&) = delete;
  SharedParsedFormats& operator=(const SharedParsedFormats&) = delete;
  /// The ParsedFormats in use.
  ParsedFormats& get() { return *used_; }

 private:
  ParsedFormats own_;
  ParsedFormats* used_;
};

/// The notebook metadata of the header at the top of `text` read as a file with `extension`
/// (a Markdown header for .md/.Rmd/.markdown, a commented one otherwise; R files also try "#'").
/// Always an object; empty when the text has no readable header.
Json read_header_metadata(std::string_view text, std::string_view extension);

/// The format a text with `extension` is written in: the one its header records, else the one its
/// cell markers betray, else the extension's default format ("light" for unknown extensions).
/// Never fails; linear in the size of the text. `header_formats`, when given, is what the caller
/// already made of the header's `formats` text; it is used when that text is the one found here.
FormatGuess guess_format_name(std::string_view text, std::string_view extension,
                              const ParsedFormats* header_formats = nullptr);

/// A short format string ("ipynb", "md", "py:percent", "R:spin", ...) divined from a text whose
/// extension is unknown (standard input).
std::string format_of_text(std::string_view text);

/// Moves legacy top-level format keys into the `nbweaver` object, renames legacy keys, splits the
/// old `metadata_filter` object and rewrites `formats` in canonical short form, in place. Returns the
/// paired formats the rewritten `formats` stands for (empty without one), so no caller parses it again.
std::vector<FormatSpec> normalize_format_metadata(Json& metadata);

/// What normalize_format_metadata makes of the `formats` text `text` in a notebook with `metadata`,
/// built from `entries`: the pieces of `text` parse_format read without metadata, failing ones left out.
ParsedFormats parsed_formats_of(std::string text, const std::vector<FormatSpec>& entries, const Json& metadata);

/// normalize_format_metadata that takes the result from `parsed` when it holds the `formats` text
/// found here, read with the same script extension, and otherwise fills `parsed` with it.
std::vector<FormatSpec> normalize_format_metadata(Json& metadata, ParsedFormats& parsed);

}  // namespace nbw
