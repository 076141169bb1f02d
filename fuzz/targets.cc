// The fuzz targets: each parser fed arbitrary bytes, and the properties that tie each writer to its
// reader (what the tool writes reads back as what it read). A property that fails prints both sides
// and aborts, which libFuzzer reports like a crash.
#include "targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "convert/read_text.h"
#include "convert/write_text.h"
#include "formats/cell_exporter.h"
#include "formats/format_spec.h"
#include "formats/header.h"
#include "formats/script_body.h"
#include "formats/yaml.h"
#include "model/json_io.h"
#include "model/metadata_filter.h"
#include "model/notebook.h"
#include "pairing/config.h"
#include "pairing/paired_paths.h"
#include "text/cell_options.h"
#include "text/chunk_options.h"
#include "util/lines.h"
#include "util/utf8.h"

namespace nbw::fuzz {
namespace {

[[noreturn]] void violation(std::string_view what, std::string_view expected, std::string_view actual) {
  std::fprintf(stderr, "PROPERTY VIOLATED: %.*s\n--- expected:\n%.*s\n--- actual:\n%.*s\n---\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(expected.size()), expected.data(),
               static_cast<int>(actual.size()), actual.data());
  std::abort();
}

// JSON values compared through their compact text, so that NaN equals NaN and 1 differs from 1.0.
void expect_same_json(std::string_view what, const Json& expected, const Json& actual) {
  std::string e = to_json_compact(expected);
  std::string a = to_json_compact(actual);
  if (e != a) violation(what, e, a);
}

// The cells in a form that shows every difference that matters to a user: types, sources, metadata.
std::string describe_cells(const Notebook& nb, bool with_metadata) {
  std::string out;
  for (const Cell& cell : nb.cells) {
    out += "[";
    out += cell_type_name(cell.cell_type);
    if (with_metadata) {
      // Without the keys a text format keeps for its own layout (cell markers, blank lines).
      static const std::vector<std::string> layout_keys = parse_metadata_filter(CELL_DEFAULT_FILTER).exclude.names;
      Json metadata = cell.metadata;
      for (const std::string& key : layout_keys) metadata.erase(key);
      // Nor an empty tag list, which the default cell filter never writes (a text with a header
      // and no filter of its own drops it, as every text format does).
      if (auto tags = metadata.find("tags"); tags != metadata.end() && tags->is_array() && tags->empty()) {
        metadata.erase(tags);
      }
      out += " " + to_json_compact(metadata);
    }
    out += "] ";
    append_json_string(out, cell.source);
    out += "\n";
  }
  return out;
}

// Splits `input` at the first `count - 1` line feeds (missing fields are empty).
std::vector<std::string_view> fields(std::string_view input, size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    size_t nl = input.find('\n');
    if (nl == std::string_view::npos) break;
    out.push_back(input.substr(0, nl));
    input.remove_prefix(nl + 1);
  }
  out.push_back(input);
  out.resize(count);
  return out;
}

// The source with each CR LF as LF: a line break in a source is a line break of the text, which
// reads back as LF. A lone CR, one that ends the source too, is data.
std::string with_lf_breaks(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    const bool cr_at_line_end = source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n';
    if (!cr_at_line_end) out.push_back(source[i]);
  }
  return out;
}

// ---- parsers ----

void ipynb(std::string_view input) {
  Result<Notebook, NotebookError> nb = read_ipynb(input);
  if (!nb.ok()) return;
  const std::string first = write_ipynb(*nb);
  Result<Notebook, NotebookError> back = read_ipynb(first);
  if (!back.ok()) violation("ipynb written does not read", "", back.error().display() + "\n" + first);
  const std::string second = write_ipynb(*back);
  if (first != second) violation("ipynb written twice differs", first, second);
}

