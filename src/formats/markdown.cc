// The Markdown and R Markdown formats: both directions.
#include "formats/markdown.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <vector>

#include "model/metadata_filter.h"
#include "text/cell_options.h"
#include "text/chunk_options.h"
#include "text/code_scan.h"
#include "text/languages.h"
#include "text/magics.h"
#include "util/comma_list.h"
#include "util/lines.h"
#include "util/regex.h"
#include "util/utf8.h"

namespace nbw {
namespace {

// ---------------------------------------------------------------------------------------------
// Line syntax shared by the reader and the exporter

constexpr std::string_view kFence = "```";

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

const std::set<std::string, std::less<>>& fence_languages() {
  static const auto* names = new std::set<std::string, std::less<>>([] {
    std::set<std::string, std::less<>> s;
    for (const std::string& name : known_languages()) {
      s.insert(name);
      s.insert(ascii_upper(name));
    }
    return s;
  }());
  return *names;
}

// The fence-language alternation, every name quoted so that it stands for itself ("c++" is the
// text c++, not a repetition of "c").
const std::string& fence_alternation() {
  static const auto* alternation = new std::string([] {
    std::string out;
    for (const std::string& name : fence_languages()) {
      if (!out.empty()) out += '|';
      out += quote_regex(name);
    }
    return out;
  }());
  return *alternation;
}

// What follows the backticks of a Jupyter code fence: white space, a fence language, then nothing or
// white space and options. The notebook's own language counts as a fence language whatever it is
// (a Wren notebook writes its cells under "```wren"); each such pattern is compiled once.
const RE2& fence_rest_pattern(std::string_view notebook_language) {
  static const RE2& known = regex("^(\\s*)(" + fence_alternation() + ")(|\\s.*)$");
  if (notebook_language.empty() || is_fence_language(notebook_language)) return known;
  // Every cell of a text, read or written, asks for the pattern of the same language: the last one
  // is kept rather than its text built and looked up again for each.
  thread_local std::string last_language;
  thread_local const RE2* last = nullptr;
  if (!last || notebook_language != last_language) {
    last = &regex("^(\\s*)(" + fence_alternation() + "|" + quote_regex(notebook_language) + ")(|\\s.*)$");
    last_language = notebook_language;
  }
  return *last;
}

// True when a fence naming `name` opens a code cell of a notebook whose language is
// `notebook_language` (empty when the notebook names none).
bool is_code_fence_language(std::string_view name, std::string_view notebook_language) {
  return is_fence_language(name) || (!notebook_language.empty() && name == notebook_language);
}

size_t leading_backticks(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == '`') ++n;
  return n;
}

size_t longest_backtick_run(std::string_view line) {
  size_t longest = 0;
  for (size_t pos = line.find('`'); pos != std::string_view::npos; pos = line.find('`', pos)) {
    size_t start = pos;
    while (pos < line.size() && line[pos] == '`') ++pos;
    longest = std::max(longest, pos - start);
  }
  return longest;
}

// The start of a Jupyter code fence ("```python key=1"): its number of backticks and its option
// text (the language and what follows it).
struct FenceStart {
  size_t backticks = 0;
  std::string_view options;  // views the line
};

std::optional<FenceStart> match_fence_start(std::string_view line, const RE2& rest_pattern) {
  // The leading backticks are counted by hand rather than by a "(`*)" group: a capture over a
  // megabyte of backticks would make the pattern engine crawl.
  size_t backticks = leading_backticks(line);
  if (backticks < 3) return std::nullopt;
  std::string_view rest = line.substr(backticks);
  if (!RE2::FullMatch(re2::StringPiece(rest.data(), rest.size()), rest_pattern)) return std::nullopt;
  // The groups are contiguous, so together they are the rest of the line as written. (Joining
  // them with extra blanks would widen a title of several words at every reading.)
  return FenceStart{backticks, rest};
}

// The line that closes a code fence: by default "^```\s*$"; after a Jupyter fence start, any line
// holding a run of as many backticks as the opening fence.
struct CodeEnd {
  std::optional<size_t> backticks;

