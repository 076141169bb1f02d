// Script languages: extensions and comment syntax, cell-magic languages, a notebook's main language.
#include "text/languages.h"

#include <algorithm>
#include <map>

#include "model/tool_metadata.h"
#include "util/lines.h"
#include "util/regex.h"
#include "util/utf8.h"

namespace nbw {

const std::vector<ScriptLanguage>& language_table() {
  static const std::vector<ScriptLanguage> table = {
      {".py", "python", "#", ""},
      {".coco", "coconut", "#", ""},
      {".R", "R", "#", ""},
      {".r", "R", "#", ""},
      {".jl", "julia", "#", ""},
      {".cpp", "c++", "//", ""},
      {".ss", "scheme", ";;", ""},
      {".clj", "clojure", ";;", ""},
      {".scm", "scheme", ";;", ""},
      {".sh", "bash", "#", ""},
      {".ps1", "powershell", "#", ""},
      {".q", "q", "/", ""},
      {".m", "matlab", "%", ""},
      {".wolfram", "wolfram language", "(*", "*)"},
      {".pro", "idl", ";", ""},
      {".js", "javascript", "//", ""},
      {".ts", "typescript", "//", ""},
      {".scala", "scala", "//", ""},
      {".rs", "rust", "//", ""},
      {".robot", "robotframework", "#", ""},
      {".resource", "robotframework", "#", ""},
      {".cs", "csharp", "//", ""},
      {".fsx", "fsharp", "//", ""},
      {".fs", "fsharp", "//", ""},
      {".sos", "sos", "#", ""},
      {".java", "java", "//", ""},
      {".groovy", "groovy", "//", ""},
      {".sage", "sage", "#", ""},
      {".ml", "ocaml", "(*", "*)"},
      {".hs", "haskell", "--", ""},
      {".tcl", "tcl", "#", ""},
      {".mac", "maxima", "/*", "*/"},
      {".gp", "gnuplot", "#", ""},
      {".do", "stata", "//", ""},
      {".sas", "sas", "/*", "*/"},
      {".xsh", "xonsh", "#", ""},
      {".lgt", "logtalk", "%", ""},
      {".logtalk", "logtalk", "%", ""},
      {".lua", "lua", "--", ""},
      {".go", "go", "//", ""},
  };
  return table;
}

// Every cell of a text asks for the same extension, which most often has no row at all (Markdown):
// the answer for the last one asked for is kept instead of walking the table again.
const ScriptLanguage* find_script_language(std::string_view extension) {
  thread_local std::string last_extension;
  thread_local const ScriptLanguage* last_row = nullptr;
  thread_local bool known = false;
  if (known && extension == last_extension) return last_row;
  last_row = nullptr;
  for (const ScriptLanguage& row : language_table()) {
    if (row.extension == extension) {
      last_row = &row;
      break;
    }
  }
  last_extension = extension;
  known = true;
  return last_row;
}

const std::set<std::string, std::less<>>& known_languages() {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> s = {
        "R",      "bash",    "sh",     "python",  "python2",          "python3", "coconut", "javascript",
        "js",     "perl",    "html",   "latex",   "markdown",         "pypy",    "ruby",    "script",
        "svg",    "matlab",  "octave", "idl",     "robotframework",   "sas",     "spark",   "sql",
        "cython", "haskell", "tcl",    "gnuplot", "wolfram language", "c#",      "f#",      "cs",
        "fs",
    };
    for (const ScriptLanguage& row : language_table()) s.emplace(row.language);
    return s;
  }();
  return names;
}

bool is_in_known_languages(std::string_view name) { return known_languages().contains(name); }