// Reads `input` in `format`; with valid UTF-8, checks text -> notebook -> text -> notebook keeps
// the cells (types, sources, metadata) of the first reading.
void text_round_trip(std::string_view input, std::string_view format, bool lone_blank_line_is_gap = false) {
  Result<Notebook, NotebookError> nb = read_notebook_text(input, format);
  if (!nb.ok() || !is_valid_utf8(input)) return;
  Result<std::string, NotebookError> text = write_notebook_text(*nb, format);
  if (!text.ok()) return;  // a notebook the format refuses to write (e.g. an unsupported version)
  Result<Notebook, NotebookError> back = read_notebook_text(*text, format);
  if (!back.ok()) violation("written text does not read", *text, back.error().display());
  // Markdown text that holds the end of a region is wrapped in a region of another name, which the
  // reader records as `region_name`: the price of keeping the text whole. Likewise a light cell
  // holding a line like its end marker ends with a longer one, which the reader records as
  // `endofcell`.
  for (size_t i = 0; i < std::min(nb->cells.size(), back->cells.size()); ++i) {
    for (const char* key : {"region_name", "endofcell"}) {
      if (!nb->cells[i].metadata.contains(key)) back->cells[i].metadata.erase(key);
    }
  }
  // A line that ends with a carriage return of its own, inside a cell, gives a source holding CR LF:
  // a line break of the source, which the writer writes as one and which reads back as LF.
  for (Cell& cell : nb->cells) cell.source = with_lf_breaks(cell.source);
  // A cell marker carries no body of one line of white space alone, which the reader leaves to the
  // gap after the cell; only a first cell without options, written without its marker, keeps it.
  // Elsewhere, as in the notebook property, that line is the final blank line of an empty cell.
  if (lone_blank_line_is_gap) {
    for (size_t i = 0; i < std::min(nb->cells.size(), back->cells.size()); ++i) {
      Cell& cell = nb->cells[i];
      const bool lone_blank_line = !cell.source.empty() && cell.source.find('\n') == std::string::npos &&
                                   is_blank_line(cell.source);
      if (cell.cell_type == CellType::Code && lone_blank_line && back->cells[i].source.empty()) cell.source.clear();
    }
  }
  std::string expected = describe_cells(*nb, true);
  std::string actual = describe_cells(*back, true);
  if (expected != actual) {
    violation(std::string(format) + ": text -> notebook -> text -> notebook changed the cells",
              expected + "--- via text:\n" + *text, actual);
  }
}

void percent(std::string_view input) { text_round_trip(input, "py:percent", true); }
void light(std::string_view input) { text_round_trip(input, "py:light"); }
void hydrogen(std::string_view input) { text_round_trip(input, "py:hydrogen", true); }
// A line of a cell as a bare text keeps it: its words, without the white space and comment signs
// in front (text is written commented, and so are magics), and whether it is code, text, or a
// comment in code, which reads back as text when no code line stands in its paragraph.
struct BareLine {
  char kind;  // 'c' code, 't' text, '#' a comment in code
  std::string words;

  bool matches(const BareLine& other) const {
    return words == other.words && (kind == other.kind || kind == '#' || other.kind == '#');
  }
};

// The lines of every cell; `per_cell`, when given, receives how many each cell holds.
std::vector<BareLine> bare_lines(const Notebook& nb, std::vector<size_t>* per_cell = nullptr) {
  std::vector<BareLine> out;
  for (const Cell& cell : nb.cells) {
    const size_t before = out.size();
    for (std::string_view line : split_lines(cell.source)) {
      const size_t code_start = line.find_first_not_of(" \t");
      const size_t words_start = line.find_first_not_of(" \t#");
      if (words_start == std::string_view::npos || is_blank_line(line.substr(words_start))) continue;
      char kind = 't';
      if (cell.cell_type == CellType::Code) kind = line[code_start] == '#' ? '#' : 'c';
      // Nor the carriage returns that end it: the reader joins the lines of a cell with line feeds,
      // so a line that ends with one of its own holds a CR LF line break in the source, unless it
      // is the last line of its cell ("l\r" keeps its CR there), as the texts compared below do.
      std::string_view words = line.substr(words_start);
      while (words.ends_with('\r')) words.remove_suffix(1);
      out.push_back(BareLine{kind, std::string(words)});
    }
    if (per_cell) per_cell->push_back(out.size() - before);
  }
  return out;
}

std::string describe_bare_lines(const std::vector<BareLine>& lines) {
  std::string out;
  for (const BareLine& line : lines) {
    out += line.kind;
    out += ' ';
    append_json_string(out, line.words);
    out += "\n";
  }
  return out;
}

// The text with its blank lines empty and without the carriage returns that end its lines. A cell
// read from marker lines may start with blank lines, which the bare text then holds as the gap after
// an empty cell: white space there is not kept. A line of a cell that ends with a carriage return of
// its own is written with CR LF, and reads back as a source holding CR LF: a line break, written as
// a plain one the next time.
std::string without_line_end_noise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view line : split_lines(text)) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_blank_line(line)) out += line;
    out += '\n';
  }
  return out;
}

