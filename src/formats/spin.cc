// The R spin script format: both directions.
#include "formats/spin.h"

#include <re2/re2.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "text/cell_options.h"
#include "text/chunk_options.h"
#include "text/code_scan.h"
#include "text/languages.h"
#include "text/magics.h"
#include "util/lines.h"
#include "util/regex.h"

namespace nbw {
namespace {

constexpr std::string_view kTextPrefix = "#'";

const RE2& start_pattern() {
  static const RE2& re = regex("^#\\+(.*)\\s*$");
  return re;
}

bool is_chunk_start(std::string_view line) {
  return line.starts_with("#+") && RE2::FullMatch(re2::StringPiece(line.data(), line.size()), start_pattern());
}

bool is_text_line(std::string_view line) { return line.size() >= 2 && line.starts_with(kTextPrefix); }

// True when the first non-blank line is indented.
bool starts_indented(std::span<const std::string_view> lines) { return next_nonblank_is_indented(lines); }

// Without a chunk line, a blank line ends the cell unless indented code follows it, and after a
// blank line indented code continues the chunk before: a bare chunk line keeps such a cell whole
// and apart.
bool needs_chunk_line(std::span<const std::string_view> body) {
  if (starts_indented(body) || ends_with_blank_line(body)) return true;
  for (size_t i = 0; i < body.size(); ++i) {
    if (!is_blank_line(body[i])) continue;
    std::span<const std::string_view> rest = body.subspan(i);
    bool code_follows = std::any_of(rest.begin(), rest.end(), [](std::string_view l) { return !is_blank_line(l); });
    if (code_follows && !next_nonblank_is_indented(rest)) return true;
  }
  return false;
}

// The same test for a cell the reader reads as it reads it: blank lines inside the cell's strings
// stay in it.
bool needs_chunk_line_in_strings(std::span<const std::string_view> body, std::string_view language) {
  if (starts_indented(body)) return true;
  QuoteTracker tracker(language);
  for (size_t i = 0; i < body.size(); ++i) {
    const bool quoted = tracker.is_quoted();
    tracker.read_line(body[i]);
    if (!quoted && is_blank_line(body[i]) && !next_nonblank_is_indented(body.subspan(i))) return true;
  }
  return false;
}

// True when a line of `body` inside one of its strings looks like a chunk or text line.
bool holds_quoted_boundary(std::span<const std::string_view> body, std::string_view language) {
  auto boundary_like = [](std::string_view l) { return is_chunk_start(l) || l.starts_with(kTextPrefix); };
  // Most cells hold no such line, and need no walk through their strings.
  if (std::none_of(body.begin(), body.end(), boundary_like)) return false;
  QuoteTracker tracker(language);
  for (std::string_view line : body) {
    if (tracker.is_quoted() && boundary_like(line)) return true;
    tracker.read_line(line);
  }
  return false;
}

// True when the reader keeps every chunk or text line of the code `lines` in the code: each is
// inside a string that closes before the next such line, within the lines.
bool boundaries_read_as_code(std::span<const std::string_view> lines, std::string_view language) {
  QuoteTracker tracker(language);
  bool pending = false;  // a chunk or text line inside a string still open
  for (std::string_view line : lines) {
    if (is_chunk_start(line) || line.starts_with(kTextPrefix)) {
      if (!tracker.is_quoted() || pending) return false;
      pending = true;
    }
    tracker.read_line(line);
    pending = pending && tracker.is_quoted();
  }
  return !pending;
}

// Whether a code cell of `body` (as written, no chunk options) opens with a bare "#+". One that
// holds a chunk or text line inside a string is asked about as the reader reads it: blank lines
// inside its strings stay in it.
bool bare_chunk_line_needed(const ExporterState& s, std::span<const std::string_view> body) {
  const bool needed = holds_quoted_boundary(body, s.default_language)
                          ? needs_chunk_line_in_strings(body, s.default_language)
                          : needs_chunk_line(body);
  if (needed) return true;
  // A "name?" help query is a magic, and is uncommented, only in a cell its chunk line marks as code:
  // one outside strings as code, or as written, where the magics commented before it open none.
  // The body is most often the source itself, line for line: it is asked about once then.
  const std::span<const std::string_view> source = s.source.views();
  const bool body_is_source = std::equal(body.begin(), body.end(), source.begin(), source.end(),
                                         [](std::string_view a, std::string_view b) {
                                           return a.data() == b.data() && a.size() == b.size();
                                         });
  return is_cell_active(s.ext, s.metadata, true) && s.comment_magics &&
         (needs_explicit_cell_start(source, s.language, true) ||
          (!body_is_source && needs_explicit_cell_start(body, s.language, true)));
}

// The chunk or text line `line` as the writer writes it again for the cell it opens or is a line
// of: chunk options in the writer's form, the notebook's own language left out; text after "#' ".
std::string boundary_written_again(std::string_view line, std::string_view default_language) {
  if (!is_chunk_start(line)) {
    std::string_view text = line.substr(kTextPrefix.size());
    if (text.starts_with(' ')) text.remove_prefix(1);
    return text.empty() ? std::string(kTextPrefix) : std::string(kTextPrefix) + " " + std::string(text);
  }
  re2::StringPiece options;
  RE2::FullMatch(re2::StringPiece(line.data(), line.size()), start_pattern(), &options);
  ChunkOptions chunk = parse_chunk_options("r " + std::string(options.data(), options.size()));
  Json metadata = chunk.metadata.is_object() ? std::move(chunk.metadata) : Json::object();
  const bool implied = chunk.language == "R" && default_language != "R";
  if (!chunk.language.empty() && !implied && chunk.language != default_language) {
    metadata["language"] = std::move(chunk.language);
  }
  const std::string written = spin_chunk_options(metadata);
  return written.empty() ? std::string("#+") : "#+ " + written;
}

// Reads `line` into `tracker` as the reader's look past a chunk or text line inside a string reads
// it (see SpinReader::locate_cell_end): a chunk or text line as written again, a magic of
// `language` outside strings as a comment.
void read_as_written_again(QuoteTracker& tracker, std::string_view line, std::string_view default_language,
                           std::string_view language, bool comment_magics) {
  if (is_chunk_start(line) || is_text_line(line)) {
    tracker.read_line(boundary_written_again(line, default_language));
  } else if (tracker.is_quoted() || !is_magic_line(line, language, comment_magics, /*explicitly_code=*/true)) {
    tracker.read_line(line);
  }
}

class SpinReader final : public CellReaderBase {
 public:
  explicit SpinReader(ReaderState state) : CellReaderBase(std::move(state)) {}