  bool matches(std::string_view line) const {
    if (!backticks) return line.starts_with(kFence) && is_blank_line(line.substr(kFence.size()));
    return line.find('`') != std::string_view::npos && longest_backtick_run(line) >= *backticks;
  }
};

// An R Markdown chunk start "```{r name, echo=FALSE}" ("^```+\{(.*)\}\s*$"): the text inside the
// braces, up to the last closing brace. A chunk whose code holds a line of three backticks opens
// with more of them, as knitr allows.
std::optional<std::string_view> match_chunk_start(std::string_view line) {
  size_t backticks = leading_backticks(line);
  if (backticks < 3 || line.size() <= backticks || line[backticks] != '{') return std::nullopt;
  std::string_view trimmed = trim_unicode(line);  // the start is "```{": only the end is trimmed
  if (trimmed.size() < backticks + 2 || trimmed.back() != '}') return std::nullopt;
  return trimmed.substr(backticks + 1, trimmed.size() - backticks - 2);
}

// A region start "<!-- #region options -->": the region name and the option text.
struct RegionStart {
  std::string_view name;
  std::string_view options;
};

std::optional<RegionStart> match_region_start(std::string_view line) {
  if (!line.starts_with("<!--")) return std::nullopt;
  static const RE2& pattern = regex(R"(^<!--\s*#(region|markdown|md|raw)(.*)-->\s*$)");
  re2::StringPiece name, options;
  if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), pattern, &name, &options)) return std::nullopt;
  return RegionStart{std::string_view(name.data(), name.size()), std::string_view(options.data(), options.size())};
}

const RE2& region_end_pattern(std::string_view name) {
  return regex("^<!--\\s*#end" + quote_regex(name) + "\\s*-->\\s*$");
}

bool matches_region_end(std::string_view line, const RE2& pattern) {
  return line.starts_with("<!--") && RE2::FullMatch(re2::StringPiece(line.data(), line.size()), pattern);
}

// A fence that does not start a Jupyter cell: "^```" in Markdown, "^```([^\{]|\s*$)" in R Markdown.
bool is_other_fence(std::string_view line, bool rmarkdown) {
  if (!line.starts_with(kFence)) return false;
  return !rmarkdown || line.size() == kFence.size() || line[kFence.size()] != '{';
}

bool has_noeval_flag(const Json& metadata) {
  auto it = metadata.find(".noeval");
  return it != metadata.end() && it->is_null();
}

// The language and metadata of a Markdown fence's option text.
struct FenceOptions {
  std::optional<std::string> language;
  Json metadata;
  bool json = false;
};

FenceOptions parse_fence_options(std::string_view text, std::string_view notebook_language) {
  FenceOptions out;
  // The option parser knows only the known languages, and cuts a name at the first sign an option
  // may hold ("y{" reads as "y"): the notebook's own language, written whole, comes first.
  const std::string_view t = trim_unicode(text);
  const size_t n = notebook_language.size();
  if (n != 0 && t.starts_with(notebook_language) && (t.size() == n || t[n] == ' ')) {
    const std::string_view rest = t.substr(n);
    out.language = std::string(notebook_language);
    out.json = is_json_options(rest);
    out.metadata = out.json ? parse_cell_options(rest, /*allow_title=*/false).metadata : parse_option_list(rest);
    if (!out.metadata.is_object()) out.metadata = Json::object();
    return out;
  }
  out.json = is_json_options(text);
  CellOptions parsed = parse_cell_options(text, /*allow_title=*/false);
  if (!parsed.title.empty()) out.language = std::move(parsed.title);
  out.metadata = parsed.metadata.is_object() ? std::move(parsed.metadata) : Json::object();
  return out;
}

// The index of the line that closes the code cell starting at lines[0]: the first line after it
// that closes the fence and does not begin inside a string of `language`. A closing line inside a
// string still closes the cell unless the string closes before the next fence line and that line
// closes the fence in its turn: otherwise the code left its string open, the fence was closed
// there, and the text after it (quotes and all) is no code.
std::optional<size_t> find_code_end(std::span<const std::string_view> lines, std::string_view language,
                                    const CodeEnd& code_end) {
  auto closes = [&](std::string_view line) { return code_end.matches(line); };
  auto fence_like = [&](std::string_view line) {
    return line.starts_with("```") || line.starts_with("~~~") || code_end.matches(line);
  };
  // Only a bare closing line can end the block after a closing line taken for code; a fence that
  // opens the next block means the code left its string open.
  auto bare_close = [&](std::string_view line) {
    return closes(line) && is_blank_line(line.substr(std::min(leading_backticks(line), line.size())));
  };
  return find_code_block_end(lines, QuoteTracker(language), closes, fence_like, bare_close, /*first_is_code=*/false);
}

// The settings the end search of Markdown text depends on.
struct TextSyntax {
  bool rmarkdown = false;
  bool split_at_heading = false;
  std::string notebook_language;  // the language the notebook names, if any
  const RE2* fence_rest = &fence_rest_pattern("");
};

TextSyntax text_syntax(bool rmarkdown, bool split_at_heading, std::string notebook_language) {
  const RE2* fence_rest = &fence_rest_pattern(notebook_language);
  return TextSyntax{rmarkdown, split_at_heading, std::move(notebook_language), fence_rest};
}

// Where the walk over Markdown text stopped, and in which state it was.
struct TextWalk {
  std::optional<CellEnd> end;  // none: the text runs to the end of the lines
  bool in_fenced_block = false;
  bool in_indented_block = false;
};