// A bare text has no cell markers: it keeps no cell metadata, no cell bounds but the blank lines
// between cells, and no raw cells (they are written as commented text). What a marker-like line
// gave its first reading is lost on the first trip, by design. It keeps every line with the kind of
// its cell (see BareLine), and its own text is a fixed point: text -> notebook -> text T1 -> notebook
// -> text T2 gives T1 == T2, white space of blank lines and carriage returns at line ends aside.
void nomarker(std::string_view input) {
  constexpr std::string_view format = "py:nomarker";
  Result<Notebook, NotebookError> nb = read_notebook_text(input, format);
  if (!nb.ok() || !is_valid_utf8(input)) return;
  Result<std::string, NotebookError> first = write_notebook_text(*nb, format);
  if (!first.ok()) return;
  Result<Notebook, NotebookError> back = read_notebook_text(*first, format);
  if (!back.ok()) violation("written text does not read", *first, back.error().display());
  for (Cell& cell : nb->cells) cell.source = with_lf_breaks(cell.source);
  std::vector<size_t> expected_per_cell, actual_per_cell;
  const std::vector<BareLine> expected = bare_lines(*nb, &expected_per_cell);
  const std::vector<BareLine> actual = bare_lines(*back, &actual_per_cell);
  const bool same = expected.size() == actual.size() &&
                    std::equal(expected.begin(), expected.end(), actual.begin(),
                               [](const BareLine& e, const BareLine& a) { return e.matches(a); });
  if (!same) {
    violation("py:nomarker: text -> notebook -> text -> notebook changed the lines",
              describe_bare_lines(expected) + "--- via text:\n" + *first, describe_bare_lines(actual));
  }
  // A paragraph of comments alone in code, which only a marker line kept as code, reads back as
  // text, and text is written with its own comment prefix ("#x" comes back as "# x"). Cells whose
  // bounds only marker lines gave join or part on the way, and the lines of a cell that now follows
  // a string left open stand inside it, where a magic is no magic and is not commented. Such texts
  // settle one trip later.
  // Cells move also where their number stays (one takes lines its neighbour gives up).
  const bool cells_moved = expected_per_cell != actual_per_cell;
  const bool comments_became_text = std::any_of(nb->cells.begin(), nb->cells.end(), [](const Cell& cell) {
    if (cell.cell_type != CellType::Code) return false;
    bool in_paragraph = false;
    bool comments_alone = true;  // in the paragraph so far
    for (std::string_view line : split_lines(cell.source)) {
      if (is_blank_line(line)) {
        if (in_paragraph && comments_alone) return true;
        in_paragraph = false;
        comments_alone = true;
        continue;
      }
      in_paragraph = true;
      const size_t start = line.find_first_not_of(" \t");
      comments_alone = comments_alone && start != std::string_view::npos && line[start] == '#';
    }
    return in_paragraph && comments_alone;
  });
  std::string settled = std::move(*first);
  for (int trip = comments_became_text || cells_moved ? 0 : 1; trip < 2; ++trip) {
    Result<std::string, NotebookError> again = write_notebook_text(*back, format);
    if (!again.ok()) violation("text read back does not write", settled, again.error().display());
    if (trip == 1) {
      if (without_line_end_noise(settled) != without_line_end_noise(*again)) {
        violation("py:nomarker: the text written again differs", settled, *again);
      }
      break;
    }
    back = read_notebook_text(*again, format);
    if (!back.ok()) violation("written text does not read", *again, back.error().display());
    settled = std::move(*again);
  }
}
void sphinx(std::string_view input) { text_round_trip(input, "py:sphinx"); }
void spin(std::string_view input) { text_round_trip(input, "R:spin"); }
void md(std::string_view input) { text_round_trip(input, "md"); }
void rmd(std::string_view input) { text_round_trip(input, "Rmd"); }

// The header of a script: what it reads writes back to a header that reads the same once the
// writer's own choices (filters, recorded format) have been applied.
void header(std::string_view input) {
  auto read = [](std::string_view text) {
    std::vector<std::string_view> lines = split_lines(text);
    return read_header(lines, "#", "", ".py", false);
  };
  HeaderReadResult first = read(input);
  if (!first.has_header || !is_valid_utf8(input)) return;
  auto rewrite = [&](const Json& metadata) {
    return join_lines(header_lines(metadata, FormatSpec{}, "#", ""), "\n") + "\n";
  };
  const std::string once = rewrite(first.metadata);
  HeaderReadResult second = read(once);
  const std::string twice = rewrite(second.metadata);
  HeaderReadResult third = read(twice);
  expect_same_json("header read back\n" + once, second.metadata, third.metadata);
}

// YAML values read, emitted and read again are the same values.
void yaml(std::string_view input) {
  Result<Json, YamlError> value = parse_yaml(input);
  if (!value.ok()) return;
  const std::string text = emit_yaml(*value);
  Result<Json, YamlError> back = parse_yaml(text);
  if (!back.ok()) violation("emitted YAML does not read", text, back.error().message);
  expect_same_json("YAML read back\n" + text, *value, *back);
}