 private:
  void read_option_line(std::span<const std::string_view> lines) override {
    std::string_view first = lines[0];
    re2::StringPiece options;
    if (!first.starts_with("#+") ||
        !RE2::FullMatch(re2::StringPiece(first.data(), first.size()), start_pattern(), &options)) {
      return;
    }
    ChunkOptions chunk = parse_chunk_options("r " + std::string(options.data(), options.size()));
    // "#+" names no language: in a notebook of another language, the "R" it reads as is the
    // notebook's own language, which the writer leaves out of the chunk line whatever it is.
    const bool implied = chunk.language == "R" && state_.default_language != "R";
    if (!chunk.language.empty() && !implied) state_.language = std::move(chunk.language);
    state_.metadata = chunk.metadata.is_object() ? std::move(chunk.metadata) : Json::object();
  }

  size_t read_cell_body(std::span<const std::string_view> lines) override { return collect_cell_content(lines); }

  // A first line of a code cell that the writer writes as the cell's chunk line, its language an
  // option; commented, as the writer comments it on a later line of a cell.
  bool is_cell_magic_of_another_language(std::string_view line) const {
    if (line.find("%%") == std::string_view::npos) return false;
    const std::string bare = uncomment_magic_line(line, state_.default_language);
    std::vector<std::string_view> first{bare};
    return cell_magic_language(first, state_.default_language, {}).has_value();
  }