// The end of a Markdown text cell that starts at lines[0]: two blank lines before text, a region,
// a Jupyter code fence, or (with `split_at_heading`) a heading after a blank line. Fenced and
// indented code blocks of the text are skipped. `code_end` is the closing fence in force; a fence
// start met on the way replaces it.
TextWalk walk_markdown_text(std::span<const std::string_view> lines, const TextSyntax& syntax, CodeEnd& code_end) {
  TextWalk walk;
  size_t prev = 0;  // blank lines right before the current one
  auto ends_before = [&](size_t i) { return CellEnd{prev > 0 && i >= 2 ? i - 1 : i, i, false}; };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (walk.in_fenced_block && code_end.matches(line)) {
      walk.in_fenced_block = false;
      continue;
    }
    if (prev > 0 && line.starts_with("    ") && !is_blank_line(line)) {
      walk.in_indented_block = true;
      prev = 0;
      continue;
    }
    if (walk.in_indented_block && !is_blank_line(line) && !line.starts_with("    ")) {
      walk.in_indented_block = false;
    }
    if (walk.in_indented_block || walk.in_fenced_block) continue;

    if (match_region_start(line)) {
      walk.end = ends_before(i);
      return walk;
    }
    if (line.starts_with(kFence)) {
      if (syntax.rmarkdown) {
        if (match_chunk_start(line)) {
          walk.end = ends_before(i);
          return walk;
        }
      } else if (std::optional<FenceStart> fence = match_fence_start(line, *syntax.fence_rest)) {
        code_end.backticks = fence->backticks;
        FenceOptions options = parse_fence_options(fence->options, syntax.notebook_language);
        bool jupyter = is_code_fence_language(options.language.value_or(""), syntax.notebook_language) &&
                       !(!options.metadata.empty() && has_noeval_flag(options.metadata));
        if (jupyter) {
          walk.end = ends_before(i);
          return walk;
        }
        walk.in_fenced_block = true;
        prev = 0;
        continue;
      }
      if (line.starts_with("```{")) {
        walk.in_fenced_block = true;
        prev = 0;
        continue;
      }
      if (is_other_fence(line, syntax.rmarkdown)) {
        if (prev >= 2) {
          walk.end = CellEnd{i - 2, i, true};
          return walk;
        }
        walk.in_fenced_block = true;
        prev = 0;
        continue;
      }
    }
    bool blank = is_blank_line(line);
    if (syntax.split_at_heading && prev > 0 && !blank && line.starts_with('#')) {
      walk.end = CellEnd{i - 1, i, false};
      return walk;
    }
    if (blank) {
      ++prev;
    } else if (prev >= 2) {
      walk.end = CellEnd{i - 2, i, true};
      return walk;
    } else {
      prev = 0;
    }
  }
  return walk;
}

// ---------------------------------------------------------------------------------------------
// Reading

class MarkdownReader final : public CellReaderBase {
 public:
  MarkdownReader(ReaderState state, bool rmarkdown, bool split_at_heading, std::string notebook_language)
      : CellReaderBase(std::move(state)),
        syntax_(text_syntax(rmarkdown, split_at_heading, std::move(notebook_language))) {
    state_.comment.clear();
    state_.comment_suffix.clear();
  }

 private:
  void read_option_line(std::span<const std::string_view> lines) override {
    std::string_view first = lines[0];
    if (syntax_.rmarkdown) {
      if (std::optional<std::string_view> inside = match_chunk_start(first)) {
        if (size_t backticks = leading_backticks(first); backticks > kFence.size()) code_end_.backticks = backticks;
        ChunkOptions chunk = parse_chunk_options(*inside);
        if (!chunk.language.empty()) state_.language = std::move(chunk.language);
        state_.metadata = chunk.metadata.is_object() ? std::move(chunk.metadata) : Json::object();
        return;
      }
    }
    if (std::optional<RegionStart> region = match_region_start(first)) {
      read_region_start(*region);
      return;
    }
    if (!syntax_.rmarkdown) {
      if (std::optional<FenceStart> fence = match_fence_start(first, *syntax_.fence_rest)) read_fence_start(*fence);
    }
  }

  void read_region_start(const RegionStart& region) {
    region_end_ = &region_end_pattern(region.name);
    state_.cell_metadata_json = state_.cell_metadata_json || is_json_options(region.options);
    CellOptions parsed = parse_cell_options(region.options, /*allow_title=*/true);
    Json metadata = parsed.metadata.is_object() ? std::move(parsed.metadata) : Json::object();
    state_.cell_type = region.name == "raw" ? CellType::Raw : CellType::Markdown;
    if (!parsed.title.empty()) metadata["title"] = std::move(parsed.title);
    if (region.name == "markdown" || region.name == "md") metadata["region_name"] = std::string(region.name);
    state_.metadata = std::move(metadata);
  }