// Cell options as script markers carry them: the options of a marker line are read, written the
// way the writers write them, and read again to the same metadata (title, type and depth included).
// The first byte chooses whether the text is also read as the title-less option list of a fence.
void cell_options(std::string_view input) {
  if (input.empty()) return;
  const bool fence = input[0] & 1;
  input.remove_prefix(1);
  if (fence) (void)parse_cell_options(input, false);
  ReaderState first;
  parse_script_options(first, input);
  if (!first.metadata || !is_valid_utf8(input) || input.find('\n') != std::string_view::npos) return;
  Json metadata = *first.metadata;
  const std::string text = format_marker_options(metadata, false);
  ReaderState second;
  parse_script_options(second, text);
  expect_same_json("cell options read back\n" + text, *first.metadata, second.metadata.value_or(Json::object()));
}

void chunk_options(std::string_view input) {
  ChunkOptions first = parse_chunk_options(input);
  if (!is_valid_utf8(input) || input.find('\n') != std::string_view::npos) return;
  const std::string text = format_chunk_options(first.language, first.metadata);
  ChunkOptions second = parse_chunk_options(text);
  // Chunk languages are written in lower case, the way R Markdown names its engines.
  if (to_lower(first.language) != to_lower(second.language)) {
    violation("chunk language read back\n" + text, first.language, second.language);
  }
  expect_same_json("chunk options read back\n" + text, first.metadata, second.metadata);
}

// The format value as the printer promises to keep it: a Markdown extension implies the Markdown format
// names, which are not printed.
std::string describe_spec(const FormatSpec& spec) {
  Json j = Json::object();
  for (const auto& [key, value] : spec) j[key] = value;
  const Json* ext = j.contains("extension") ? &j["extension"] : nullptr;
  const bool markdown_ext = ext && ext->is_string() && (*ext == ".md" || *ext == ".markdown" || *ext == ".Rmd");
  if (markdown_ext && (j.value("format_name", Json()) == "markdown" || j.value("format_name", Json()) == "rmarkdown")) {
    j.erase("format_name");
  }
  return to_json_compact(j);
}

// A format string that parses prints to a string that parses to the same format.
void format_string(std::string_view input) {
  Result<FormatSpec, NbweaverFormatError> spec = parse_format(input);
  if (!spec.ok()) return;
  const std::string printed = format_to_string(*spec);
  Result<FormatSpec, NbweaverFormatError> back = parse_format(printed);
  if (!back.ok()) violation("printed format does not parse", printed, back.error().message);
  if (describe_spec(*spec) != describe_spec(*back))
    violation("printed format reads back\n" + printed, describe_spec(*spec), describe_spec(*back));
}

void format_list(std::string_view input) {
  std::vector<FormatSpec> specs = parse_format_list(input);
  const std::string printed = format_list_to_string(specs);
  std::vector<FormatSpec> back = parse_format_list(printed);
  std::string expected, actual;
  for (const FormatSpec& s : specs) expected += describe_spec(s) + "\n";
  for (const FormatSpec& s : back) actual += describe_spec(s) + "\n";
  if (expected != actual) violation("printed format list reads back\n" + printed, expected, actual);
}

void config(std::string_view input, const std::string& name) {
  Result<NbweaverConfig, ConfigError> config = parse_config_text(name, input);
  (void)config;
}

void config_toml(std::string_view input) { config(input, "/project/nbweaver.toml"); }
void config_yaml(std::string_view input) { config(input, "/project/nbweaver.yml"); }
void config_json(std::string_view input) { config(input, "/project/nbweaver.json"); }
void config_pyproject(std::string_view input) { config(input, "/project/pyproject.toml"); }

// Paired paths from "path\nformat\nformats": listing them from any one of them gives the same list.
void paired_paths(std::string_view input) {
  std::vector<std::string_view> f = fields(input, 3);
  Result<FormatSpec, NbweaverFormatError> format = parse_format(f[1]);
  if (!format.ok()) return;
  std::vector<FormatSpec> formats = parse_format_list(f[2]);
  // No working directory and no configuration folders: nothing outside the input decides.
  ConfigEnvironment env;
  env.variables["NBWEAVER_CEILING_DIRECTORIES"] = "/";
  env.variables["XDG_CONFIG_HOME"] = "/nonexistent";
  env.variables["XDG_CONFIG_DIRS"] = "/nonexistent";
  env.variables["HOME"] = "/nonexistent";
  Result<std::vector<PairedPath>, PairingError> paths = list_paired_paths(f[0], *format, formats, env);
  (void)paths;
}

