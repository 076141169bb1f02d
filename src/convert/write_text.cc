// Writing a Notebook as a text notebook (or as ipynb when the format says so).
#include "convert/write_text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <utility>

#include "convert/read_text.h"
#include "convert/text_core.h"
#include "formats/format_spec.h"
#include "formats/guess.h"
#include "formats/header.h"
#include "formats/registry.h"
#include "model/tool_metadata.h"
#include "text/code_scan.h"
#include "text/languages.h"
#include "util/files.h"
#include "util/lines.h"
#include "util/regex.h"

namespace nbw {
namespace {

// True when `path` is a regular file whose first line ends with CR LF. Only the first line (up to
// a bounded length) is read: a file written on Windows uses one ending throughout.
bool existing_file_uses_crlf(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  std::string first;
  constexpr size_t kMaxFirstLine = 1 << 20;
  for (char c; first.size() < kMaxFirstLine && in.get(c);) {
    first.push_back(c);
    if (c == '\n') break;
  }
  return first.size() >= 2 && first.ends_with("\r\n");
}

// `text` with a carriage return before every line feed that has none: a line that ends with a
// carriage return of its own was already ended by CR LF when the lines were joined.
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  for (size_t i = 0; i < text.size(); ++i) {
    // A line ending with a CR of its own already ends with CR LF.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

// More blank lines than this, requested by all cells' `lines_to_next_cell` together, is refused
// rather than written: no real notebook asks for it, and a hostile one could exhaust memory.
constexpr uint64_t kMaxRequestedBlankLines = 1'000'000;

// The exported lines of all cells. Lines that view the cell's own source are kept as views (the
// notebook outlives the writing); the others are copied into large blocks as soon as they are
// exported, so that the exporter and everything it allocated can go right away.
class ExportedCells {
 public:
  explicit ExportedCells(const Notebook& nb) {
    cells_.reserve(nb.cells.size());
    size_t lines = 0;
    for (const Cell& cell : nb.cells) lines += count_line_feeds(cell.source) + 3;
    lines_.reserve(lines);
  }

  void add(const Cell& cell, const CellExporter& exporter, const ExportedLines& lines) {
    cells_.push_back(Range{lines_.size(), lines.size(), exporter.state().lines_to_next_cell, exporter.is_code(),
                           exporter.ends_with_end_marker()});
    const char* source_begin = cell.source.data();
    const char* source_end = source_begin + cell.source.size();
    for (std::string_view line : lines.views()) {
      bool in_source = line.data() >= source_begin && line.data() + line.size() <= source_end;
      if (line.empty()) {
        lines_.emplace_back();
      } else {
        lines_.push_back(in_source ? line : store(line));
      }
    }
  }

  struct Range {
    size_t first = 0;
    size_t count = 0;
    std::optional<uint64_t> lines_to_next_cell;
    bool is_code = false;
    bool ends_with_end_marker = false;
  };
  const std::vector<Range>& cells() const { return cells_; }
  std::span<const std::string_view> lines_of(size_t cell) const {
    return std::span<const std::string_view>(lines_).subspan(cells_[cell].first, cells_[cell].count);
  }
  // Frees the line list once the lines are assembled elsewhere; the text the lines view stays. A
  // long text's list is as large as the assembled one, which need not be held twice while the text
  // is joined.
  void drop_line_list() {
    std::vector<std::string_view>().swap(lines_);
    std::vector<Range>().swap(cells_);
  }

 private:
  // Blocks start small and double up to the largest size, so that a short text does not pay for
  // a large allocation and a long one needs few blocks.
  static constexpr size_t kFirstBlockSize = 4096;
  static constexpr size_t kLargestBlockSize = 1 << 20;

  // A copy of `line` in a block that never moves.
  std::string_view store(std::string_view line) {
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < line.size()) {
      const size_t next =
          blocks_.empty() ? kFirstBlockSize : std::min(2 * blocks_.back().capacity(), kLargestBlockSize);
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(next, line.size()));
    }
    std::string& block = blocks_.back();
    size_t offset = block.size();
    block.append(line);
    return std::string_view(block.data() + offset, line.size());
  }