  void read_fence_start(const FenceStart& fence) {
    code_end_.backticks = fence.backticks;
    FenceOptions options = parse_fence_options(fence.options, syntax_.notebook_language);
    state_.cell_metadata_json = state_.cell_metadata_json || options.json;
    state_.language = std::move(options.language);
    state_.metadata = std::move(options.metadata);
    if (has_noeval_flag(*state_.metadata)) {
      // The end search still treats the block as code; the ".md" rule then keeps it as text.
      state_.cell_type = CellType::Markdown;
      state_.metadata = Json::object();
      state_.language.reset();
    }
  }

  size_t read_cell_body(std::span<const std::string_view> lines) override { return collect_cell_content(lines); }

  CellEnd locate_cell_end(std::span<const std::string_view> lines) override {
    const size_t total = lines.size();
    if (region_end_) {
      for (size_t i = 0; i < total; ++i) {
        if (matches_region_end(lines[i], *region_end_)) return CellEnd{i, i + 1, true};
      }
      return CellEnd{total, total, false};
    }
    if (state_.metadata) {
      state_.cell_type = CellType::Code;
      std::string_view language =
          state_.language ? std::string_view(*state_.language) : std::string_view(state_.default_language);
      if (std::optional<size_t> end = find_code_end(lines, language, code_end_)) return CellEnd{*end, *end + 1, true};
      return CellEnd{total, total, false};
    }
    state_.cell_type = CellType::Markdown;
    TextWalk walk = walk_markdown_text(lines, syntax_, code_end_);
    return walk.end.value_or(CellEnd{total, total, false});
  }

  EditableLines decode_body(std::span<const std::string_view> body) override {
    EditableLines lines(std::vector<std::string_view>(body.begin(), body.end()));
    if (state_.cell_type != CellType::Code || !is_cell_active(state_.ext, *state_.metadata, true)) return lines;
    // The inverse of the exporter's commenting, in the cell's own language whatever the notebook's:
    // without `comment_magics` only the magics forced with "escape" were commented, and a fenced
    // block is an explicit code cell, so "obj?" help queries were commented and come back too.
    std::string_view language =
        state_.language ? std::string_view(*state_.language) : std::string_view(state_.default_language);
    uncomment_magic_lines(lines, language, /*global_escape=*/state_.comment_magics.value_or(false),
                          /*explicitly_code=*/true);
    return lines;
  }

  void after_inactive_code_rule(std::span<const std::string_view> lines, CellEnd& end) override {
    if (state_.cell_type != CellType::Code || state_.language) return;
    if (state_.ext != ".md" && state_.ext != ".markdown") return;
    // A fence without a Jupyter language is Markdown text, fences included.
    state_.cell_type = CellType::Markdown;
    size_t stop = std::min(end.end + 1, lines.size());
    state_.content = EditableLines(std::vector<std::string_view>(lines.begin(), lines.begin() + stop));
    end.explicit_end = false;
  }

  TextSyntax syntax_;
  CodeEnd code_end_;
  const RE2* region_end_ = nullptr;  // set when the cell is a region
};

// ---------------------------------------------------------------------------------------------
// Writing

// True when these lines, written as they are, read back as exactly one Markdown cell whatever
// comes before and after: the first line is text (a blank or indented first line would be taken
// for the separation or for an indented code block of the cell before), and the end search finds
// no end inside them and leaves no fenced or indented code block open.
bool reads_back_as_one_text_cell(std::span<const std::string_view> lines, const TextSyntax& syntax) {
  if (lines.empty() || is_blank_line(lines[0]) || lines[0].starts_with("    ")) return false;
  CodeEnd code_end;
  TextWalk walk = walk_markdown_text(lines, syntax, code_end);
  return !walk.end && !walk.in_fenced_block && !walk.in_indented_block;
}

// Option text for a region start. A flag (a null value) written alone would read back as the
// region's title, so metadata holding one is written as JSON.
std::string region_options(const Json& metadata, bool json) {
  bool has_null = std::any_of(metadata.begin(), metadata.end(), [](const Json& value) { return value.is_null(); });
  if (json || has_null) return format_cell_options("", metadata, true);
  // Unreadable option text kept from reading may split differently where it now stands (white
  // space other than a blank, say, between a title and the rest): JSON keeps it as it is.
  std::string options = format_cell_options("", metadata, false);
  if (metadata.contains("incorrectly_encoded_metadata")) {
    CellOptions back = parse_cell_options(options, /*allow_title=*/true);
    if (!back.title.empty()) back.metadata["title"] = std::move(back.title);
    if (back.metadata != metadata) return format_cell_options("", metadata, true);
  }
  return options;
}