// ---- notebook -> text -> notebook ----

Notebook decode_notebook(std::string_view input) {
  Notebook nb;
  for (size_t start = 0; start <= input.size();) {
    size_t end = input.find('\x1e', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view record = input.substr(start, end - start);
    if (!record.empty()) {
      static constexpr CellType kTypes[] = {CellType::Code, CellType::Markdown, CellType::Raw};
      nb.cells.push_back(new_cell(kTypes[static_cast<unsigned char>(record[0]) % 3], std::string(record.substr(1))));
    }
    start = end + 1;
  }
  nb.metadata["kernelspec"] = Json{{"display_name", "Python 3"}, {"language", "python"}, {"name", "python3"}};
  return nb;
}

// Equal sources (line breaks aside), or sources that differ by one final blank line (a line feed
// and white space only): a script cannot tell a source's final blank line from the blank line
// that separates it from the next cell. A source that is one blank line alone (" ") is that final
// blank line of an empty cell.
bool same_source(std::string_view original, std::string_view actual) {
  const std::string expected = with_lf_breaks(original);
  if (expected == actual) return true;
  if (actual.empty() && expected.find('\n') == std::string::npos && is_blank_line(expected)) return true;
  if (expected.size() <= actual.size() || !std::string_view(expected).starts_with(actual)) return false;
  const std::string_view rest = std::string_view(expected).substr(actual.size());
  return rest.front() == '\n' && is_blank_line(rest.substr(1));
}

// A notebook written in `format` reads back with the same cell types and sources.
void notebook_round_trip(std::string_view input, std::string_view format) {
  if (!is_valid_utf8(input)) return;
  const Notebook nb = decode_notebook(input);
  Result<std::string, NotebookError> text = write_notebook_text(nb, format);
  if (!text.ok()) violation("notebook does not write", std::string(format), text.error().display());
  Result<Notebook, NotebookError> back = read_notebook_text(*text, format);
  if (!back.ok()) violation("written text does not read", *text, back.error().display());
  bool same = nb.cells.size() == back->cells.size();
  for (size_t i = 0; same && i < nb.cells.size(); ++i) {
    same = nb.cells[i].cell_type == back->cells[i].cell_type && same_source(nb.cells[i].source, back->cells[i].source);
  }
  if (!same) {
    violation(std::string(format) + ": notebook -> text -> notebook changed the cells",
              describe_cells(nb, false) + "--- via text:\n" + *text, describe_cells(*back, false));
  }
}

void notebook_percent(std::string_view input) { notebook_round_trip(input, "py:percent"); }
void notebook_hydrogen(std::string_view input) { notebook_round_trip(input, "py:hydrogen"); }
void notebook_light(std::string_view input) { notebook_round_trip(input, "py:light"); }
void notebook_md(std::string_view input) { notebook_round_trip(input, "md"); }
void notebook_rmd(std::string_view input) { notebook_round_trip(input, "Rmd"); }

}  // namespace

const std::vector<Target>& targets() {
  static const std::vector<Target> table = {
      {"ipynb", ipynb},
      {"percent", percent},
      {"light", light},
      {"hydrogen", hydrogen},
      {"nomarker", nomarker},
      {"sphinx", sphinx},
      {"spin", spin},
      {"md", md},
      {"rmd", rmd},
      {"header", header},
      {"yaml", yaml},
      {"cell_options", cell_options},
      {"chunk_options", chunk_options},
      {"format_string", format_string},
      {"format_list", format_list},
      {"config_toml", config_toml},
      {"config_yaml", config_yaml},
      {"config_json", config_json},
      {"config_pyproject", config_pyproject},
      {"paired_paths", paired_paths},
      {"notebook_percent", notebook_percent},
      {"notebook_hydrogen", notebook_hydrogen},
      {"notebook_light", notebook_light},
      {"notebook_md", notebook_md},
      {"notebook_rmd", notebook_rmd},
  };
  return table;
}

void run_target(std::string_view name, std::string_view input) {
  for (const Target& t : targets()) {
    if (t.name == name) return t.run(input);
  }
  std::fprintf(stderr, "unknown fuzz target %.*s\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

std::string encode_cells(const std::vector<std::pair<int, std::string>>& cells) {
  std::string out;
  for (const auto& [type, source] : cells) {
    if (!out.empty()) out += '\x1e';
    out += static_cast<char>('0' + type);
    out += source;
  }
  return out;
}

}  // namespace nbw::fuzz