std::string normalize_language(std::string_view name) {
  // Language names are ASCII almost always, and lower-cased the same way without a case table.
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string lower = ascii ? std::string(name) : to_lower(name);
  if (ascii) {
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (lower == "r") return "R";
  if (lower.size() > 2 && lower.starts_with("c++")) return "c++";
  if (lower == "cs" || lower == "c#") return "csharp";
  if (lower == "fs" || lower == "f#") return "fsharp";
  if (lower == "sas") return "SAS";
  if (lower == "octave") return "matlab";
  return lower;
}

bool is_same_language(std::string_view a, std::string_view b) {
  return a == b || normalize_language(a) == normalize_language(b);
}

namespace {

// The text at `key` of a JSON object, or nullptr when `obj` is no object or the value is no text.
const std::string* text_at(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// The value at `key` of a JSON object, or nullptr.
const Json* value_at(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const std::string* kernel_language(const Json& metadata) {
  const Json* kernelspec = value_at(metadata, "kernelspec");
  return kernelspec ? text_at(*kernelspec, "language") : nullptr;
}

const std::string* main_language(const Json& metadata) { return tool_metadata_text(metadata, "main_language"); }

// Extensions that name a language in a spelling the table keeps under another row.
std::string fix_up_extension(std::string ext) {
  if (ext == ".r") return ".R";
  if (ext == ".C") return ".cpp";
  if (ext == ".fs") return ".fsx";
  if (ext == ".resource") return ".robot";
  return ext;
}

// The lower-casing rule of notebook languages, gentler than normalize_language.
std::string normalize_notebook_language(std::string_view language) {
  if (language == "R" || language == "sas" || language == "SAS") return std::string(language);
  if (language.size() >= 3 && language.starts_with("C++")) return "c++";
  std::string lower = to_lower(language);
  std::string out;
  out.reserve(lower.size() + 8);
  for (char c : lower) {
    if (c == '#') {
      out += "sharp";
    } else {
      out += c;
    }
  }
  return out;
}

bool is_custom_magic(std::string_view name, const std::vector<std::string>& custom_cell_magics) {
  for (const std::string& m : custom_cell_magics) {
    if (m == name) return true;
  }
  return false;
}

// The language of a first cell line, without touching the lines.
template <class Line>
std::optional<CellMagic> detect_cell_magic(const std::vector<Line>& lines, std::string_view default_language,
                                           const std::vector<std::string>& custom_cell_magics) {
  if (lines.empty()) return std::nullopt;
  std::string_view first = lines.front();
  if (default_language == "csharp") {
    if (!first.starts_with("#!")) return std::nullopt;
    std::string_view language = trim_unicode(first.substr(2));
    if (!is_in_known_languages(language) || is_same_language(language, default_language)) return std::nullopt;
    return CellMagic{std::string(language), ""};
  }
  if (default_language == "go" && regex_full_match(first, R"(%%\s*|%%\s+-.*)")) return std::nullopt;
  if (!first.starts_with("%%")) return std::nullopt;
  std::string_view rest = first.substr(2);
  size_t space = rest.find(' ');
  std::string_view language = rest.substr(0, space);
  std::string_view arguments = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  if (!is_in_known_languages(language) && !is_custom_magic(language, custom_cell_magics)) return std::nullopt;
  // A magic naming the notebook's own language ("%%python" in a Python notebook) runs the cell another
  // way and stays a line of it: taken for the cell's language, it would read back as no language.
  if (is_same_language(language, default_language)) return std::nullopt;
  return CellMagic{std::string(language), std::string(arguments), space != std::string_view::npos};
}

template <class Line>
std::optional<CellMagic> take_cell_magic(std::vector<Line>& lines, std::string_view default_language,
                                         const std::vector<std::string>& custom_cell_magics) {
  std::optional<CellMagic> magic = detect_cell_magic(lines, default_language, custom_cell_magics);
  if (magic) lines.erase(lines.begin());
  return magic;
}

// The language named by most code cells. A raw cell runs nowhere, and a text may hold it in a form
// that names a language or in one that names none: counted, it would make the main language of a
// text hang on the form its raw cells took.
std::string vote_main_language(const std::vector<Cell>& cells) {
  std::vector<std::string_view> named;
  for (const Cell& cell : cells) {
    if (cell.cell_type != CellType::Code) continue;
    if (const std::string* language = text_at(cell.metadata, "language")) named.push_back(*language);
  }
  return voted_main_language(named);
}

void record_main_language(Json& metadata, const std::string& main) {
  if (Json* own = tool_metadata_for_update(metadata)) (*own)["main_language"] = main;
}

// Writes a cell of a second language back as a cell magic in front of its source. A "#!" magic
// names its language alone, and its arguments stay in the metadata.
void turn_into_cell_magic(Cell& cell, const std::string& language, std::string_view magic) {
  std::string header = std::string(magic) + language;
  auto args = cell.metadata.find("magic_args");
  if (args != cell.metadata.end() && magic != "#!") {
    if (args->is_string()) header += " " + args->get<std::string>();
    cell.metadata.erase(args);
  }
  cell.metadata.erase("language");
  // A magic with no body is the header alone: a line feed after it would be a body line of its own.
  cell.source = cell.source.empty() ? header : header + "\n" + cell.source;
}

template <class Line>
std::vector<std::string> prefix_lines(const std::vector<Line>& lines, std::string_view comment,
                                      std::string_view suffix) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const Line& l : lines) {
    std::string_view line = l;
    std::string s;
    if (comment.empty()) {
      s = line;
    } else {
      s.reserve(comment.size() + line.size() + suffix.size() + 2);
      s += comment;
      // A line of carriage returns alone ending the comment reads back with fewer of them, a line
      // break taking one on each trip, and then as an empty line: it gets no space after the
      // comment, as that line.
      if (line.find_first_not_of('\r') != std::string_view::npos || (!suffix.empty() && !line.empty())) s += ' ';
      s += line;
      if (!suffix.empty()) {
        s += ' ';
        s += suffix;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

template <class Line>
std::vector<std::string_view> strip_lines(const std::vector<Line>& lines, std::string_view comment,
                                          std::string_view suffix) {
  std::vector<std::string_view> out;
  out.reserve(lines.size());
  for (const Line& l : lines) out.push_back(strip_comment_from_line(l, comment, suffix));
  return out;
}

}  // namespace

std::optional<std::string> extension_from_metadata(const Json& metadata) {
  const Json* language_info = value_at(metadata, "language_info");
  const std::string* kernel = kernel_language(metadata);
  if (language_info && language_info->is_object()) {
    if (const std::string* ext = text_at(*language_info, "file_extension")) {
      if (*ext == ".py" && kernel && *kernel == "sage") return ".sage";
      return fix_up_extension(*ext);
    }
  }
  const std::string* language = kernel ? kernel : main_language(metadata);
  if (!language) return std::nullopt;
  std::string wanted = normalize_language(*language);
  for (const ScriptLanguage& row : language_table()) {
    if (normalize_language(row.language) == wanted) return fix_up_extension(std::string(row.extension));
  }
  return std::nullopt;
}

std::optional<std::string> notebook_language(const Json& metadata, std::string_view extension) {
  if (const std::string* main = main_language(metadata)) return normalize_notebook_language(*main);
  if (const std::string* kernel = kernel_language(metadata)) return normalize_notebook_language(*kernel);
  if (const ScriptLanguage* row = find_script_language(extension)) return normalize_notebook_language(row->language);
  return std::nullopt;
}

std::optional<std::string> reading_language(const Json& metadata, std::string_view extension) {
  if (std::optional<std::string> named = notebook_language(metadata, extension)) return named;
  // A record that is no object (null, say), or whose main language is no text, cannot take a voted
  // language, and the text is written back in the one taken where none is named.
  if (!metadata.is_object()) return std::nullopt;
  auto own = metadata.find(TOOL_METADATA_KEY);
  if (own == metadata.end() || (own->is_object() && !own->contains("main_language"))) return std::nullopt;
  return std::string("python");
}

std::optional<CellMagic> cell_magic_language(std::vector<std::string_view>& lines, std::string_view default_language,
                                             const std::vector<std::string>& custom_cell_magics) {
  return take_cell_magic(lines, default_language, custom_cell_magics);
}

std::optional<CellMagic> cell_magic_language(std::vector<std::string>& lines, std::string_view default_language,
                                             const std::vector<std::string>& custom_cell_magics) {
  return take_cell_magic(lines, default_language, custom_cell_magics);
}

std::string voted_main_language(std::span<const std::string_view> languages) {
  std::map<std::string, double> tally = {{"python", 0.5}};
  for (std::string_view language : languages) {
    if (!language.empty()) tally[normalize_language(language)] += 1.0;
  }
  // Ties go to the name first in byte order, so the choice does not depend on cell order.
  auto best = tally.begin();
  for (auto it = tally.begin(); it != tally.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  // The winner is taken, and recorded, the way the notebook's language is read from its record
  // ("#" as "sharp"): the text is written in that form, and a cell in the other one would read
  // back as in a language of its own.
  return normalize_notebook_language(best->first);
}

void settle_cell_languages(Json& metadata, std::vector<Cell>& cells, std::string_view extension,
                           const std::vector<std::string>& custom_cell_magics) {
  std::optional<std::string> found = reading_language(metadata, extension);
  std::string main = found ? *found : vote_main_language(cells);
  // A main language recorded already stays as it is, one that names none (null) or one spelled
  // otherwise than its normal form included: the header written back shows it.
  const Json* own = tool_metadata(metadata);
  const bool recorded = own && own->contains("main_language");
  if (!cells.empty() && !kernel_language(metadata) && !recorded) record_main_language(metadata, main);
  std::string_view magic = main == "csharp" ? "#!" : "%%";
  for (Cell& cell : cells) {
    const std::string* text = text_at(cell.metadata, "language");
    if (!text) continue;
    std::string language = *text;
    // The canonical name of the notebook's language is the notebook's language ("R" where the kernel
    // says "r"): a chunk of it reads back under that name whatever spelling it was written with.
    if (language == main || language == normalize_language(main)) {
      cell.metadata.erase("language");
    } else if (normalize_language(language) == main) {
      continue;
    } else if (is_in_known_languages(language) || is_custom_magic(language, custom_cell_magics)) {
      turn_into_cell_magic(cell, language, magic);
    }
  }
}

std::vector<std::string> prefix_lines_with_comment(const std::vector<std::string_view>& lines, std::string_view comment,
                                                   std::string_view suffix) {
  return prefix_lines(lines, comment, suffix);
}

std::vector<std::string> prefix_lines_with_comment(const std::vector<std::string>& lines, std::string_view comment,
                                                   std::string_view suffix) {
  return prefix_lines(lines, comment, suffix);
}

std::string_view strip_comment_from_line(std::string_view line, std::string_view comment, std::string_view suffix) {
  if (comment.empty()) return line;
  if (line.starts_with(comment)) {
    line.remove_prefix(comment.size());
    if (line.starts_with(' ')) line.remove_prefix(1);
  }
  if (!suffix.empty() && line.ends_with(suffix)) {
    line.remove_suffix(suffix.size());
    if (line.ends_with(' ')) line.remove_suffix(1);
  }
  return line;
}

std::vector<std::string_view> strip_comment_from_lines(const std::vector<std::string_view>& lines,
                                                       std::string_view comment, std::string_view suffix) {
  return strip_lines(lines, comment, suffix);
}

std::vector<std::string_view> strip_comment_from_lines(const std::vector<std::string>& lines, std::string_view comment,
                                                       std::string_view suffix) {
  return strip_lines(lines, comment, suffix);
}

}  // namespace nbw