void erase_empty_active(Json& metadata) {
  auto it = metadata.find("active");
  if (it != metadata.end() && it->is_string() && it->get_ref<const std::string&>().empty()) metadata.erase(it);
}

class MarkdownExporter final : public CellExporter {
 public:
  MarkdownExporter(ExporterState state, const Cell& cell, bool rmarkdown)
      : CellExporter(std::move(state)), cell_(cell), rmarkdown_(rmarkdown) {
    if (rmarkdown_) {
      state_.ext = ".Rmd";
      state_.comment.clear();
    }
  }

  void set_open_string_fence(size_t backticks) override { open_string_fence_ = backticks; }

  // Writes a leading "%%lang" line as a line of the cell, not as its language.
  void keep_cell_magic() { keep_cell_magic_ = true; }

  // True when the cell names a language of its own other than the one a leading "%%lang" line gave
  // it: the reader takes the one it names, and the magic, written as the language, would be lost.
  bool names_own_language() const {
    auto own = state_.unfiltered_metadata.find("language");
    return own != state_.unfiltered_metadata.end() && own->is_string() &&
           own->get_ref<const std::string&>() != state_.language;
  }

  ExportedLines cell_to_text() override {
    if (state_.cell_type == CellType::Markdown) return text_cell();
    // A cell that is only a "%%lang" line keeps it: an empty cell of that language would read
    // back with a line break after the magic. A raw cell is no code, so its first line is text.
    if (state_.source.empty() || state_.cell_type == CellType::Raw || keep_cell_magic_ || names_own_language()) {
      undo_cell_magic_language();
    }
    return rmarkdown_ ? chunk() : fenced_cell();
  }

 private:
  TextSyntax syntax() const { return text_syntax(rmarkdown_, fmt_split_at_heading(), state_.default_language); }

  bool fmt_split_at_heading() const { return state_.fmt && spec_bool(*state_.fmt, "split_at_heading", false); }

  ExportedLines region(std::string_view name, const Json& metadata, std::span<const std::string_view> lines) const {
    std::string options = region_options(metadata, state_.cell_metadata_json);
    ExportedLines out;
    out.push_back_owned("<!-- #" + std::string(name) + (options.empty() ? "" : " " + options) + " -->");
    for (std::string_view line : lines) out.push_back(line);
    out.push_back_owned("<!-- #end" + std::string(name) + " -->");
    return out;
  }

  // The cell's metadata through the format's filters, without what construction added for code
  // (a language or magic arguments taken from a leading "%%lang" line, an inactive mark).
  Json own_metadata() const {
    return apply_metadata_filter(state_.unfiltered_metadata, fmt_text(state_, "cell_metadata_filter"),
                                 CELL_DEFAULT_FILTER);
  }

  // Keeps a leading "%%lang" line in the cell's lines instead of taking the cell's language from
  // it (the inactive mark given to raw cells stays).
  void undo_cell_magic_language() {
    bool marked_inactive = state_.metadata.contains("active");
    Json metadata = own_metadata();
    if (marked_inactive && !metadata.contains("active")) metadata["active"] = "";
    state_.metadata = std::move(metadata);
    state_.source = EditableLines(source_to_lines(cell_.source));
    auto own = state_.unfiltered_metadata.find("language");
    bool own_language = own != state_.unfiltered_metadata.end() && own->is_string();
    state_.language = own_language ? own->get<std::string>() : state_.default_language;
  }

  // Text is written as the notebook holds it: a leading "%%lang" line is text, not a language.
  ExportedLines text_cell() {
    std::vector<std::string_view> own_lines = source_to_lines(cell_.source);
    std::span<const std::string_view> lines = own_lines;
    state_.metadata = own_metadata();
    bool looks_like_markup = std::any_of(lines.begin(), lines.end(), [](std::string_view l) {
      return l.starts_with(kFence) || l.starts_with("<!-- #");
    });
    bool plain_reads_back = state_.metadata.empty() && reads_back_as_one_text_cell(lines, syntax());
    if (plain_reads_back && !looks_like_markup) return plain(lines);

    // Only the names the reader records come from `region_name`; any other value stays an option.
    std::string name = "region";
    auto it = state_.metadata.find("region_name");
    if (it != state_.metadata.end() && it->is_string() &&
        (it->get_ref<const std::string&>() == "md" || it->get_ref<const std::string&>() == "markdown")) {
      name = it->get<std::string>();
      state_.metadata.erase(it);
    }
    if (!closes_region_early(name, lines)) return region(name, state_.metadata, lines);
    // The text holds the closing comment of its region ("<!-- #endregion -->"): as it stands it
    // may still read back (unless it starts with a comment, which the blank lines between cells
    // take for a region, or with a fence, whose block the text before it runs on into), else
    // another region name keeps the text whole at the price of a `region_name` entry.
    if (plain_reads_back && !lines[0].starts_with("<!-- #") && !lines[0].starts_with(kFence)) return plain(lines);
    for (std::string_view other : {"region", "md", "markdown"}) {
      if (!closes_region_early(other, lines)) return region(other, state_.metadata, lines);
    }
    return region(name, state_.metadata, lines);
  }