  CellEnd locate_cell_end(std::span<const std::string_view> lines) override {
    const size_t total = lines.size();
    if (!state_.metadata && is_text_line(lines[0])) {
      state_.cell_type = CellType::Markdown;
      for (size_t i = 0; i < total; ++i) {
        if (!is_text_line(lines[i])) return CellEnd{i, is_blank_line(lines[i]) ? i + 1 : i, false};
      }
      return CellEnd{total, total, false};
    }
    state_.cell_type = take_cell_type_option(state_).value_or(CellType::Code);
    QuoteTracker tracker(state_.language ? std::string_view(*state_.language)
                                         : std::string_view(state_.default_language));
    // A chunk start or text line inside a string is code when the string closes before the next
    // such line; still open there, or at the end of the text, the string is one the cell leaves
    // open, and the line is the one written after the cell. The look goes no further than that next
    // line: what it finds does not hang on the cells written after it. It reads the quotes of chunk
    // lines too: a code line like a chunk start is written as it stands, and its own quotes may be
    // the ones that close the string.
    auto is_boundary = [](std::string_view l) { return is_chunk_start(l) || l.starts_with(kTextPrefix); };
    // The look reads the lines it goes over as the writer writes them again, so that in the text
    // written again it finds what it finds here: chunk and text lines as the writer writes them
    // (chunk options in its form, text after "#' "), and magics outside strings, which the writer
    // may write commented or as they stand, as the comments they are then. The line it starts at is
    // read as it stands, as it is written back when it is code; it is code also when the look would
    // take it for code once that line is written again. Else a hand-written chunk or text line
    // whose own quotes leave the string otherwise than the writer's form would read back as code of
    // the cell before it. Only a line whose two forms leave the string differently needs the second
    // look.
    const std::string_view magic_language = state_.language ? std::string_view(*state_.language)
                                                            : std::string_view(state_.default_language);
    auto reading = [&](size_t start, bool start_written_again) {
      return [&, start, start_written_again](QuoteTracker& t, std::span<const std::string_view> ls, size_t j) {
        if (j == start && !start_written_again) {
          t.read_line(ls[j]);
        } else {
          read_as_written_again(t, ls[j], state_.default_language, magic_language, state_.comment_magics.value_or(true));
        }
      };
    };
    auto is_code_in_string = [&](size_t i) {
      // The cell after a text line opens at the line after it: a cell magic there is written as the
      // chunk line of that cell, which the look meets as one.
      std::string_view after_text;
      if (is_text_line(lines[i]) && i + 1 < total && is_cell_magic_of_another_language(lines[i + 1])) {
        after_text = lines[i + 1];
      }
      auto ends_look = [&is_boundary, after_text](std::string_view l) {
        return is_boundary(l) || (!after_text.empty() && l.data() == after_text.data());
      };
      auto closes = [&](bool start_written_again) {
        QuoteTracker t = tracker;
        const auto read = reading(i, start_written_again);
        for (size_t j = i; j < total; ++j) {
          if (j > i && ends_look(lines[j])) return false;
          read(t, lines, j);
          if (!t.is_quoted()) return true;
        }
        return false;
      };
      if (closes(false)) return true;
      QuoteTracker as_it_stands = tracker;
      QuoteTracker as_written_again = tracker;
      as_it_stands.read_line(lines[i]);
      as_written_again.read_line(boundary_written_again(lines[i], state_.default_language));
      return as_it_stands != as_written_again && closes(true);
    };
    // An inactive chunk is written as comment lines, whose quotes open no string even where the
    // tracking does not know the language's comment.
    const bool inactive = state_.metadata && !is_cell_active(state_.ext, *state_.metadata, true);
    for (size_t i = state_.metadata ? 1 : 0; i < total; ++i) {
      std::string_view line = lines[i];
      if (inactive && line.starts_with('#') && !is_boundary(line)) continue;
      bool quoted =
          tracker.is_quoted() &&
          !(is_boundary(line) && !is_code_in_string(i));
      tracker.read_line(line);
      if (quoted) continue;
      if (is_boundary(line)) {
        if (i == 0) return CellEnd{0, 0, false};
        size_t end = i;
        if (is_blank_line(lines[i - 1])) end = (i > 1 && is_blank_line(lines[i - 2])) ? i - 2 : i - 1;
        return CellEnd{end, i, false};
      }
      // A chunk opened by "#+" runs on to the next chunk or text line, blank lines included.
      if (!state_.metadata && is_blank_line(line) && !next_nonblank_is_indented(lines.subspan(i))) {
        if (i > 0) return CellEnd{i, i + 1, false};
        bool second_is_code = total > 1 && !is_blank_line(lines[1]);
        return CellEnd{1, second_is_code ? size_t{1} : size_t{2}, false};
      }
    }
    return CellEnd{total, total, false};
  }
};

class SpinExporter final : public CellExporter {
 public:
  SpinExporter(ExporterState state, const Cell& cell) : CellExporter(std::move(state)), cell_(cell) {
    state_.comment = std::string(kTextPrefix);
  }

  // The cell written after this one, a text or code cell.
  void set_next_cell(const Cell& next) { next_cell_ = &next; }

