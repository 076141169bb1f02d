// Script languages: extensions and comment syntax, cell-magic languages, a notebook's main language.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/notebook.h"

namespace nbw {

/// One row of the language table; every field views static storage and stays valid forever.
struct ScriptLanguage {
  std::string_view extension;       // with its leading dot, e.g. ".py"; unique in the table
  std::string_view language;        // e.g. "python", "R", "wolfram language"
  std::string_view comment;         // line-comment start, e.g. "#", "//", "(*"
  std::string_view comment_suffix;  // closes a comment ("*)", "*/"), empty for most languages
};

/// The 40 rows of LANGUAGE_TABLE in their fixed order (built once, read-only).
const std::vector<ScriptLanguage>& language_table();

/// The row whose extension equals `extension` exactly (case-sensitive), or nullptr.
const ScriptLanguage* find_script_language(std::string_view extension);

/// KNOWN_LANGUAGES: the names accepted after "%%" (or "#!" in csharp) as a cell language; exact match.
const std::set<std::string, std::less<>>& known_languages();

/// True when `name` is in KNOWN_LANGUAGES (exact, case-sensitive).
bool is_in_known_languages(std::string_view name);

/// The canonical form of a language name: lower-cased, "r"->"R", "c++17"->"c++", "c#"->"csharp",
/// "sas"->"SAS", "octave"->"matlab".
std::string normalize_language(std::string_view name);

/// True when both names normalise to the same text.
bool is_same_language(std::string_view a, std::string_view b);

/// The script extension of a notebook from `language_info`, `kernelspec` or nbweaver's
/// `main_language` (".r" given as ".R", ".fs" as ".fsx", ...), or none when nothing names a language.
std::optional<std::string> extension_from_metadata(const Json& metadata);

/// The main language a text notebook is written or read in: nbweaver's `main_language`, else the
/// kernelspec language, else the language of `extension`'s row; normalised; none when unknown.
std::optional<std::string> notebook_language(const Json& metadata, std::string_view extension);

/// The language a text's cells are read in before any vote: `notebook_language`, else python where
/// nbweaver's record cannot record a voted one (it is no object, or names no language as a `null`
/// `main_language` does); none where the cells' vote decides.
std::optional<std::string> reading_language(const Json& metadata, std::string_view extension);

/// The language switched to by a cell's leading "%%lang args" (or "#!lang" in csharp) line.
struct CellMagic {
  std::string language;
  std::string arguments;  // the text after the first space of the magic line, may be empty
  bool spaced = false;    // whether the magic line has that space, arguments or none
};

/// Detects a first line that switches the cell's language; on success that line is erased from
/// `lines`, otherwise `lines` are untouched.
std::optional<CellMagic> cell_magic_language(std::vector<std::string_view>& lines, std::string_view default_language,
                                             const std::vector<std::string>& custom_cell_magics);

/// Same as above for owned lines.
std::optional<CellMagic> cell_magic_language(std::vector<std::string>& lines, std::string_view default_language,
                                             const std::vector<std::string>& custom_cell_magics);

/// The main language the reading of a text that names none finds by the vote of its code cells,
/// given the language each of them names (empty for one that names none), python winning when
/// none, or as many, are named.
std::string voted_main_language(std::span<const std::string_view> languages);

/// After a text read: records the main language under nbweaver's `main_language` when the kernel
/// names none, and turns cells whose `language` metadata names another known language (or a custom
/// cell magic) into "%%lang" (or "#!lang") cells, removing their `language`/`magic_args` keys.
void settle_cell_languages(Json& metadata, std::vector<Cell>& cells, std::string_view extension,
                           const std::vector<std::string>& custom_cell_magics);

/// Comments each line: "{comment} {line}[ {suffix}]", an empty line becomes "{comment}[ {suffix}]".
/// An empty `comment` returns the lines unchanged.
std::vector<std::string> prefix_lines_with_comment(const std::vector<std::string_view>& lines, std::string_view comment,
                                                   std::string_view suffix);

/// Same as above for owned lines.
std::vector<std::string> prefix_lines_with_comment(const std::vector<std::string>& lines, std::string_view comment,
                                                   std::string_view suffix);

/// Removes a leading "{comment} " (or bare comment) and a trailing " {suffix}" (or bare suffix) from
/// each line; other lines are kept. The results view the input lines' characters.
std::vector<std::string_view> strip_comment_from_lines(const std::vector<std::string_view>& lines,
                                                       std::string_view comment, std::string_view suffix);

/// Same as above for owned lines; the results view the strings of `lines`, which must outlive them.
std::vector<std::string_view> strip_comment_from_lines(const std::vector<std::string>& lines, std::string_view comment,
                                                       std::string_view suffix);

/// One line with its comment removed as in strip_comment_from_lines; views `line`.
std::string_view strip_comment_from_line(std::string_view line, std::string_view comment, std::string_view suffix);

}  // namespace nbw