  static ExportedLines plain(std::span<const std::string_view> lines) {
    ExportedLines out;
    for (std::string_view line : lines) out.push_back(line);
    return out;
  }

  static bool closes_region_early(std::string_view name, std::span<const std::string_view> lines) {
    const RE2& end = region_end_pattern(name);
    return std::any_of(lines.begin(), lines.end(), [&](std::string_view l) { return matches_region_end(l, end); });
  }

  // An inactive raw cell between "<!-- #raw -->" and "<!-- #endraw -->", exactly as the notebook
  // holds it.
  ExportedLines raw_region() {
    state_.metadata = own_metadata();
    erase_empty_active(state_.metadata);
    return region("raw", state_.metadata, source_to_lines(cell_.source));
  }

  // The code lines with their magics commented. Only cells active in this format are read back
  // with their magics uncommented, so inactive ones are written as they stand.
  EditableLines code_body() const {
    EditableLines body(std::vector<std::string_view>(state_.source.views().begin(), state_.source.views().end()));
    if (is_cell_active(state_.ext, state_.metadata, true)) {
      comment_magic_lines(body, state_.language, state_.comment_magics, /*explicitly_code=*/true);
    }
    return body;
  }

  ExportedLines fenced_cell() {
    Json& metadata = state_.metadata;
    erase_empty_active(metadata);
    std::string fence_language = state_.language;
    if (auto it = metadata.find("language"); it != metadata.end() && it->is_string()) {
      fence_language = it->get<std::string>();
      metadata.erase(it);
    }
    if (state_.cell_type == CellType::Raw && !is_cell_active(state_.ext, metadata, false)) {
      if (!closes_region_early("raw", source_to_lines(cell_.source))) return raw_region();
      // A raw cell holding its region's closing comment is written as a block of code active
      // nowhere, which reads back as a raw cell.
      if (!metadata.contains("active")) metadata["active"] = "";
    }

    EditableLines body = code_body();
    std::string fence = code_fence_for(body.views());
    if (leaves_string_open(body.views(), fence_language)) fence = open_string_fence(std::move(fence));
    ExportedLines out;
    out.push_back_owned(fence_start(fence, fence_language, metadata));
    out.append(std::move(body));
    out.push_back_owned(std::move(fence));
    return out;
  }

  // The line that opens a code fence: the backticks, the language, then the metadata as options.
  // A line that would not read back as both (unreadable option text kept from reading, a language that holds the
  // notebook's and more) is written in a form that does: the metadata as JSON, and the language
  // there too when it cannot stand in front.
  std::string fence_start(const std::string& fence, const std::string& language, const Json& metadata) const {
    // Options after a language of two words ("wolfram language") read back only in JSON form:
    // otherwise the first word alone is taken for the language.
    bool json = state_.cell_metadata_json || language.find(' ') != std::string::npos;
    std::string line = fence + format_cell_options(language, metadata, json);
    // Without options, such a language reads back whole only when it is a known one: an empty
    // object after it keeps any other whole.
    if (json && metadata.empty() && language.find(' ') != std::string::npos && !is_known_language(language)) {
      line += " {}";
    }
    if (fence_reads_back(line, language, metadata)) return line;
    if (is_fence_language(language) || language == state_.default_language) {
      line = fence + format_cell_options(language, metadata, true);
      if (fence_reads_back(line, language, metadata)) return line;
    }
    const std::string front = is_fence_language(state_.default_language) ? state_.default_language : "python";
    Json with_language = metadata;
    with_language["language"] = language;
    return fence + format_cell_options(front, with_language, true);
  }

  // True when the fence start `line` opens a code cell of `language` with `metadata`, read where
  // the notebook names its main language and, for the main language writing falls back to or one
  // the text does not name, where it names none.
  bool fence_reads_back(std::string_view line, std::string_view language, const Json& metadata) const {
    auto reads_as = [&](std::string_view notebook_language) {
      std::optional<FenceStart> start = match_fence_start(line, fence_rest_pattern(notebook_language));
      if (!start) return false;
      FenceOptions back = parse_fence_options(start->options, notebook_language);
      if (!back.language || !is_code_fence_language(*back.language, notebook_language) ||
          has_noeval_flag(back.metadata)) {
        return false;
      }
      if (auto it = back.metadata.find("language"); it != back.metadata.end()) {
        if (it->is_string()) back.language = it->get<std::string>();
        back.metadata.erase(it);
      }
      return *back.language == language && back.metadata == metadata;
    };
    const bool named = state_.text_names_language && state_.default_language != "python";
    return reads_as(state_.default_language) && (named || reads_as(""));
  }