  ExportedLines cell_to_text() override {
    ExporterState& s = state_;
    auto marker = s.unfiltered_metadata.find("cell_marker");
    bool triple_quotes =
        marker != s.unfiltered_metadata.end() && marker->is_string() && (*marker == R"(""")" || *marker == "'''");
    if (!is_code() && s.metadata.empty() && triple_quotes) {
      s.metadata["cell_type"] = std::string(cell_type_name(s.cell_type));
    }
    if (!is_code()) {
      keep_cell_magic_line();
    } else if (magic_opens_string() || magic_hides_own_language() || magic_names_chunk_language()) {
      keep_cell_magic_line();
      // The keys the magic set go back to the cell's own.
      for (const char* key : {"language", "magic_args"}) {
        auto own = s.unfiltered_metadata.find(key);
        if (own == s.unfiltered_metadata.end()) {
          s.metadata.erase(key);
        } else {
          s.metadata[key] = *own;
        }
      }
    }
    escape_go_cell_magics(s);
    ExportedLines out;
    if (!is_code()) {
      out.append(commented_text(s, s.source.views()));
      return out;
    }

    const bool active = is_cell_active(s.ext, s.metadata, true);
    std::span<const std::string_view> source = s.source.views();
    EditableLines body(std::vector<std::string_view>(source.begin(), source.end()));
    if (active) {
      escape_cell_starts(body, s.cell_start_escape, s.language);
      comment_magics(body, s);
      leave_no_string_open(body, s, next_cell_);
    } else {
      // Every line gains "# ", which no chunk or text line starts with, and the reader takes the
      // comment off as written: an escape here would stay in the cell.
      EditableLines commented;
      for (std::string_view line : body.views()) {
        commented.push_back_owned(line.empty() ? std::string("#") : "# " + std::string(line));
      }
      body = std::move(commented);
      s.metadata["eval"] = false;
    }
    if (active && reads_as_other_language(s)) keep_lines_through_uncommenting(body, source);
    std::string options = spin_chunk_options(s.metadata);
    if (!options.empty()) {
      out.push_back_owned("#+ " + options);
      // An empty body would read back as a blank line after the chunk.
      if (body.size() == 1 && body[0].empty()) return out;
    } else if (bare_chunk_line_needed(s, body.views())) {
      out.push_back("#+");
    }
    out.append(std::move(body));
    return out;
  }

 private:
  // True when the reader takes the code `written` back as the cell's source, with or without a
  // chunk line before it where the cell's options leave that open.
  static bool reads_back_as_source(std::span<const std::string_view> written, const ExporterState& s) {
    const std::span<const std::string_view> source = s.source.views();
    const bool options = !spin_chunk_options(s.metadata).empty();
    for (bool explicit_start : {true, false}) {
      if (!explicit_start && options) break;
      EditableLines lines(std::vector<std::string_view>(written.begin(), written.end()));
      uncomment_magic_lines(lines, s.language, /*global_escape=*/true, explicit_start);
      unescape_cell_starts(lines, s.cell_start_escape, s.language);
      const std::span<const std::string_view> read = lines.views();
      if (!std::equal(read.begin(), read.end(), source.begin(), source.end())) return false;
    }
    return true;
  }

  // Which lines are commented only as the continuation of the magic before them: the reader takes
  // one back only after that magic commented, so each is written the way that magic is.
  static std::vector<bool> continuations(std::span<const std::string_view> original, const EditableLines& commented,
                                         std::string_view language, bool global_escape) {
    std::vector<bool> tied(original.size(), false);
    for (size_t i = 1; i < original.size(); ++i) {
      tied[i] = commented[i] != original[i] && commented[i - 1] != original[i - 1] &&
                !is_magic_line(original[i], language, global_escape, /*explicitly_code=*/true);
    }
    return tied;
  }

  // Magics are commented keeping the strings of the code as a reader of code sees them, some written
  // as they stand. The spin reader also ends a chunk at a chunk or text line outside strings: where
  // a magic written as it stands leaves one outside that the commented magics leave inside a string
  // (where the reader's look past it takes it for code), every magic is commented.
  static void comment_magics(EditableLines& body, const ExporterState& s) {
    auto boundary_like = [](std::string_view l) { return is_chunk_start(l) || l.starts_with(kTextPrefix); };
    const std::span<const std::string_view> lines = body.views();
    if (std::none_of(lines.begin(), lines.end(), boundary_like)) {
      comment_magic_lines_keeping_strings(body, s.language, s.comment_magics, /*explicitly_code=*/true);
      return;
    }
    const std::vector<std::string_view> original(lines.begin(), lines.end());
    EditableLines commented(std::vector<std::string_view>(lines.begin(), lines.end()));
    comment_magic_lines(commented, s.language, s.comment_magics, /*explicitly_code=*/true);
    // A chunk or text line that the quoting magics, read as code, hold inside a string would end the
    // chunk outside one once they are commented, also in a cell that leaves a string open.
    const std::function<bool(std::string_view)> ends_chunk = boundary_like;
    comment_magic_lines_keeping_strings(body, s.language, s.comment_magics, /*explicitly_code=*/true, ends_chunk);
    QuoteTracker as_kept(s.language);
    QuoteTracker as_commented(s.language);
    bool outside = false;
    for (size_t i = 0; i < body.size() && !outside; ++i) {
      outside = boundary_like(body[i]) && !as_kept.is_quoted() && as_commented.is_quoted();
      as_kept.read_line(body[i]);
      as_commented.read_line(commented[i]);
    }
    if (outside) {
      for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != commented[i]) body.replace(i, std::string(commented[i]));
      }
    }
    keep_boundaries_inside_strings(body, original, commented, s.language, s.comment_magics);
  }

  // Code that leaves a string open has the reader look at the chunk or text line written after it
  // inside that string, where the quotes of the next cell may close it. Where the magics, each
  // written commented or as it stands, can leave none open, or one that the look over the cell
  // `next` (as it is about to be written: a text line, or a chunk line of its options and its code)
  // leaves open, they are written so: each in a form the reader takes back (commented only outside
  // strings, where the reader uncomments it; as it stands inside one, or outside where the reader
  // leaves it), every chunk or text line inside a string that closes before the next one, and the
  // fewest lines written otherwise than before.
  static void leave_no_string_open(EditableLines& body, const ExporterState& s, const Cell* next) {
    const std::optional<QuoteTracker> open = open_string_of(body.views(), s.language);
    if (!open) return;
    std::vector<std::string> look;
    if (next != nullptr) {
      const std::vector<std::string_view> next_lines = source_to_lines(next->source);
      const std::string_view first = next_lines.empty() ? std::string_view() : next_lines[0];
      if (next->cell_type == CellType::Markdown) {
        look.push_back(first.empty() ? std::string(kTextPrefix) : std::string(kTextPrefix) + " " + std::string(first));
      } else if (next->cell_type == CellType::Code) {
        const std::string options = spin_chunk_options(next->metadata);
        look.push_back(options.empty() ? std::string("#+") : "#+ " + options);
        // Its code with its chunk-like lines escaped, as written.
        EditableLines code(std::vector<std::string_view>(next_lines.begin(), next_lines.end()));
        escape_cell_starts(code, s.cell_start_escape, s.default_language);
        for (std::string_view line : code.views()) look.emplace_back(line);
      }
    }
    // As the reader's look goes: from the chunk or text line, over the lines after it up to the
    // next such line, which a code cell after this one starts with.
    auto survives_look = [&](const QuoteTracker& end) {
      if (!end.is_quoted()) return true;
      if (look.empty()) return false;
      QuoteTracker t = end;
      t.read_line(look[0]);
      for (size_t j = 1; j < look.size() && t.is_quoted(); ++j) {
        if (is_chunk_start(look[j]) || look[j].starts_with(kTextPrefix)) break;
        read_as_written_again(t, look[j], s.default_language, s.language, s.comment_magics);
      }
      return t.is_quoted();
    };
    if (survives_look(*open)) return;
    const std::span<const std::string_view> source = s.source.views();
    EditableLines original(std::vector<std::string_view>(source.begin(), source.end()));
    escape_cell_starts(original, s.cell_start_escape, s.language);
    EditableLines commented(std::vector<std::string_view>(original.views().begin(), original.views().end()));
    comment_magic_lines(commented, s.language, s.comment_magics, /*explicitly_code=*/true);
    const size_t n = body.size();
    if (original.size() != n || commented.size() != n) return;
    auto boundary_like = [](std::string_view l) { return is_chunk_start(l) || l.starts_with(kTextPrefix); };
    struct Step {
      QuoteTracker tracker;
      size_t parent;
      bool as_it_stands;
      size_t changed;
      bool pending = false;  // a chunk or text line inside a string still open
    };
    const std::vector<bool> tied = continuations(original.views(), commented, s.language, s.comment_magics);
    std::vector<std::vector<Step>> steps(n + 1);
    steps[0].push_back(Step{QuoteTracker(s.language), 0, true, 0});
    for (size_t i = 0; i < n; ++i) {
      const bool magic = commented[i] != original[i];
      if (body[i] != original[i] && (!magic || body[i] != commented[i])) return;
      const bool next_tied = i + 1 < n && tied[i + 1];
      for (size_t k = 0; k < steps[i].size(); ++k) {
        const bool quoted = steps[i][k].tracker.is_quoted();
        for (int turn = 0; turn < (magic ? 2 : 1); ++turn) {
          const bool stands = turn == 0;
          const std::string_view line = stands ? original[i] : commented[i];
          if (tied[i] && stands != steps[i][k].as_it_stands) continue;
          const bool boundary = boundary_like(line);
          if (boundary && (!quoted || steps[i][k].pending)) continue;
          if (!stands && quoted) continue;
          // Outside strings the reader takes a comment off a magic, and only off one.
          if (stands && !quoted && (magic || is_magic_line(line, s.language, s.comment_magics, true)) &&
              uncomment_magic_line(line, s.language) != line) {
            continue;
          }
          Step next{steps[i][k].tracker, k, stands, steps[i][k].changed + (line != body[i] ? 1 : 0)};
          next.tracker.read_line(line);
          next.pending = (steps[i][k].pending || boundary) && next.tracker.is_quoted();
          auto same = std::find_if(steps[i + 1].begin(), steps[i + 1].end(), [&next, next_tied](const Step& st) {
            return st.tracker == next.tracker && st.pending == next.pending &&
                   (!next_tied || st.as_it_stands == next.as_it_stands);
          });
          if (same == steps[i + 1].end()) {
            steps[i + 1].push_back(std::move(next));
          } else if (next.changed < same->changed) {
            *same = std::move(next);
          }
        }
      }
      if (steps[i + 1].empty()) return;
    }
    const Step* best = nullptr;
    for (const Step& st : steps[n]) {
      if (st.pending || !survives_look(st.tracker)) continue;
      // Of two as close to the lines before, the one that leaves no string open asks for no look.
      if (best == nullptr || st.changed < best->changed ||
          (st.changed == best->changed && !st.tracker.is_quoted())) {
        best = &st;
      }
    }
    if (best == nullptr || best->changed == 0) return;
    std::vector<std::string_view> chosen(n);
    size_t k = static_cast<size_t>(best - steps[n].data());
    for (size_t i = n; i-- > 0;) {
      const Step& step = steps[i + 1][k];
      chosen[i] = step.as_it_stands ? original[i] : commented[i];
      k = step.parent;
    }
    if (!reads_back_as_source(chosen, s)) return;
    for (size_t i = 0; i < n; ++i) {
      if (chosen[i] != body[i]) body.replace(i, std::string(chosen[i]));
    }
  }

  // A chunk or text line of a chunk outside strings ends it, and so does one inside a string that
  // is still open at the next such line. Where the magics leave one so, each is written commented
  // or as it stands so that every such line is inside a string that closes before it: commented
  // only outside strings (the reader uncomments it only there), as the continuation of a magic
  // only where the reader continues that magic, and as it stands where the reader leaves it so. A
  // magic is one of those the magics all commented have, or one on its own, which is a magic
  // wherever the lines before it leave it outside strings. The first such choice, line by line,
  // that keeps most of the lines as they are; none, and they stay.
  static void keep_boundaries_inside_strings(EditableLines& body, std::span<const std::string_view> original,
                                             const EditableLines& commented, std::string_view language,
                                             bool global_escape) {
    auto boundary_like = [](std::string_view l) { return is_chunk_start(l) || l.starts_with(kTextPrefix); };
    if (boundaries_read_as_code(body.views(), language)) return;
    const size_t n = body.size();
    // The forms of each line: as the magics left it first, where it is one of the others, as it
    // stands, commented with the others, commented on its own.
    std::vector<std::string> alone(n);
    std::vector<std::vector<std::string_view>> forms(n);
    for (size_t i = 0; i < n; ++i) {
      EditableLines one(std::vector<std::string_view>{original[i]});
      comment_magic_lines(one, language, global_escape, /*explicitly_code=*/true);
      alone[i] = std::string(one[0]);
      const std::string_view known[] = {original[i], commented[i], alone[i]};
      if (std::find(std::begin(known), std::end(known), body[i]) != std::end(known)) forms[i].push_back(body[i]);
      for (std::string_view form : known) {
        if (std::find(forms[i].begin(), forms[i].end(), form) == forms[i].end()) forms[i].push_back(form);
      }
    }
    const bool continues = language == "python";
    struct Step {
      QuoteTracker tracker;
      size_t parent;
      size_t form;                // the index in forms of the line's form
      bool began_quoted = false;  // the line began inside a string
      bool pending = false;       // a chunk or text line inside a string still open
      bool carried = false;       // the reader takes the next line outside strings for a continuation
    };
    std::vector<std::vector<Step>> steps(n + 1);
    steps[0].push_back(Step{QuoteTracker(language), 0, 0});
    for (size_t i = 0; i < n; ++i) {
      for (size_t k = 0; k < steps[i].size(); ++k) {
        const QuoteTracker& before = steps[i][k].tracker;
        const bool quoted = before.is_quoted();
        for (size_t f = 0; f < forms[i].size(); ++f) {
          const std::string_view line = forms[i][f];
          const bool stands = line == original[i];
          const bool boundary = boundary_like(line);
          if (boundary && (!quoted || steps[i][k].pending)) continue;
          if (!stands && quoted) continue;
          // Outside strings the reader takes a comment off a magic and off a line it takes for the
          // continuation of one (the next line outside strings after a magic ending with a
          // backslash), and off no other line.
          bool carried = steps[i][k].carried;
          if (!quoted) {
            const bool uncommented = carried || is_magic_line(line, language, global_escape, true);
            if ((uncommented ? uncomment_magic_line(line, language) : std::string(line)) != original[i]) continue;
            carried = continues && uncommented && line.ends_with('\\');
          }
          QuoteTracker after = before;
          after.read_line(line);
          const bool pending = (steps[i][k].pending || boundary) && after.is_quoted();
          auto same = [&after, pending, carried](const Step& st) {
            return st.tracker == after && st.pending == pending && st.carried == carried;
          };
          if (std::any_of(steps[i + 1].begin(), steps[i + 1].end(), same)) continue;
          steps[i + 1].push_back(Step{after, k, f, quoted, pending, carried});
        }
      }
      if (steps[i + 1].empty()) return;
    }
    auto settled = std::find_if(steps[n].begin(), steps[n].end(), [](const Step& st) { return !st.pending; });
    if (settled == steps[n].end()) return;
    size_t k = static_cast<size_t>(settled - steps[n].begin());
    for (size_t i = n; i-- > 0;) {
      const Step& step = steps[i + 1][k];
      const std::string_view line = forms[i][step.form];
      if (line != body[i]) body.replace(i, std::string(line));
      k = step.parent;
    }
  }

  // The reader takes a running chunk whose language option names another language than the
  // notebook's as that language's code commented out, and takes one comment level off every line.
  static bool reads_as_other_language(const ExporterState& s) {
    if (s.metadata.contains("active")) return false;
    auto it = s.metadata.find("language");
    return it != s.metadata.end() && it->is_string() && it->get_ref<const std::string&>() != s.default_language;
  }

  // A line of such a chunk that would lose something to that (a comment, an indented commented
  // magic) is written behind one more comment level; the others stay as they are.
  static void keep_lines_through_uncommenting(EditableLines& body, std::span<const std::string_view> source) {
    for (size_t i = 0; i < body.size() && i < source.size(); ++i) {
      if (strip_comment_from_line(body[i], "#", "") == source[i]) continue;
      body.replace(i, "# " + std::string(source[i]));
    }
  }

  // The language a cell magic names is the one the reader tracks the chunk's strings in. Code that
  // leaves a string open in that language alone takes the next cell's chunk line into the string,
  // and the next cell with it where that cell closes the string: such a cell keeps its magic as a
  // line of its code, as the notebook's language, in which it opens none.
  bool magic_opens_string() const {
    const ExporterState& s = state_;
    if (s.unfiltered_metadata.contains("language") || s.language == s.default_language) return false;
    if (!open_string_of(s.source.views(), s.language)) return false;
    // Nor may the notebook's language leave a chunk or text line of the code outside strings, where
    // it would end the chunk: inside the magic's chunk, the reader takes a comment level off it.
    const std::vector<std::string_view> whole = source_to_lines(cell_.source);
    QuoteTracker tracker(s.default_language);
    for (std::string_view line : whole) {
      if (!tracker.is_quoted() && (is_chunk_start(line) || line.starts_with(kTextPrefix))) return false;
      tracker.read_line(line);
    }
    return !tracker.is_quoted();
  }

  // A cell of a language of its own has no place for the one a leading magic names: the magic
  // stays a line of its code, which the reader takes back as such.
  bool magic_hides_own_language() const {
    auto own = state_.unfiltered_metadata.find("language");
    return own != state_.unfiltered_metadata.end() && own->is_string() &&
           own->get_ref<const std::string&>() != state_.language;
  }

  // A chunk is R unless its options say otherwise, so the reader drops a language option naming R:
  // in a notebook of another language, a cell magic naming R stays a line of the code.
  bool magic_names_chunk_language() const {
    const ExporterState& s = state_;
    return !s.unfiltered_metadata.contains("language") && is_same_language(s.language, "R") &&
           !is_same_language(s.default_language, "R");
  }

  // A text line has no place for a language: a leading "%%lang" line of a text cell stays in its
  // text, and the cell keeps the language it names for itself.
  void keep_cell_magic_line() {
    auto own = state_.unfiltered_metadata.find("language");
    const bool own_language = own != state_.unfiltered_metadata.end() && own->is_string();
    state_.language = own_language ? own->get<std::string>() : state_.default_language;
    state_.source = EditableLines(source_to_lines(cell_.source));
  }

  const Cell& cell_;
  const Cell* next_cell_ = nullptr;  // the text or code cell written next, if one is
};

}  // namespace

std::string spin_chunk_options(const Json& metadata) {
  std::string options = format_chunk_options(std::nullopt, metadata);
  // No language and no options gives the bare "r", which would read back as a chunk named "r"
  // (as it should when that is the chunk's name).
  const bool named_r = metadata.is_object() && metadata.contains("name");
  if (options == "r" && !named_r) return {};
  return options;
}

bool spin_chunk_runs_on(std::span<const std::string_view> lines) { return !lines.empty() && is_chunk_start(lines[0]); }

namespace {

// `lines` after a bare "#+": a code cell that follows a chunk opened by "#+" would otherwise read
// back as part of it.
ExportedLines with_chunk_line(const ExportedLines& lines) {
  ExportedLines out;
  out.push_back("#+");
  // An empty body would read back as a blank line after the chunk line.
  if (lines.size() == 1 && lines[0].empty()) return out;
  for (std::string_view line : lines.views()) out.push_back(line);
  return out;
}

class SpinTextWriteRules : public TextWriteRules {
 public:
  void before_cells(std::span<const Cell> cells) override {
    cells_ = cells;
    next_cell_ = 0;
  }

  // A cell is told the cell after it, whose first lines the reader reads inside any string the
  // cell's code leaves open.
  void before_cell(CellExporter& exporter) override {
    const size_t next = ++next_cell_;
    if (next >= cells_.size()) return;
    if (auto* spin = dynamic_cast<SpinExporter*>(&exporter)) spin->set_next_cell(cells_[next]);
  }

  std::optional<ExportedLines> rewrite_cell(const ExportedLines& lines, const CellExporter& exporter) override {
    const bool is_code = exporter.is_code();
    const bool opens_chunk = spin_chunk_runs_on(lines.views());
    const bool after_open_string = open_string_.has_value();
    const std::span<const std::string_view> written = lines.views();
    const std::span<const std::string_view> body = opens_chunk ? written.subspan(1) : written;
    const ExporterState& state = exporter.state();
    // The reader takes a chunk or text line met inside a string for code when the string closes
    // before the next such line: after code that leaves a string open, the next code cell opens
    // with a chunk line (blank lines and plain code would be inside the string), also when text
    // lines that leave the string open come between.
    if (is_code && !is_cell_active(state.ext, state.metadata, true)) {
      open_string_.reset();
    } else if (is_code) {
      open_string_ = open_string_of(body, state.default_language);
      if (!open_string_ && state.language != state.default_language)
        open_string_ = open_string_of(body, state.language);
    } else if (open_string_) {
      for (std::string_view line : written) open_string_->read_line(line);
      if (!open_string_->is_quoted()) open_string_.reset();
    }
    std::optional<ExportedLines> out;
    if ((open_chunk_ || after_open_string) && is_code && !opens_chunk) {
      // The cell opens a chunk of its own, so the chunk stays open.
      out = with_chunk_line(lines);
    }
    const std::span<const std::string_view> result = out ? out->views() : written;
    open_chunk_ = is_code && spin_chunk_runs_on(result);
    return out;
  }

  // A chunk opened by "#+" runs on over blank lines: at the end of the text they would read back
  // as lines of the last cell. Two text cells, or two code cells the second of which opens no
  // chunk, read back as one without a blank line between them. The last two blank lines before the
  // next chunk or text line are the gap, so a chunk that ends with a blank line of its own takes
  // two more; at the end of the text its empty last line takes one more, as that line only ends
  // the text.
  size_t blank_lines_after(std::span<const WrittenCell> cells, size_t i, size_t blank_lines) const override {
    const std::span<const std::string_view> lines = cells[i].lines;
    const bool chunk = cells[i].is_code && spin_chunk_runs_on(lines);
    const bool ends_blank = chunk && ends_with_blank_line(lines.subspan(1));
    if (i + 1 == cells.size()) {
      if (!chunk) return blank_lines;
      return ends_blank && lines.back().empty() ? 1 : 0;
    }
    if (ends_blank) return 2;
    // The reader takes a second blank line for the gap only before a line that is not blank: before
    // a cell written as a blank line (an empty one), it would read as one cell more.
    const std::span<const std::string_view> next = cells[i + 1].lines;
    if (!next.empty() && is_blank_line(next[0])) return 1;
    const bool joined = cells[i].is_code == cells[i + 1].is_code && !spin_chunk_runs_on(cells[i + 1].lines);
    // An empty cell is an empty line. Right after text it would read as the blank line that ends
    // the text; without a blank line of its own after it, it would read as one of the blank lines
    // before the next cell.
    auto is_empty_code = [&cells](size_t k) {
      return cells[k].is_code && cells[k].lines.size() == 1 && cells[k].lines[0].empty();
    };
    const bool empty_after_text = !cells[i].is_code && is_empty_code(i + 1);
    return blank_lines == 0 && (joined || is_empty_code(i) || empty_after_text) ? 1 : blank_lines;
  }

 private:
  std::span<const Cell> cells_;
  size_t next_cell_ = 0;  // the index in cells_ of the cell after the one written now
  bool open_chunk_ = false;
  std::optional<QuoteTracker> open_string_;  // the string the last code cell left open, through the text after it
};

}  // namespace

std::unique_ptr<TextWriteRules> make_spin_text_write_rules(const FormatSpec&) {
  return std::make_unique<SpinTextWriteRules>();
}

std::unique_ptr<CellReader> make_spin_reader(const ReaderOptions& options, std::optional<std::string_view> language) {
  ReaderState state = make_reader_state(options, language, "", "R", /*comment_magics_default=*/true);
  state.default_language = language ? std::string(*language) : std::string("R");
  state.comment = std::string(kTextPrefix);
  state.comment_suffix.clear();
  state.markdown_prefix = std::string(kTextPrefix);
  return std::make_unique<SpinReader>(std::move(state));
}

std::unique_ptr<CellExporter> make_spin_exporter(ExporterState state, const Cell& cell) {
  return std::make_unique<SpinExporter>(std::move(state), cell);
}

}  // namespace nbw