  std::vector<std::string> blocks_;  // moving a block keeps its characters in place
  std::vector<std::string_view> lines_;
  std::vector<Range> cells_;
};

// The lines of all cells, each followed by its blank lines and separators. Built from the last
// cell to the first in one buffer filled from its end, so that "the text after the cell" that the
// PEP 8 rule reads is always a contiguous view and nothing is copied twice.
// Line views filled from the end of one allocation. Nothing is set before it is written: the
// room is the size of all lines of a long text, and filling it first would touch it twice.
class AssembledLines {
 public:
  explicit AssembledLines(size_t capacity)
      : data_(std::allocator<std::string_view>().allocate(capacity)), capacity_(capacity), first_(capacity) {}
  AssembledLines(AssembledLines&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        first_(std::exchange(other.first_, 0)) {}
  AssembledLines& operator=(AssembledLines&&) = delete;
  ~AssembledLines() {
    if (data_) std::allocator<std::string_view>().deallocate(data_, capacity_);
  }

  void put_front(std::string_view line) { std::construct_at(data_ + --first_, line); }
  std::span<const std::string_view> lines() const { return {data_ + first_, capacity_ - first_}; }

 private:
  std::string_view* data_;
  size_t capacity_;
  size_t first_;
};

Result<AssembledLines, NotebookError> assemble_cells(const ExportedCells& exported, std::string_view ext,
                                                     TextWriteRules* rules) {
  const std::vector<ExportedCells::Range>& ranges = exported.cells();
  uint64_t capacity = 0;
  uint64_t requested_blank_lines = 0;
  std::vector<WrittenCell> cells;
  cells.reserve(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    const ExportedCells::Range& cell = ranges[i];
    requested_blank_lines += cell.lines_to_next_cell.value_or(0);
    if (requested_blank_lines > kMaxRequestedBlankLines) {
      return NotebookError::other("The cells' lines_to_next_cell metadata asks for more than " +
                                  std::to_string(kMaxRequestedBlankLines) + " blank lines");
    }
    capacity += cell.count + cell.lines_to_next_cell.value_or(2) + 2;
    cells.push_back(WrittenCell{exported.lines_of(i), cell.is_code, cell.ends_with_end_marker});
  }

  AssembledLines buffer(capacity + 1);
  auto put = [&](std::string_view line) { buffer.put_front(line); };
  auto put_separator_before = [&](size_t i, bool first) {
    if (!rules) return;
    if (std::optional<std::string_view> separator = rules->separator_before(cells, i, first)) put(*separator);
  };
  const bool first_left_out = rules && !cells.empty() && rules->leaves_out_first(cells[0]);
  for (size_t i = cells.size(); i-- > 0;) {
    std::span<const std::string_view> lines = cells[i].lines;
    const bool has_next = i + 1 < cells.size();
    if (i == 0 && first_left_out) {
      if (has_next) put_separator_before(1, /*first=*/true);
      continue;
    }
    std::span<const std::string_view> after = buffer.lines();

    const std::optional<uint64_t>& asked = ranges[i].lines_to_next_cell;
    // No reader takes more than two blank lines for the gap after a cell: more would read back as
    // lines of a cell or as an empty cell.
    size_t blank_lines = asked ? std::min<uint64_t>(*asked, 2) : pep8_blank_lines(lines, after, ext);
    // A cell that ends with a blank line already holds one of the two blank lines PEP 8 asks
    // for: a third would read back as a blank line more in the cell, or as an empty cell.
    if (!asked && blank_lines > 1 && !lines.empty() && is_blank_line(lines.back())) blank_lines = 1;
    if (has_next) put_separator_before(i + 1, /*first=*/false);
    if (rules) blank_lines = rules->blank_lines_after(cells, i, blank_lines);
    for (size_t k = 0; k < blank_lines; ++k) put("");
    for (size_t k = lines.size(); k-- > 0;) put(lines[k]);
  }
  if (!cells.empty() && !first_left_out) put_separator_before(0, /*first=*/true);
  return buffer;
}

// The lines of `leading`, the header text, `blank_lines` empty lines and the lines of `body`, joined
// by line feeds. The text is laid out in the header's own buffer, which a large header reserved
// room in: a header of tens of megabytes is then neither copied nor held twice.
std::string join_with_line_feeds(std::span<const std::string> leading, std::string header, size_t blank_lines,
                                 std::span<const std::string_view> body) {
  const bool has_header = !header.empty();
  size_t count = leading.size() + (has_header ? 1 : 0) + blank_lines + body.size();
  // A line ending with a carriage return of its own is ended by CR LF (a second CR), so that the
  // line break after it does not take its CR: it reads back as the line it is.
  auto ends_with_cr = [](std::string_view line) { return line.ends_with('\r'); };
  size_t own_crs = static_cast<size_t>(std::count_if(leading.begin(), leading.end(), ends_with_cr) +
                                       std::count_if(body.begin(), body.end(), ends_with_cr)) +
                   (ends_with_cr(header) ? 1 : 0);
  size_t bytes = count + header.size() + own_crs;
  for (const std::string& l : leading) bytes += l.size();
  for (std::string_view l : body) bytes += l.size();
  // Appended rather than filled in place: a text of tens of megabytes is then written once, not
  // cleared first. One byte more for the final line feed a file gets.
  std::string out = std::move(header);
  out.reserve(bytes + 1);
  std::string before;  // the leading lines, which go before the header
  for (const std::string& l : leading) {
    before += l;
    if (ends_with_cr(l)) before.push_back('\r');
    before.push_back('\n');
  }
  if (has_header) {
    if (ends_with_cr(out)) out.push_back('\r');
    out.insert(0, before);
  } else {
    out = std::move(before);
    out.reserve(bytes + 1);
    if (!out.empty()) out.pop_back();  // the line feed after the last leading line comes with the next line
  }
  bool first = out.empty();
  auto add = [&](std::string_view line) {
    if (!first) out.push_back('\n');
    first = false;
    out.append(line);
    if (ends_with_cr(line)) out.push_back('\r');
  };
  for (size_t k = 0; k < blank_lines; ++k) add("");
  for (std::string_view l : body) add(l);
  // The last line has no line feed after it, unless it needs its CR LF.
  if (!out.empty() && out.back() == '\r') out.push_back('\n');
  return out;
}

// A format recorded in the notebook names the format actually written, so that reading the text
// back does not take it for the format the notebook came from (a light script converted to
// percent must not say "light"). None is added: the header holds the notebook's own metadata.
void name_the_written_format(Json& metadata, const TextFormat& row) {
  Json* own = tool_metadata(metadata);
  if (!own) return;
  auto representation = own->find("text_representation");
  if (representation == own->end() || !representation->is_object()) return;
  (*representation)["extension"] = std::string(row.extension);
  (*representation)["format_name"] = std::string(row.format_name);
}

// A Markdown text holding a pandoc div line (":::") would read back as pandoc's Markdown, which is
// refused: such a text records the format it is written in, which the reader takes over the guess.
void name_markdown_holding_divs(Json& metadata, const TextFormat& row, const std::vector<Cell>& cells) {
  if (row.format_name != "markdown") return;
  auto div_line = [](std::string_view source) {
    for (size_t at = source.find(":::"); at != std::string_view::npos; at = source.find(":::", at + 1)) {
      if (at == 0 || source[at - 1] == '\n') return true;
    }
    return false;
  };
  if (std::none_of(cells.begin(), cells.end(), [&](const Cell& cell) { return div_line(cell.source); })) return;
  Json* own = tool_metadata_for_update(metadata);
  if (!own) return;
  (*own)["text_representation"] = Json{{"extension", std::string(row.extension)}, {"format_name", "markdown"}};
}

// The lines between the "---" lines of a raw cell that the header reader made of root-level YAML,
// when they read back as that cell from inside a header: none is a delimiter or the `jupyter` key,
// and the cell has no metadata beyond its spacing.
std::optional<std::vector<std::string_view>> header_root_lines(const Cell& cell) {
  if (cell.cell_type != CellType::Raw) return std::nullopt;
  for (const auto& [key, value] : cell.metadata.items()) {
    if (key != "lines_to_next_cell") return std::nullopt;
  }
  std::string_view source = cell.source;
  if (source.size() < 8 || !source.starts_with("---\n") || !source.ends_with("\n---")) return std::nullopt;
  // Every line counts, a last empty one too (the header reader joins the lines with line feeds).
  std::vector<std::string_view> lines;
  std::string_view rest = source.substr(4, source.size() - 8);
  for (size_t nl = rest.find('\n');; nl = rest.find('\n')) {
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  for (std::string_view& line : lines) {
    // A carriage return before a line feed is part of the line break, as in the lines of a cell.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (regex_search(line, "^---\\s*$") || regex_search(line, "^jupyter\\s*:\\s*$")) {
      return std::nullopt;
    }
  }
  return lines;
}

// The working keys of the notebook metadata `metadata` (an object, or nothing when it is not one).
Json working_metadata(const Json& metadata) {
  Json working = Json::object();
  if (!metadata.is_object()) return working;
  for (std::string_view key : kWorkingMetadataKeys) {
    if (auto it = metadata.find(key); it != metadata.end()) working[std::string(key)] = *it;
  }
  return working;
}

// The members of the metadata being written, in key order: the working keys as the writing steps
// left them in `working`, every other key where it stands in `metadata`.
std::vector<YamlMember> metadata_members(const Json& metadata, const Json& working) {
  std::vector<YamlMember> members;
  for (const auto& [key, value] : working.get_ref<const Json::object_t&>()) members.push_back({key, &value});
  if (metadata.is_object()) {
    for (const auto& [key, value] : metadata.get_ref<const Json::object_t&>()) {
      if (!is_working_metadata_key(key)) members.push_back({key, &value});
    }
  }
  // Both parts are in key order already: one merge puts them in the map's order.
  auto middle = members.begin() + static_cast<std::ptrdiff_t>(working.size());
  std::inplace_merge(members.begin(), middle, members.end(),
                     [](const YamlMember& a, const YamlMember& b) { return a.key < b.key; });
  return members;
}

// Writes the cells of `nb` in the format `spec` (whose table row is `row`) with the metadata whose
// working keys are `metadata` (the rest stands in `nb`); `otherwise` tells whether the reader may
// read the text back as other cells.
Result<std::string, NotebookError> write_text_cells_once(const Notebook& nb, FormatSpec spec, const TextFormat& row,
                                                         Json metadata, const FormatSpec* defaults, bool& otherwise) {
  if (std::optional<NotebookError> refused = refusal(row)) return *refused;
  const std::string ext(spec_text(spec, "extension"));
  const std::string main_language = notebook_language(metadata, ext).value_or("python");
  fill_options_from_metadata(spec, metadata, defaults);

  std::vector<std::string> leading = script_leading_lines(metadata, ext);
  name_the_written_format(metadata, row);
  name_markdown_holding_divs(metadata, row, nb.cells);
  // An empty record of ours (say one that held only the shebang, now a leading line) reads back as
  // none: written, it would only make a header of its own.
  drop_empty_tool_metadata(metadata);
  std::string header = header_text(metadata_members(nb.metadata, metadata), spec, row.header_prefix, row.header_suffix);

  std::unique_ptr<TextWriteRules> rules = create_text_write_rules(row, spec);
  // A family without raw cells writes the raw first cell that root-level YAML in a header reads as
  // back into the header, the one place it reads back from.
  size_t first_cell = 0;
  if (rules && rules->root_level_cell_in_header() && !nb.cells.empty()) {
    if (std::optional<std::vector<std::string_view>> root = header_root_lines(nb.cells[0])) {
      std::vector<std::string_view> delimiter = {"---"};
      const std::string open = prefix_lines_with_comment(delimiter, row.header_prefix, row.header_suffix)[0];
      std::vector<std::string> lines = prefix_lines_with_comment(*root, row.header_prefix, row.header_suffix);
      if (header.empty()) header = open + "\n" + open;
      // The root lines go right after the first delimiter line.
      for (size_t start = 0;;) {
        size_t nl = header.find('\n', start);
        size_t end = nl == std::string::npos ? header.size() : nl;
        if (std::string_view(header).substr(start, end - start) == open) {
          std::string inserted;
          for (const std::string& line : lines) {
            inserted += "\n" + line;
            // A line ending with a carriage return of its own is ended by CR LF, so that the line
            // feed after it does not take its CR.
            if (line.ends_with('\r')) inserted += '\r';
          }
          header.insert(end, inserted);
          first_cell = 1;
          break;
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
  }

  ExportedCells exported(nb);
  if (rules) rules->before_cells(std::span<const Cell>(nb.cells).subspan(first_cell));
  ExporterSettings settings = cell_exporter_settings(row, spec);
  // A language the header leaves out (one a vote found) is found again only by the vote of the
  // cells as written: the reader knows none while it reads them.
  const std::vector<std::string_view> header_lines = split_lines(header);
  const Json named = read_header(header_lines, row.header_prefix, row.header_suffix, ext, false).metadata;
  settings.text_names_language = reading_language(named, ext) == main_language;
  for (size_t index = first_cell; index < nb.cells.size(); ++index) {
    const Cell& cell = nb.cells[index];
    auto exporter = create_cell_exporter(row, settings, cell, main_language, spec);
    if (!exporter.ok()) return std::move(exporter).error();
    if (rules) rules->before_cell(**exporter);
    ExportedLines lines = (*exporter)->cell_to_text();
    if (rules) {
      // The replacement views `lines`, which stays alive until it is added.
      if (std::optional<ExportedLines> rewritten = rules->rewrite_cell(lines, **exporter)) {
        exported.add(cell, **exporter, *rewritten);
        continue;
      }
    }
    exported.add(cell, **exporter, lines);
  }

  auto body = assemble_cells(exported, ext, rules.get());
  if (!body.ok()) return std::move(body).error();
  otherwise = rules && rules->may_read_back_otherwise();
  exported.drop_line_list();

  // Without a header, cells whose first lines read as one (a commented "---" paragraph in a
  // script, a "---" block of Markdown, one with nothing between its "---" lines) would lose their
  // type and place, or their lines: an empty header (a `jupyter` key with no value, which adds no
  // metadata) comes first then.
  std::span<const std::string_view> body_lines = body->lines();
  if (header.empty() && !body_lines.empty()) {
    // The body is only copied behind leading lines when there are some: it can be millions of lines.
    std::vector<std::string_view> top;
    if (!leading.empty()) {
      top.assign(leading.begin(), leading.end());
      top.insert(top.end(), body_lines.begin(), body_lines.end());
    }
    HeaderReadResult seen = read_header(leading.empty() ? body_lines : std::span<const std::string_view>(top),
                                        row.header_prefix, row.header_suffix, ext, true);
    if (seen.has_header || seen.first_cell || seen.start_line > leading.size()) {
      std::vector<std::string_view> empty_header = {"---", "jupyter:", "---"};
      header = join_lines(prefix_lines_with_comment(empty_header, row.header_prefix, row.header_suffix), "\n");
    }
  }

  size_t joint = 0;
  if (!header.empty()) {
    // Every header line is a comment, so its last line decides the blank lines after it alone.
    const std::string_view last_line[] = {std::string_view(header).substr(header.rfind('\n') + 1)};
    joint = pep8_blank_lines(last_line, body_lines, ext);
  }
  return join_with_line_feeds(leading, std::move(header), joint, body_lines);
}

// `write_text_cells_once`, but where the reader may read the text back as other cells, the text
// holds the cells it reads back as, which a writer knowing only each cell's own strings writes
// otherwise (a magic that opens a string the next cell closes stays code in the one, is commented
// in the other): those cells are written instead, until the text is the one they write, so that
// what it reads back as writes it again. Most texts leave no string open at a cell's end, start no
// cell with indented code, nor hold an escape the reader keeps, and are written once.
Result<std::string, NotebookError> write_text_cells(const Notebook& nb, const FormatSpec& spec, const TextFormat& row,
                                                    const Json& metadata, const FormatSpec* defaults) {
  bool otherwise = false;
  Result<std::string, NotebookError> text = write_text_cells_once(nb, spec, row, metadata, defaults, otherwise);
  if (!text.ok() || !otherwise) return text;
  Notebook as_read;
  as_read.nbformat = nb.nbformat;
  as_read.nbformat_minor = nb.nbformat_minor;
  as_read.metadata = nb.metadata;
  for (int trip = 0; trip < 8; ++trip) {
    Result<Notebook, NotebookError> back = read_notebook_text(*text, spec, nullptr, defaults);
    if (!back.ok()) break;
    as_read.cells = std::move(back->cells);
    Result<std::string, NotebookError> again = write_text_cells_once(as_read, spec, row, metadata, defaults, otherwise);
    if (!again.ok() || *again == *text) break;
    text = std::move(again);
  }
  return text;
}

std::string version_text(const Notebook& nb) {
  return std::to_string(nb.nbformat) + "." + std::to_string(nb.nbformat_minor);
}

// The ipynb text: nbweaver's record of a text representation does not belong in it. `metadata`
// holds the working keys as the writing steps left them.
std::string write_as_ipynb(const Notebook& nb, Json metadata) {
  if (Json* own = tool_metadata(metadata)) {
    own->erase("text_representation");
    drop_empty_tool_metadata(metadata);
  }
  if (nb.metadata.is_object() && metadata == working_metadata(nb.metadata)) return write_ipynb(nb);
  Notebook copy = nb;
  if (!copy.metadata.is_object()) copy.metadata = Json::object();
  for (std::string_view key : kWorkingMetadataKeys) copy.metadata.erase(std::string(key));
  for (auto& [key, value] : metadata.get_ref<Json::object_t&>()) copy.metadata[key] = std::move(value);
  return write_ipynb(copy);
}

}  // namespace

Result<std::string, NotebookError> write_notebook_text(const Notebook& nb, std::string_view format,
                                                       std::vector<std::string>* warnings) {
  Result<FormatSpec, NbweaverFormatError> parsed = parse_format(format);
  if (!parsed.ok()) return NotebookError::format(std::move(parsed).error());
  return write_notebook_text(nb, *parsed, warnings);
}

Result<std::string, NotebookError> write_notebook_text(const Notebook& nb, const FormatSpec& format,
                                                       std::vector<std::string>* warnings, const FormatSpec* defaults,
                                                       ParsedFormats* formats) {
  if (nb.nbformat < 4) return NotebookError::unsupported_nbformat(nb.nbformat, nb.nbformat_minor);
  if ((nb.nbformat > 4 || nb.nbformat_minor >= 6) && warnings) {
    warnings->push_back("Warning: Notebooks in nbformat version " + version_text(nb) + " have not been tested.");
  }
  Json metadata = working_metadata(nb.metadata);
  SharedParsedFormats shared(formats);
  const std::vector<FormatSpec> paired = normalize_format_metadata(metadata, shared.get());

  FormatSpec spec = format;
  if (!spec.contains("extension")) spec["extension"] = ".ipynb";  // no particular format: the notebook file
  if (spec_text(spec, "extension") == ".auto") {
    if (auto resolved = resolve_auto_extension(spec, metadata); !resolved) {
      return NotebookError::format(std::move(resolved.error()));
    }
  }
  if (auto checked = check_format(spec); !checked) return NotebookError::format(std::move(checked.error()));
  const std::string ext(spec_text(spec, "extension"));
  if (ext == ".ipynb") return write_as_ipynb(nb, std::move(metadata));

  if (!spec.contains("format_name")) {
    std::optional<std::string> name = default_format_name(metadata, ext, paired, false);
    if (!name && !spec.contains("cell_markers") && find_script_language(ext))
      name = std::string(DEFAULT_SCRIPT_FORMAT_NAME);
    if (name) spec["format_name"] = *name;
  }
  record_format_name_in_pairs(metadata, spec, paired);

  std::optional<std::string_view> format_name;
  if (auto it = spec.find("format_name"); it != spec.end() && it->second.is_string()) {
    format_name = it->second.get_ref<const std::string&>();
  }
  Result<const TextFormat*, NbweaverFormatError> row = find_text_format(ext, format_name);
  if (!row.ok()) return NotebookError::format(std::move(row).error());
  return write_text_cells(nb, spec, **row, metadata, defaults);
}

Status<NotebookError> write_notebook_file(const Notebook& nb, const std::string& path,
                                          std::optional<std::string_view> format, std::vector<std::string>* warnings) {
  if (!format) return write_notebook_file(nb, path, static_cast<const FormatSpec*>(nullptr), warnings);
  Result<FormatSpec, NbweaverFormatError> parsed = parse_format(*format);
  if (!parsed.ok()) return NotebookError::format(std::move(parsed).error());
  return write_notebook_file(nb, path, &*parsed, warnings);
}

Status<NotebookError> write_notebook_file(const Notebook& nb, const std::string& path, const FormatSpec* format,
                                          std::vector<std::string>* warnings, const FormatSpec* defaults,
                                          ParsedFormats* formats) {
  FormatSpec from_path;
  if (!format) {
    std::string extension = std::filesystem::path(path).extension().string();
    from_path["extension"] = extension.empty() ? std::string(".ipynb") : extension;
    format = &from_path;
  }
  Result<std::string, NotebookError> text = write_notebook_text(nb, *format, warnings, defaults, formats);
  if (!text.ok()) return std::move(text).error();
  // Text files end with a line feed; an ipynb file ends where its JSON ends. A notebook without
  // cells or metadata is an empty file: a lone line feed would read back as one empty cell.
  std::string_view extension = spec_text(*format, "extension");
  bool ipynb = extension.empty() || extension == ".ipynb";
  if (!ipynb && !text->empty() && text->back() != '\n') text->push_back('\n');
  // A text file that uses CR LF keeps it when rewritten, so that no line shows as changed.
  if (!ipynb && existing_file_uses_crlf(path)) *text = with_crlf(*text);
  Status<IoError> written = write_file(path, *text);
  if (!written.ok()) return NotebookError::io(std::move(written).error().message);
  return Unit{};
}

}  // namespace nbw