  ExportedLines chunk() {
    if (!is_cell_active(".Rmd", state_.metadata, true)) state_.metadata["eval"] = false;
    EditableLines body = code_body();
    std::string options = format_chunk_options(state_.language, metadata_naming_main_language());
    // A chunk ends at the first line of three backticks alone outside strings. A raw cell that
    // could end early is kept whole in a raw region, unless it holds that region's closing comment:
    // it then takes a longer fence, as code does.
    if (state_.cell_type == CellType::Raw && chunk_may_not_read_back(body.views()) &&
        !closes_region_early("raw", source_to_lines(cell_.source))) {
      return raw_region();
    }
    // Code holding a line that would close the chunk gets a longer fence than any run of
    // backticks in it.
    std::span<const std::string_view> code = body.views();
    bool closes_early = std::any_of(code.begin(), code.end(), [](std::string_view l) { return CodeEnd{}.matches(l); });
    std::string fence = closes_early ? code_fence_for(code) : std::string(kFence);
    if (leaves_string_open(code, state_.language)) fence = open_string_fence(std::move(fence));
    ExportedLines out;
    out.push_back_owned(fence + "{" + options + "}");
    out.append(std::move(body));
    out.push_back_owned(std::move(fence));
    return out;
  }

  // The front of a chunk header names its language in lower case ("R" apart), the spelling the
  // reader takes for the notebook's language unless the notebook spells it otherwise ("SAS"): a
  // cell in that language then names it among its options too, in the notebook's spelling.
  const Json& metadata_naming_main_language() {
    const std::string& language = state_.language;
    if (language != state_.default_language || state_.metadata.contains("language")) return state_.metadata;
    std::string front = to_lower(language);
    if (front == "r") front = "R";
    if (front == language || front == normalize_language(language)) return state_.metadata;
    state_.metadata["language"] = language;
    return state_.metadata;
  }

  // True when a chunk of `body` might not read back whole: a line of it closes the chunk, or it
  // leaves a string open (the closing line would then count as inside the string). The reader
  // tracks strings in the chunk's language as it reads it back: lower-cased, "r" as R.
  bool chunk_may_not_read_back(std::span<const std::string_view> body) const {
    QuoteTracker tracker(tracked_language(state_.language));
    for (std::string_view line : body) {
      bool quoted = tracker.is_quoted();
      tracker.read_line(line);
      if (!quoted && CodeEnd{}.matches(line)) return true;
    }
    return tracker.is_quoted();
  }

  // The language whose strings the reader tracks in a block of `language`.
  std::string tracked_language(std::string_view language) const {
    if (!rmarkdown_) return std::string(language);
    std::string lower = to_lower(language);
    return lower == "r" ? std::string("R") : lower;
  }

  bool leaves_string_open(std::span<const std::string_view> body, std::string_view language) const {
    return nbw::leaves_string_open(body, tracked_language(language));
  }

  // The reader meets the closing fence of code that leaves a string open inside that string, and
  // takes it for code when the text after it closes the string before a bare fence line of that
  // length: a fence longer than any run of backticks in the notebook has no such line after it.
  std::string open_string_fence(std::string fence) const {
    if (open_string_fence_ > fence.size()) fence.assign(open_string_fence_, '`');
    return fence;
  }

  const Cell& cell_;
  bool rmarkdown_;
  size_t open_string_fence_ = 0;
  bool keep_cell_magic_ = false;
};

std::string_view first_line(std::span<const std::string_view> lines) {
  return lines.empty() ? std::string_view() : lines[0];
}

class MarkdownTextWriteRules : public TextWriteRules {
 public:
  explicit MarkdownTextWriteRules(bool split_at_heading) : split_at_heading_(split_at_heading) {}

  // Longer than any run of backticks in the cells, and than the fences made one longer than those.
  void before_cells(std::span<const Cell> cells) override {
    size_t longest = 0;
    for (const Cell& cell : cells) longest = std::max(longest, longest_backtick_run(cell.source));
    open_string_fence_ = std::max<size_t>(3, longest + 2);
    cells_ = cells;
  }

  void before_cell(CellExporter& exporter) override {
    exporter.set_open_string_fence(open_string_fence_);
    if (!keep_cell_magics_) keep_cell_magics_ = magics_would_turn_the_vote(exporter.state());
    if (*keep_cell_magics_) {
      if (auto* markdown = dynamic_cast<MarkdownExporter*>(&exporter)) markdown->keep_cell_magic();
    }
  }

  // Where the header does not name the notebook's language, the reader finds it by the vote of the
  // code cells as written, in which a cell magic written as its cell's language ("```bash") counts
  // for that language, where the notebook counted the cell for none or its own: when that would
  // turn the vote, the magics stay lines of their cells.
  bool magics_would_turn_the_vote(const ExporterState& state) const {
    if (state.text_names_language || !state.fmt) return false;
    const std::vector<std::string> custom = split_comma_list(spec_text(*state.fmt, "custom_cell_magics"));
    std::vector<std::string_view> with_magics, without;
    for (const Cell& cell : cells_) {
      if (cell.cell_type != CellType::Code) continue;
      const Json* metadata = cell.metadata.is_object() ? &cell.metadata : nullptr;
      auto it = metadata ? metadata->find("language") : cell.metadata.end();
      const bool own_language = metadata && it != metadata->end() && it->is_string();
      const std::string_view language =
          own_language ? std::string_view(it->get_ref<const std::string&>()) : std::string_view(state.default_language);
      without.push_back(language);
      std::vector<std::string_view> lines = source_to_lines(cell.source);
      std::optional<CellMagic> magic = cell_magic_language(lines, state.default_language, custom);
      // The magic's name as the known names or the custom magics hold it, which outlive the vote.
      auto known = magic && !lines.empty() ? known_languages().find(magic->language) : known_languages().end();
      auto named = magic && !lines.empty() && known == known_languages().end()
                       ? std::find(custom.begin(), custom.end(), magic->language)
                       : custom.end();
      // A cell naming a language of its own keeps its magic as a line.
      with_magics.push_back(own_language                       ? language
                            : known != known_languages().end() ? std::string_view(*known)
                            : named != custom.end()            ? std::string_view(*named)
                                                               : language);
    }
    return voted_main_language(with_magics) != voted_main_language(without);
  }

  // The blank lines the reader takes for the gap between two cells, and no more: more would read
  // back as lines of a text cell or as a text cell of their own, fewer would join two text cells.
  size_t blank_lines_after(std::span<const WrittenCell> cells, size_t i, size_t blank_lines) const override {
    if (i + 1 == cells.size()) return std::min<size_t>(blank_lines, 1);
    // A fence or an end marker closes the cell: the reader takes up to two blank lines after it.
    if (cells[i].is_code || first_line(cells[i].lines).starts_with("<!-- #")) return std::min<size_t>(blank_lines, 2);
    const std::string_view next_first = first_line(cells[i + 1].lines);
    const bool heading_splits = split_at_heading_ && !next_first.empty() && next_first.starts_with("#");
    if (cells[i + 1].is_code || next_first.starts_with("<!-- #") || heading_splits) {
      // The reader takes the blank line right before such a start for the gap: a text ending in a
      // blank line of its own needs one more to keep it.
      const bool ends_blank = !cells[i].lines.empty() && is_blank_line(cells[i].lines.back());
      return std::max<size_t>(std::min<size_t>(blank_lines, 1), ends_blank ? 1 : 0);
    }
    // Two text cells in a row are set apart by two blank lines: one would join them.
    return 2;
  }

 private:
  bool split_at_heading_;
  size_t open_string_fence_ = 0;
  std::span<const Cell> cells_;
  std::optional<bool> keep_cell_magics_;  // decided at the first cell
};

}  // namespace

bool is_fence_language(std::string_view name) { return fence_languages().contains(name); }

std::string code_fence_for(std::span<const std::string_view> lines) {
  size_t longest = 0;
  for (std::string_view line : lines) longest = std::max(longest, longest_backtick_run(line));
  return std::string(std::max<size_t>(3, longest + 1), '`');
}

bool is_markdown_extension(std::string_view ext) { return ext == ".md" || ext == ".markdown" || ext == ".Rmd"; }

std::unique_ptr<CellReader> make_markdown_reader(const ReaderOptions& options, std::optional<std::string_view> language,
                                                 bool rmarkdown) {
  std::optional<bool> comment_magics_default;
  if (rmarkdown) comment_magics_default = true;
  ReaderState state = make_reader_state(options, language, "", rmarkdown ? "R" : "python", comment_magics_default);
  state.cell_start_escape = rmarkdown ? &RMARKDOWN_CHUNK_ESCAPE : &MARKDOWN_FENCE_ESCAPE;
  return std::make_unique<MarkdownReader>(std::move(state), rmarkdown, options.split_at_heading,
                                          std::string(language.value_or("")));
}

std::unique_ptr<TextWriteRules> make_markdown_text_write_rules(const FormatSpec& fmt) {
  return std::make_unique<MarkdownTextWriteRules>(spec_bool(fmt, "split_at_heading", false));
}

std::unique_ptr<CellExporter> make_markdown_exporter(ExporterState state, const Cell& cell, bool rmarkdown) {
  return std::make_unique<MarkdownExporter>(std::move(state), cell, rmarkdown);
}

}  // namespace nbw
