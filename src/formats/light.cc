// The light and bare script formats: both directions.
#include "formats/light.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "formats/script_body.h"
#include "text/cell_options.h"
#include "text/code_scan.h"
#include "text/languages.h"
#include "text/magics.h"
#include "util/lines.h"
#include "util/regex.h"
#include "util/utf8.h"

namespace nbw {
namespace {

re2::StringPiece piece(std::string_view text) { return re2::StringPiece(text.data(), text.size()); }

// Skips Unicode white space from `i`; returns the index of the first other character.
size_t skip_white_space(std::string_view text, size_t i) {
  size_t len = 0;
  while (i < text.size() && is_unicode_space_at(text, i, &len)) i += len;
  return i;
}

// The marker patterns of one reader. All are anchored at the comment, so a line that does not
// start with the comment never needs a pattern test.
struct LightPatterns {
  const RE2* start = nullptr;       // capture group 1: the option text
  const RE2* custom_end = nullptr;  // only with custom markers
};

LightPatterns light_patterns(std::string_view comment, const std::optional<LightMarkers>& markers) {
  LightPatterns p;
  if (markers) {
    const std::string c = quote_regex(comment);
    p.start = &regex("^" + c + "\\s*" + quote_regex(markers->start) + "(.*)$");
    p.custom_end = &regex("^" + c + "\\s*" + quote_regex(markers->end) + "\\s*$");
  } else {
    // A reader is built for every cell: the usual pattern of the last comment is kept.
    thread_local std::string last_comment;
    thread_local const RE2* last = nullptr;
    if (last == nullptr || comment != last_comment) {
      last = &regex("^" + quote_regex(comment) + "\\s*\\+(.*)$");
      last_comment = comment;
    }
    p.start = last;
  }
  return p;
}

bool is_regex_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The ASCII members of the patterns' white space, whose other members are all non-ASCII.
bool is_ascii_pattern_space(char c) { return is_regex_space(c) || c == '\v'; }

// The usual start marker ("{comment}\s*+" and the rest of the line) matched by hand on a line that
// starts with `comment`, so that commented lines spare the pattern: the answer, with the option
// text in `options`, or nothing when a non-ASCII byte leaves the answer to the pattern.
std::optional<bool> usual_start_by_hand(std::string_view line, std::string_view comment, std::string_view* options) {
  size_t i = comment.size();
  while (i < line.size() && is_ascii_pattern_space(line[i])) ++i;
  if (i == line.size()) return false;
  if (static_cast<unsigned char>(line[i]) >= 0x80) return std::nullopt;
  if (line[i] != '+') return false;
  std::string_view rest = line.substr(i + 1);
  for (char c : rest) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (c == '\n') return false;
  }
  if (options) *options = rest;
  return true;
}

// Whether `line` reads as a usual start marker.
bool is_usual_start(std::string_view line, std::string_view comment) {
  if (!line.starts_with(comment)) return false;
  std::optional<bool> by_hand = usual_start_by_hand(line, comment, nullptr);
  return by_hand ? *by_hand : RE2::FullMatch(piece(line), *light_patterns(comment, std::nullopt).start);
}

// The usual end marker ("{comment} {end_text}" and white space) matched by hand, as above.
std::optional<bool> usual_end_by_hand(std::string_view line, std::string_view comment, std::string_view end_text) {
  for (char c : end_text) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  if (!line.starts_with(comment)) return false;
  std::string_view rest = line.substr(comment.size());
  if (!rest.starts_with(' ') || !rest.substr(1).starts_with(end_text)) return false;
  for (char c : rest.substr(1 + end_text.size())) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (!is_ascii_pattern_space(c)) return false;
  }
  return true;
}

// True when `rest` (a commented line without its "{comment} ") would make that line read as a cell
// start ("+ x" gives "# + x"), or is such a line escaped once or more ("# + x"): white space and
// comment levels, then "+". Escaping them all, escaped ones included, keeps the escape reversible.
// The white space is the start pattern's: Unicode white space, vertical tab included.
bool is_start_like(std::string_view rest, std::string_view comment) {
  size_t i = skip_white_space(rest, 0);
  while (!comment.empty() && rest.substr(i).starts_with(comment)) i = skip_white_space(rest, i + comment.size());
  return i < rest.size() && rest[i] == '+';
}

// The commented lines (of the first `count`) that are start-like after "{comment} ", with one more
// "{comment} " in front: commented text never reads as a cell start.
void escape_commented_starts(EditableLines& lines, std::string_view comment, size_t count) {
  if (comment.empty()) return;
  const std::string prefix = std::string(comment) + " ";
  for (size_t i = 0; i < std::min(count, lines.size()); ++i) {
    std::string_view line = lines[i];
    if (line.starts_with(prefix) && is_start_like(line.substr(prefix.size()), comment)) {
      lines.replace(i, prefix + std::string(line));
    }
  }
}

// The inverse on uncommented lines: "{comment} " comes off a line whose rest is start-like.
void unescape_commented_starts(EditableLines& lines, std::string_view comment, size_t count) {
  if (comment.empty()) return;
  const std::string prefix = std::string(comment) + " ";
  for (size_t i = 0; i < std::min(count, lines.size()); ++i) {
    std::string_view line = lines[i];
    if (line.starts_with(prefix) && is_start_like(line.substr(prefix.size()), comment)) {
      lines.replace(i, std::string(line.substr(prefix.size())));
    }
  }
}

class LightReader final : public CellReaderBase {
 public:
  LightReader(ReaderState state, std::optional<LightMarkers> markers)
      : CellReaderBase(std::move(state)), markers_(std::move(markers)) {
    patterns_ = light_patterns(state_.comment, markers_);
    end_pattern_ = patterns_.custom_end;
  }

 private:
  bool matches(const RE2* re, std::string_view line) const {
    return re && line.starts_with(state_.comment) && RE2::FullMatch(piece(line), *re);
  }
  bool is_start(std::string_view line) const {
    if (markers_) return matches(patterns_.start, line);
    if (!line.starts_with(state_.comment)) return false;
    std::optional<bool> by_hand = usual_start_by_hand(line, state_.comment, nullptr);
    return by_hand ? *by_hand : RE2::FullMatch(piece(line), *patterns_.start);
  }
  bool is_end(std::string_view line) const {
    if (!usual_end_) return matches(end_pattern_, line);
    std::optional<bool> by_hand = usual_end_by_hand(line, state_.comment, *usual_end_);
    if (by_hand) return *by_hand;
    return RE2::FullMatch(piece(line),
                          regex("^" + quote_regex(state_.comment) + " " + quote_regex(*usual_end_) + "\\s*$"));
  }

  // The marker line without the closing comment of block-comment languages.
  std::string_view without_comment_suffix(std::string_view line) const {
    const std::string& suffix = state_.comment_suffix;
    if (suffix.empty()) return line;
    std::string spaced = " " + suffix;
    if (line.ends_with(spaced)) return line.substr(0, line.size() - spaced.size());
    if (line.ends_with(suffix)) return line.substr(0, line.size() - suffix.size());
    return line;
  }

  void read_option_line(std::span<const std::string_view> lines) override {
    std::string_view first = lines[0];
    if (is_start(first)) {
      std::string_view line = without_comment_suffix(first);
      std::string_view options;
      std::optional<bool> by_hand;
      if (!markers_ && line.starts_with(state_.comment)) by_hand = usual_start_by_hand(line, state_.comment, &options);
      if (!by_hand) {
        re2::StringPiece found;
        if (RE2::FullMatch(piece(line), *patterns_.start, &found))
          options = std::string_view(found.data(), found.size());
      }
      parse_script_options(state_, options);
      state_.language.reset();
      ignore_end_marker_ = false;
      explicit_end_required_ = markers_.has_value();
      explicit_start_ = true;
      return;
    }
    if (matches(patterns_.custom_end, first)) {
      first_line_is_custom_end_ = true;
      state_.cell_type = CellType::Code;
    }
  }

  size_t read_cell_body(std::span<const std::string_view> lines) override { return collect_cell_content(lines); }

  // Commented-out cells of block-comment languages were written with the closing comment on every
  // line, so it comes off with the opening one.
  EditableLines decode_body(std::span<const std::string_view> body) override {
    // Commented text: all its lines after an explicit start, only the first without one (the
    // only line of a text paragraph that could read as a start).
    const bool explicit_start = explicit_start_ && state_.metadata.has_value();
    const bool commented_out = explicit_start && is_commented_out_code();
    const bool text = state_.cell_type && *state_.cell_type != CellType::Code;
    EditableLines lines;
    if (state_.comment_suffix.empty() || !is_commented_out()) {
      // Help queries of a cell that says they were written as they stand are not uncommented, as
      // in a cell without a start marker.
      if (explicit_start && state_.metadata->value("comment_questions", Json()) == false) {
        state_.explicit_start = false;
      }
      lines = decode_script_body(state_, body);
    } else {
      std::vector<std::string_view> views(body.begin(), body.end());
      lines = EditableLines(strip_comment_from_lines(views, state_.comment, state_.comment_suffix));
    }
    if (commented_out || text) unescape_commented_starts(lines, state_.comment, explicit_start ? lines.size() : 1);
    // The writer marks every raw cell inactive, which tells a cell without a type that it is raw; a
    // cell whose type says so keeps no such mark of its own, as one read as inactive code does not.
    if (state_.cell_type == CellType::Raw && state_.metadata) {
      auto it = state_.metadata->find("active");
      if (it != state_.metadata->end() && it->is_string() && it->get_ref<const std::string&>().empty()) {
        state_.metadata->erase(it);
      }
    }
    return lines;
  }

  // Code written commented out: inactive here, or in another language than the notebook's.
  bool is_commented_out_code() const {
    if (!state_.metadata || (state_.cell_type && *state_.cell_type != CellType::Code)) return false;
    const Json& md = *state_.metadata;
    if (!is_cell_active(state_.ext, md, true)) return true;
    return !md.contains("active") && state_.language && !is_same_language(*state_.language, state_.default_language);
  }

  bool is_commented_out() const {
    const Json& md = *state_.metadata;
    if (state_.ext == ".py") return false;  // triple-quoted text is decoded first there
    if (!is_cell_active(state_.ext, md, true)) return true;
    return !md.contains("active") && state_.language && !is_same_language(*state_.language, state_.default_language);
  }

  CellEnd locate_cell_end(std::span<const std::string_view> lines) override {
    if (!state_.metadata) {
      if (!first_line_is_custom_end_ && block_is_commented(lines, state_.comment, state_.default_language)) {
        state_.cell_type = CellType::Markdown;
        for (size_t i = 0; i < lines.size(); ++i) {
          if (is_blank_line(lines[i])) return CellEnd{i, i + 1, false};
        }
        return CellEnd{lines.size(), lines.size(), false};
      }
      end_pattern_ = nullptr;
      usual_end_.reset();
    } else if (!markers_) {
      std::string end_text = "-";
      auto it = state_.metadata->find("endofcell");
      // The end text stays in the metadata: a notebook read from this text keeps the marker its
      // cell was written with.
      if (it != state_.metadata->end() && it->is_string()) end_text = it->get<std::string>();
      usual_end_ = std::move(end_text);
    }
    return search_region(lines);
  }

  CellEnd search_region(std::span<const std::string_view> lines) {
    std::optional<CellType> asked = take_cell_type_option(state_);
    state_.cell_type = asked.value_or(CellType::Code);
    QuoteTracker tracker(state_.language ? std::string_view(*state_.language)
                                         : std::string_view(state_.default_language));
    const size_t total = lines.size();
    // A marker inside a string is code only when the string closes and the cell goes on to its own
    // end after it (a blank line, for a cell without markers); otherwise the cell left the string
    // open and the marker is the one written after it.
    auto is_boundary = [this](std::string_view l) { return is_start(l) || (!ignore_end_marker_ && is_end(l)); };
    auto continues = [this](std::string_view l) { return ignore_end_marker_ || !is_start(l); };
    // Between its markers, the writer writes neither the usual end marker of the cell (it picks a
    // longer one) nor a start marker: a start-like line there is code when that end marker follows,
    // in the string the line is in or a later one, which the cell left open.
    const bool own_end_in_strings = !ignore_end_marker_ && !markers_;
    QuotedBoundaryScan scan;
    for (size_t i = state_.metadata ? 1 : 0; i < total; ++i) {
      std::string_view line = lines[i];
      const QuotedBoundaryRule rule{ignore_end_marker_, true, ignore_end_marker_, own_end_in_strings && is_start(line)};
      bool quoted =
          tracker.is_quoted() &&
          !(is_boundary(line) && !quoted_boundary_is_code(lines, i, tracker, is_boundary, continues, rule, scan));
      tracker.read_line(line);
      if (quoted) continue;
      if (is_start(line)) {
        if (explicit_end_required_) {
          // The start marker had no matching end marker: its options are not the cell's.
          state_.metadata.reset();
          state_.language.reset();
        }
        if (i == 0) return CellEnd{0, 0, false};
        size_t end = i;
        if (is_blank_line(lines[i - 1])) end = (i > 1 && is_blank_line(lines[i - 2])) ? i - 2 : i - 1;
        return CellEnd{end, i, false};
      }
      if (!ignore_end_marker_ && is_end(line)) return CellEnd{i, i + 1, true};
      if (ignore_end_marker_ && is_blank_line(line)) {
        if (next_nonblank_is_indented(lines.subspan(i))) continue;
        if (i > 0) return CellEnd{i, i + 1, false};
        bool second_is_code = total > 1 && !is_blank_line(lines[1]);
        return CellEnd{1, second_is_code ? size_t{1} : size_t{2}, false};
      }
    }
    // A start marker with no end marker runs to the end of the text, whose last blank line is the
    // one a cell written without markers leaves after it.
    const bool blank_at_end = !ignore_end_marker_ && total > 1 && is_blank_line(lines[total - 1]);
    return CellEnd{blank_at_end ? total - 1 : total, total, false};
  }

  std::optional<LightMarkers> markers_;
  LightPatterns patterns_;
  const RE2* end_pattern_ = nullptr;      // the custom end marker
  std::optional<std::string> usual_end_;  // or the end text of the usual one, matched by is_end
  bool ignore_end_marker_ = true;
  bool explicit_end_required_ = false;
  bool explicit_start_ = false;
  bool first_line_is_custom_end_ = false;
};

// Cheap tests that spare a full pass with a string-state tracker over most cells. Every light cell
// start begins with the comment.
bool any_line_starts_with(std::span<const std::string_view> lines, std::string_view prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](std::string_view l) { return l.starts_with(prefix); });
}

bool any_line_contains(std::span<const std::string_view> lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(), [&](std::string_view l) { return l.find(text) != l.npos; });
}

// The text of a `cell_marker` entry when it asks for triple quotes around a text cell.
bool use_triple_quotes(const Json& unfiltered_metadata) {
  auto it = unfiltered_metadata.find("cell_marker");
  if (it == unfiltered_metadata.end() || !it->is_string()) return false;
  const std::string& marker = it->get_ref<const std::string&>();
  auto is_quote = [](std::string_view q) { return q == R"(""")" || q == "'''"; };
  // Raw quotes ask for them as well.
  auto unprefixed = [](std::string_view q) { return q.starts_with('r') || q.starts_with('R') ? q.substr(1) : q; };
  if (is_quote(unprefixed(marker))) return true;
  size_t comma = marker.find(',');
  if (comma == std::string::npos) return false;
  std::string_view left = unprefixed(std::string_view(marker).substr(0, comma));
  std::string_view right = std::string_view(marker).substr(comma + 1);
  if (left.size() < 3 || right.size() < 3) return false;
  std::string_view quote = left.substr(0, 3);
  return quote == right.substr(right.size() - 3) && is_quote(quote);
}

class LightExporter final : public CellExporter {
 public:
  LightExporter(ExporterState state, bool use_cell_markers)
      : CellExporter(std::move(state)), use_cell_markers_(use_cell_markers) {
    if (state_.cell_markers) markers_ = parse_light_markers(*state_.cell_markers);
    // The filter must never hide the end marker a cell was written with.
    auto it = state_.unfiltered_metadata.find("endofcell");
    if (it != state_.unfiltered_metadata.end()) state_.metadata["endofcell"] = *it;
  }

  ExportedLines cell_to_text() override {
    ExporterState& s = state_;
    const bool triple_quotes = use_triple_quotes(s.unfiltered_metadata);
    if (!is_code() && s.metadata.empty() && triple_quotes) {
      s.metadata["cell_type"] = std::string(cell_type_name(s.cell_type));
    }
    // The reader unescapes them before it takes the comment off text, where only a comment of the
    // language's own leaves the escape in front for it: text commented otherwise ("# //gonb:%%" in a
    // .py file) keeps its lines as they stand. A cell commented out only loses the comment.
    if (is_written_active(s) && (is_code() || s.comment == magic_comment(s.language))) escape_go_cell_magics(s);

    bool as_code = false;
    // A bare text writes no markers, whatever metadata the cell holds: its text is read as any other.
    const bool own_markers = use_cell_markers_ && (!s.metadata.empty() || s.after_open_string);
    if ((s.cell_type == CellType::Markdown && own_markers) || triple_quotes) {
      // The reader takes the comment off text of another language once, as off code commented out.
      const bool own_language = s.metadata.contains("active") || is_same_language(s.language, s.default_language);
      if (is_cell_active(s.ext, s.metadata, true) && (own_language || triple_quotes)) {
        s.metadata["cell_type"] = std::string(cell_type_name(s.cell_type));
        // The reader uncomments the magics of an explicitly started cell as code, "name?" help
        // queries included, so they are commented the same way here.
        const CellType type = s.cell_type;
        s.cell_type = CellType::Code;
        EditableLines text;
        if (triple_quotes) {
          // The reader takes an escape off the quoted lines as off commented text.
          EditableLines escaped(std::vector<std::string_view>(s.source.views().begin(), s.source.views().end()));
          escape_commented_starts(escaped, s.comment, escaped.size());
          // Quotes inside the text leave lines of it outside strings, where a start marker of the
          // text would start a cell: it is escaped too, as the same line would be once commented.
          if (any_line_contains(escaped.views(), R"(""")") || any_line_contains(escaped.views(), "'''")) {
            for (size_t i = 0; i < escaped.size(); ++i) {
              if (is_usual_start(escaped[i], s.comment)) escaped.replace(i, s.comment + " " + std::string(escaped[i]));
            }
          }
          text = commented_text(s, escaped.views());
          retained_.push_back(std::move(escaped));
        } else {
          text = commented_code_as_text(s);
        }
        if (!triple_quotes) {
          recomment_indented_magics(text, s.source.views());
          read_back_as_written(text, s.source.views());
        }
        commented_body_ = !triple_quotes;
        s.cell_type = type;
        retained_.push_back(std::move(s.source));
        s.source = std::move(text);
        s.unfiltered_metadata.erase("cell_marker");
        as_code = true;
      } else if (!s.metadata.contains("cell_type")) {
        // Inactive cells without a type read as raw ones.
        s.metadata["cell_type"] = std::string(cell_type_name(s.cell_type));
      }
      return code_to_text(as_code);
    }
    if (!is_code()) {
      ExportedLines out;
      if (s.comment.empty()) {
        EditableLines escaped(std::vector<std::string_view>(s.source.views().begin(), s.source.views().end()));
        escape_cell_starts(escaped, s.cell_start_escape, "");
        out.append(commented_text(s, escaped.views()));
        retained_.push_back(std::move(escaped));
      } else {
        // A bare text writes no marker to tell a cell inactive (a raw one): its reader reads it as
        // any text, whose magics it takes the comment off, and so its magics are commented as text.
        Json metadata = Json::object();
        if (!use_cell_markers_) std::swap(metadata, s.metadata);
        EditableLines text = commented_text(s, s.source.views());
        if (!use_cell_markers_) std::swap(metadata, s.metadata);
        keep_text_magics_inside_strings(text, s.source.views());
        escape_commented_starts(text, s.comment, 1);
        // After a string a cell before left open, a bare text's reader reads these lines as code,
        // and those inside that string as they stand: they are commented, and no more.
        if (!use_cell_markers_ && !markers_ && reader_strings_) {
          const std::span<const std::string_view> source = s.source.views();
          for (size_t i = 0; i < std::min({in_open_string_, text.size(), source.size()}); ++i) {
            std::string plain = std::move(
                prefix_lines_with_comment(std::vector<std::string_view>{source[i]}, s.comment, s.comment_suffix)[0]);
            if (text[i] != plain) text.replace(i, std::move(plain));
          }
          escape_starts_read_as_starts(text);
        }
        out.append(std::move(text));
      }
      return out;
    }
    return code_to_text(true);
  }

  bool is_code() const override { return treated_as_code_ || CellExporter::is_code(); }

  // Whether a line of the cell as written holds an escape the reader keeps (one that a start-like
  // line in a string got): the cell reads back otherwise.
  bool keeps_an_escape() const { return keeps_an_escape_; }

  // The cell comes after an end marker, with nothing but empty cells between: white space alone
  // must have markers of its own.
  void follow_end_marker() { after_end_marker_ = true; }

  // The cell's first `lines` are read inside a string the text before it left open, followed by
  // `reader`, the reader's tracker at the cell's first line.
  void follow_open_string_for(size_t lines, const QuoteTracker& reader) {
    in_open_string_ = lines;
    reader_strings_ = reader;
  }

 private:
  // True when `line` is one of the custom marker lines, which then needs no further marker.
  bool is_custom_marker_line(std::string_view line) const {
    if (!markers_ || !line.starts_with(state_.comment)) return false;
    std::string c = quote_regex(state_.comment);
    return RE2::FullMatch(piece(line), regex("^" + c + "\\s*" + quote_regex(markers_->start) + "\\s*(.*)$")) ||
           RE2::FullMatch(piece(line), regex("^" + c + "\\s*" + quote_regex(markers_->end) + "\\s*$"));
  }

  bool needs_markers_for_layout(std::span<const std::string_view> source,
                                std::span<const std::string_view> body) const {
    if (!body.empty() && is_custom_marker_line(body[0])) return false;
    const std::string& comment = state_.comment;
    bool all_commented =
        std::all_of(source.begin(), source.end(), [&](std::string_view l) { return l.starts_with(comment); });
    // Commented lines up to a blank line (a comment with a final blank line, say) read as text.
    if (all_commented || block_is_commented(body, comment, state_.default_language)) return true;
    // After a blank line, indented code continues the cell before it: such a cell must say where
    // it starts.
    for (std::string_view line : body) {
      if (!is_blank_line(line)) {
        if (is_indented_line(line)) return true;
        break;
      }
    }
    // A blank line inside the cell, or at its start, would read as the end of a cell; one at its
    // end as the gap after it, which loses the line.
    for (size_t i = 0; i < body.size(); ++i) {
      if (is_blank_line(body[i]) && (i + 1 < body.size() || i > 0)) return true;
    }
    // Code that leaves a string open would run on into the cells after it: its end marker ends it.
    if (leaves_string_open(body, state_.language) || leaves_string_open(body, state_.default_language)) return true;
    return !markers_ && start_like_line_reads_as_start(body);
  }

  // Whether a start-like line inside a string of the cell reads as a cell start in a cell without
  // markers: another boundary-like line follows in the same string. Between its markers, the reader
  // takes such lines for lines of the string.
  bool start_like_line_reads_as_start(std::span<const std::string_view> body) const {
    const std::string& comment = state_.comment;
    if (comment.empty() || !any_line_starts_with(body, comment)) return false;
    if (!any_line_contains(body, "'") && !any_line_contains(body, "\"")) return false;
    auto is_start = [&](std::string_view line) { return is_usual_start(line, comment); };
    auto continues = [](std::string_view) { return true; };
    QuoteTracker tracker(state_.language);
    QuotedBoundaryScan scan;
    for (size_t i = 0; i < body.size(); ++i) {
      if (tracker.is_quoted() && is_start(body[i]) &&
          !quoted_boundary_is_code(body, i, tracker, is_start, continues, QuotedBoundaryRule{true, true, true}, scan)) {
        return true;
      }
      tracker.read_line(body[i]);
    }
    return false;
  }

  // The text, commented as code for an explicitly started cell. Where the magics take the text's
  // comment, every line is a comment for the reader, which finds no string open in it and
  // uncomments the magics inside the strings of the code too: a commented one there gets one level
  // more. Others there read back as they stand. (Magics of another comment come out of the text's
  // first, and their strings count.)
  EditableLines commented_code_as_text(ExporterState& s) {
    const std::span<const std::string_view> source = s.source.views();
    if (s.comment.empty() || !s.comment_magics_in_text || s.comment != magic_comment(s.language) ||
        (!any_line_contains(source, "'") && !any_line_contains(source, "\""))) {
      return commented_text(s, source);
    }
    EditableLines magics(std::vector<std::string_view>(source.begin(), source.end()));
    comment_magic_lines(magics, s.language, s.comment_magics, true);
    EditableLines everywhere(std::vector<std::string_view>(source.begin(), source.end()));
    comment_magic_lines_ignoring_strings(everywhere, s.language, s.comment_magics, true);
    // A line commented as the continuation of a magic is so only after a magic the reader sees.
    for (size_t i = 0; i < source.size(); ++i) {
      const bool continues = !is_magic_line(source[i], s.language, s.comment_magics, true);
      if (continues && (i == 0 || magics[i - 1] == source[i - 1])) continue;
      if (magics[i] == source[i] && everywhere[i] != source[i] &&
          uncomment_magic_line(source[i], s.language) != source[i]) {
        magics.replace(i, std::string(everywhere[i]));
      }
    }
    s.comment_magics_in_text = false;
    EditableLines text = commented_text(s, magics.views());
    s.comment_magics_in_text = true;
    return text;
  }

  // Magics of another comment than the text's come out after the text's comment, outside the
  // strings of the lines so uncovered: a magic the text commented inside one is written as it
  // stands, and the strings followed on as so written.
  void keep_text_magics_inside_strings(EditableLines& text, std::span<const std::string_view> source) const {
    const std::string& comment = state_.comment;
    if (!state_.comment_magics_in_text || magic_comment(state_.language) == comment || text.size() != source.size() ||
        (!any_line_contains(source, "'") && !any_line_contains(source, "\""))) {
      return;
    }
    QuoteTracker tracker(state_.language);
    for (size_t i = 0; i < text.size(); ++i) {
      if (tracker.is_quoted() && strip_comment_from_line(text[i], comment, state_.comment_suffix) != source[i]) {
        text.replace(i, std::move(prefix_lines_with_comment(std::vector<std::string_view>{source[i]}, comment,
                                                            state_.comment_suffix)[0]));
      }
      tracker.read_line(strip_comment_from_line(text[i], comment, state_.comment_suffix));
    }
  }

  // The reader of a text cell uncomments its magics before it takes the text's comment off, and an
  // indented magic commented as code ("{comment}  {comment} %time") then has its comment level
  // behind the indent, where the reader never looks. Such a line is commented as a whole instead,
  // where the reader takes that for a magic, and otherwise written as it stands.
  void recomment_indented_magics(EditableLines& text, std::span<const std::string_view> source) const {
    const std::string& comment = state_.comment;
    if (comment.empty() || !state_.comment_suffix.empty() || text.size() != source.size()) return;
    const std::string_view magic = magic_comment(state_.language);
    for (size_t i = 0; i < source.size(); ++i) {
      const std::string_view line = source[i];
      const size_t indent = skip_white_space(line, 0);
      if (indent == 0 || indent == line.size()) continue;
      const std::string as_code = comment + " " + std::string(line.substr(0, indent)) + std::string(magic) + " " +
                                  std::string(line.substr(indent));
      if (text[i] != as_code) continue;
      const std::string whole = comment + " " + std::string(magic) + " " + std::string(line);
      if (is_magic_line(whole, state_.language, true, true)) {
        text.replace(i, whole);
        continue;
      }
      text.replace(i, comment + " " + std::string(line));
      // Written as it stands, the line is no magic for the reader, and the lines commented as its
      // continuation continue nothing: they are written as they stand too.
      for (size_t j = i + 1; j < source.size(); ++j) {
        if (text[j] != comment + " " + std::string(magic) + " " + std::string(source[j]) ||
            is_magic_line(source[j], state_.language, state_.comment_magics, true)) {
          break;
        }
        text.replace(j, comment + " " + std::string(source[j]));
      }
    }
  }

  // The reader of text between markers takes a comment level off the magics and their
  // continuation lines as it meets them in the lines as written, which need not be where the
  // text's own strings put them (a magic judged to be inside a string, then a line continuing it).
  // Each line is asked of the reader's own rule, after the lines written before it: one that reads
  // back otherwise is written in the first form that reads back, as text, with its magic
  // commented, or commented as a continuation. The written lines are those before the escape of
  // start-like lines, which each line gets as it is asked here.
  void read_back_as_written(EditableLines& text, std::span<const std::string_view> source) const {
    const ExporterState& s = state_;
    if (!use_cell_markers_ || s.comment.empty() || !s.comment_magics || !s.comment_magics_in_text ||
        text.size() != source.size()) {
      return;
    }
    const std::string_view magic = magic_comment(s.language);
    // The reader takes the text's comment off first where the magics have another one.
    const bool magics_first = magic == s.comment;
    const bool explicitly_code = s.metadata.value("comment_questions", Json()) != false;
    MagicLineReader reader(s.language, /*global_escape=*/true, explicitly_code);
    const std::string prefix = s.comment + " ";
    auto escaped = [&](std::string_view line) {
      return line.starts_with(prefix) && is_start_like(line.substr(prefix.size()), s.comment)
                 ? prefix + std::string(line)
                 : std::string(line);
    };
    // The line `written` reads back as, and the form of it the reader's strings follow.
    auto read_back = [&](std::string_view written, std::string* followed) {
      std::string as_read;
      if (magics_first) {
        *followed = written;
        as_read = reader.uncommented(written).value_or(std::string(written));
        as_read = strip_comment_from_line(as_read, s.comment, s.comment_suffix);
      } else {
        *followed = strip_comment_from_line(written, s.comment, s.comment_suffix);
        as_read = reader.uncommented(*followed).value_or(*followed);
      }
      if (as_read.starts_with(prefix) && is_start_like(std::string_view(as_read).substr(prefix.size()), s.comment)) {
        as_read.erase(0, prefix.size());
      }
      return as_read;
    };
    auto commented = [&](std::string line) {
      return std::move(prefix_lines_with_comment(std::vector<std::string_view>{line}, s.comment, s.comment_suffix)[0]);
    };
    std::string followed;
    for (size_t i = 0; i < text.size(); ++i) {
      const std::string_view line = source[i];
      if (read_back(escaped(text[i]), &followed) != line) {
        const size_t indent = skip_white_space(line, 0);
        const std::string magic_commented =
            std::string(line.substr(0, indent)) + std::string(magic) + " " + std::string(line.substr(indent));
        std::string kept_followed = followed;
        for (std::string form : {commented(std::string(line)), commented(magic_commented),
                                 commented(std::string(magic) + " " + std::string(line))}) {
          if (read_back(escaped(form), &followed) == line) {
            text.replace(i, std::move(form));
            kept_followed = followed;
            break;
          }
        }
        followed = std::move(kept_followed);
      }
      reader.read_line(followed);
    }
  }

  // The reader records `comment_questions: false` itself for a cell without a start marker whose
  // help queries need one to read as code: any other entry travels in a start marker.
  bool questions_entry_is_derived(const Json& entry, std::span<const std::string_view> source) const {
    return entry == false && needs_explicit_cell_start(source, state_.default_language, true);
  }

  // A bare text has no markers to keep a start-like line of code from reading as a cell start, as
  // it does outside strings, and inside one that does not close before the next such line or the
  // end of the lines (the reader's look, which runs on into the next cell: such a string left open
  // at the end of the cell counts as one that never closes). The writer's own escape follows the
  // cell's strings, which are not the reader's after a string a cell before left open, nor where a
  // commented magic opens none. Each such line gets one more comment level: inside a string the
  // reader keeps the line so, outside one it takes that level off.
  void escape_starts_read_as_starts(EditableLines& body) {
    const std::string& comment = state_.comment;
    if (comment.empty() || !any_line_starts_with(body.views(), comment)) return;
    auto is_start = [&](std::string_view line) { return is_usual_start(line, comment); };
    auto continues = [](std::string_view) { return true; };
    QuoteTracker tracker = reader_strings_ ? *reader_strings_ : QuoteTracker(state_.default_language);
    QuotedBoundaryScan scan;
    for (size_t i = 0; i < body.size(); ++i) {
      const std::string_view line = body[i];
      if (is_start(line) &&
          (!tracker.is_quoted() || !quoted_boundary_is_code(body.views(), i, tracker, is_start, continues,
                                                            QuotedBoundaryRule{true, true, true}, scan))) {
        body.replace(i, comment + " " + std::string(line));
        keeps_an_escape_ = keeps_an_escape_ || tracker.is_quoted();
      }
      tracker.read_line(body[i]);
    }
  }

  // A paragraph of comments alone in a bare text reads back as text. The lines of code that the
  // commenting of magics made comments there (those continuing a magic the code holds commented,
  // "#!ls \\" written "# #!ls \\") stand as they are, so that the paragraph stays code: the reader
  // takes a comment off such a line only where it has one. The reader of text takes the magics of
  // the notebook's language off their comment once it has taken the text's comment off: where the
  // two comments differ, a comment of the code that is such a commented magic (a "#//:h" comment of
  // a Rust notebook in a .py file) would lose its magic comment, and gets one level of it more, as
  // a text line of its words would.
  void mend_comment_paragraphs(EditableLines& body, std::span<const std::string_view> source) const {
    const ExporterState& s = state_;
    const std::string_view language = s.default_language;
    if (s.comment.empty() || !s.comment_suffix.empty() || body.size() != source.size() ||
        !any_line_starts_with(body.views(), s.comment)) {
      return;
    }
    const bool magics_of_another_comment =
        s.comment_magics_in_text && s.comment_magics && magic_comment(language) != s.comment;
    // The lines read in the string a cell before left open are code, and so are those after it
    // closes, up to a blank line.
    size_t i = 0;
    bool in_code = false;
    if (in_open_string_ > 0 && reader_strings_) {
      QuoteTracker reader = *reader_strings_;
      for (; i < std::min(in_open_string_, body.size()); ++i) reader.read_line(body[i]);
      if (reader.is_quoted()) return;
      in_code = true;
    }
    while (i < body.size()) {
      if (is_blank_line(body[i])) {
        in_code = in_code && next_nonblank_is_indented(body.views().subspan(i));
        ++i;
        continue;
      }
      if (!in_code && block_is_commented(body.views().subspan(i), s.comment, language)) {
        size_t end = i;
        while (end < body.size() && !is_blank_line(body[end])) ++end;
        if (!block_is_commented(source.subspan(i, end - i), s.comment, language)) {
          bool restored = false;
          for (size_t k = i; k < end; ++k) {
            if (source[k].starts_with(s.comment) || body[k] == source[k]) continue;
            body.replace(k, std::string(source[k]));
            restored = true;
          }
          // Code now: the paragraph is read again as such.
          if (restored && !block_is_commented(body.views().subspan(i), s.comment, language)) continue;
        }
        if (magics_of_another_comment) {
          std::vector<std::string_view> stripped;
          for (size_t k = i; k < end; ++k) stripped.push_back(strip_comment_from_line(body[k], s.comment, ""));
          EditableLines read(std::vector<std::string_view>(stripped.begin(), stripped.end()));
          uncomment_magic_lines(read, language, /*global_escape=*/true, /*explicitly_code=*/false);
          for (size_t k = i; k < end; ++k) {
            if (read[k - i] == stripped[k - i]) continue;
            EditableLines line(std::vector<std::string_view>{stripped[k - i]});
            comment_text_magic_lines(line, language, s.comment, /*global_escape=*/true);
            if (line[0] != stripped[k - i]) body.replace(k, s.comment + " " + std::string(line[0]));
          }
        }
        i = end;
        continue;
      }
      in_code = true;
      QuoteTracker tracker(language);
      while (i < body.size() && (tracker.is_quoted() || !is_blank_line(body[i]))) tracker.read_line(body[i++]);
      if (tracker.is_quoted()) return;
    }
  }

  // Calls `write_from` with the line after each paragraph of comments alone that the reader of a
  // bare text takes for text, where the language's strings take that paragraph to leave a string
  // open, and more lines follow.
  void for_each_comment_paragraph_opening_a_string(const EditableLines& body,
                                                   const std::function<void(size_t)>& write_from) const {
    const ExporterState& s = state_;
    if (!any_line_starts_with(body.views(), s.comment)) return;
    bool in_code = false;
    for (size_t i = 0; i < body.size();) {
      if (is_blank_line(body[i])) {
        in_code = in_code && next_nonblank_is_indented(body.views().subspan(i));
        ++i;
        continue;
      }
      if (!in_code && block_is_commented(body.views().subspan(i), s.comment, s.default_language)) {
        QuoteTracker tracker(s.language);
        while (i < body.size() && !is_blank_line(body[i])) tracker.read_line(body[i++]);
        if (tracker.is_quoted() && i < body.size()) write_from(i);
        continue;
      }
      in_code = true;
      QuoteTracker tracker(s.language);
      while (i < body.size() && (tracker.is_quoted() || !is_blank_line(body[i]))) tracker.read_line(body[i++]);
      if (tracker.is_quoted()) return;
    }
  }

  ExportedLines code_to_text(bool as_code) {
    ExporterState& s = state_;
    treated_as_code_ = as_code;
    const bool active = is_written_active(s);
    std::span<const std::string_view> source = s.source.views();
    EditableLines body(std::vector<std::string_view>(source.begin(), source.end()));
    // Text sent on as code is already commented: escaping or commenting its magics once more would
    // add a comment level the reader does not take off text cells.
    const bool commented_already = s.cell_type != CellType::Code && as_code;
    // Commented-out code is escaped once commented, below.
    if (!commented_already && active && any_line_starts_with(source, s.comment)) {
      escape_cell_starts(body, s.cell_start_escape, s.language);
    }

    bool comment_questions = true;
    std::optional<Json> questions_entry;
    if (auto it = s.metadata.find("comment_questions"); it != s.metadata.end()) {
      if (it->is_boolean()) comment_questions = it->get<bool>();
      questions_entry = std::move(*it);
      s.metadata.erase(it);
    }

    bool needs_marker = false;
    if (active) {
      // Only a start marker makes the reader take a commented "name?" help query for code: a bare
      // text, which has none, writes help queries as they stand, also those that a commented magic
      // before them leaves outside strings where the magic as code opened one.
      if (!use_cell_markers_) comment_questions = false;
      if (!commented_already) {
        // A start-like line ends a cell, and so does a blank line in a bare text.
        auto ends_cell = [&](std::string_view line) {
          return (!use_cell_markers_ && is_blank_line(line)) || (!markers_ && is_usual_start(line, s.comment));
        };
        // A magic that commenting makes marker-like ("+?" gives "# +?", a continuation line "+ x"
        // gives "# + x") would end the cell, and no escape of it reads back as code, in a bare text
        // too: the reader takes the comment off its escape before it looks for escapes.
        auto marker_like = [&](std::string_view line) {
          return markers_ ? is_custom_marker_line(line) : is_usual_start(line, s.comment);
        };
        comment_magic_lines_keeping_strings(body, s.language, s.comment_magics, comment_questions, ends_cell,
                                            marker_like);
        // Once the string a cell before left open closes, the reader of a bare text reads the rest
        // of the cell in the strings it opens from there, not in those the cell's own first lines
        // seem to open: the rest is written as a cell that starts there.
        const size_t head = std::min(in_open_string_, body.size());
        if (!use_cell_markers_ && head > 0 && head < body.size() && reader_strings_) {
          QuoteTracker reader = *reader_strings_;
          for (size_t i = 0; i < head; ++i) reader.read_line(source[i]);
          if (!reader.is_quoted()) {
            EditableLines rest(std::vector<std::string_view>(source.begin() + head, source.end()));
            if (any_line_starts_with(rest.views(), s.comment)) escape_cell_starts(rest, s.cell_start_escape, s.language);
            comment_magic_lines_keeping_strings(rest, s.language, s.comment_magics, comment_questions, ends_cell);
            for (size_t i = 0; i < rest.size(); ++i) {
              if (rest[i] != body[head + i]) body.replace(head + i, std::string(rest[i]));
            }
          }
        }
        // A paragraph of comments alone is text to that reader, whose quotes open no string, and the
        // code after it starts a cell of its own. Where the language's strings take such comments
        // for code ("#\"\"\"" in a Rust notebook's .py file), the code after them is written as a
        // cell that starts there.
        auto write_from = [&](size_t from) {
          EditableLines rest(std::vector<std::string_view>(source.begin() + from, source.end()));
          if (any_line_starts_with(rest.views(), s.comment)) escape_cell_starts(rest, s.cell_start_escape, s.language);
          comment_magic_lines_keeping_strings(rest, s.language, s.comment_magics, comment_questions, ends_cell,
                                              marker_like);
          for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] != body[from + i]) body.replace(from + i, std::string(rest[i]));
          }
        };
        if (!use_cell_markers_ && !markers_ && head == 0 && magic_comment(s.language) != s.comment) {
          for_each_comment_paragraph_opening_a_string(body, write_from);
        }
      }
      // The reader of a bare text reads the first lines in the string a cell before left open, where
      // nothing is uncommented or unescaped: they are written as they stand.
      for (size_t i = 0; !use_cell_markers_ && i < std::min(in_open_string_, body.size()); ++i) {
        if (body[i] != source[i]) body.replace(i, std::string(source[i]));
      }
      if (!use_cell_markers_ && !markers_ && !commented_already) {
        escape_starts_read_as_starts(body);
        mend_comment_paragraphs(body, source);
      }
      // Only a "name?" help query needs it; most cells hold no question mark at all. The reader
      // follows the strings of the lines as written, where a commented magic opens none.
      needs_marker = comment_questions && any_line_contains(source, "?") &&
                     (needs_explicit_cell_start(source, s.language, s.comment_magics) ||
                      needs_explicit_cell_start(body.views(), s.language, s.comment_magics));
    } else {
      // The reader only takes the comment off code commented out for another language than the
      // notebook's: its magics are not commented a second time.
      const bool magics_in_text = s.comment_magics_in_text;
      if (!s.metadata.contains("active") && !is_same_language(s.language, s.default_language)) {
        s.comment_magics_in_text = false;
      }
      // A bare text writes no marker to tell the cell inactive (a raw one, say): its reader reads it
      // as text, whose magics it takes the comment off, and so they are commented as in text.
      Json metadata = Json::object();
      if (!use_cell_markers_) std::swap(metadata, s.metadata);
      EditableLines commented = commented_text(s, body.views());
      if (!use_cell_markers_) std::swap(metadata, s.metadata);
      s.comment_magics_in_text = magics_in_text;
      commented_body_ = true;
      retained_.push_back(std::move(body));
      body = std::move(commented);
    }
    if (!needs_marker && use_cell_markers_) {
      // After an end marker (and empty cells after it), the reader takes the blank lines of the
      // gaps and one of white space alike: no layout of them gives back such a cell, its own
      // markers do.
      const bool white_space_after_marker =
          after_end_marker_ && source.size() == 1 && !source[0].empty() && is_blank_line(source[0]);
      needs_marker = !s.metadata.empty() || white_space_after_marker || s.after_open_string ||
                     needs_markers_for_layout(source, body.views()) ||
                     (questions_entry && !questions_entry_is_derived(*questions_entry, source));
    }
    // An entry the reader takes no end text from (not a string) ends the cell at the usual marker,
    // and stays where that marker is free.
    auto entry = s.metadata.find("endofcell");
    const bool textless_entry = !markers_ && entry != s.metadata.end() && !entry->is_string();
    if (needs_marker) {
      std::string end = markers_ ? markers_->end : shortest_free_end_marker(body.views(), s.comment);
      if (!textless_entry || end != "-") s.metadata["endofcell"] = std::move(end);
    }

    ExportedLines out;
    const bool explicit_start = !s.metadata.empty() && use_cell_markers_;
    // Without a start marker, the reader reads a commented paragraph as text: only its first line
    // could read as a start.
    if (commented_body_) escape_commented_starts(body, s.comment, explicit_start ? body.size() : 1);
    if (!explicit_start) {
      out.append(std::move(body));
      return out;
    }
    std::string end_text = "-";
    if (auto it = s.metadata.find("endofcell"); it != s.metadata.end() && it->is_string()) {
      end_text = it->get<std::string>();
    }
    if ((end_text == "-" && !textless_entry) || markers_) s.metadata.erase("endofcell");
    // A start marker makes the reader take help queries for code: the entry that says they were
    // written as they stand goes with it.
    if (questions_entry) s.metadata["comment_questions"] = std::move(*questions_entry);
    // The reader takes two blank lines right before an end marker for the space before it, not
    // for lines of the cell, unless the start marker says there is none.
    if (s.ext == ".py" && ends_with_two_blank_lines(body.views())) s.metadata["lines_to_end_of_cell_marker"] = 0;
    std::string options = format_marker_options(s.metadata, s.cell_metadata_json);
    std::string start = s.comment + " " + (markers_ ? markers_->start : std::string("+"));
    if (!options.empty()) start += " " + options;
    out.push_back_owned(std::move(start));
    out.append(std::move(body));
    out.push_back_owned(s.comment + " " + end_text);
    end_marker_ = true;
    return out;
  }

  bool ends_with_end_marker() const override { return end_marker_; }

  bool use_cell_markers_;
  size_t in_open_string_ = 0;
  std::optional<QuoteTracker> reader_strings_;  // the reader's, at the first line of a bare cell
  bool after_end_marker_ = false;
  bool end_marker_ = false;
  bool treated_as_code_ = false;
  bool keeps_an_escape_ = false;
  bool commented_body_ = false;  // the body is commented text, escaped as such
  std::optional<LightMarkers> markers_;
  std::vector<EditableLines> retained_;  // lines still viewed by the lines handed out
};

}  // namespace

std::optional<LightMarkers> parse_light_markers(std::optional<std::string_view> cell_markers) {
  if (!cell_markers || *cell_markers == "+,-") return std::nullopt;
  size_t comma = cell_markers->find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return LightMarkers{std::string(cell_markers->substr(0, comma)), std::string(cell_markers->substr(comma + 1))};
}

std::unique_ptr<CellReader> make_light_reader(const ReaderOptions& options, std::optional<std::string_view> language) {
  std::optional<LightMarkers> markers;
  if (!options.format_name || *options.format_name == "light") {
    if (options.cell_markers) markers = parse_light_markers(*options.cell_markers);
  }
  return std::make_unique<LightReader>(
      make_reader_state(options, language, ".py", "python", /*comment_magics_default=*/true), std::move(markers));
}

void keep_cell_magic_of_text(ExporterState& state, const Cell& cell) {
  if (cell.cell_type == CellType::Code) return;
  // Only a first line of "%%" or "#!" is ever taken for a language: other cells are not split again.
  if (!cell.source.starts_with("%%") && !cell.source.starts_with("#!")) return;
  std::vector<std::string_view> lines = source_to_lines(cell.source);
  if (lines.size() == state.source.size()) return;
  state.source = EditableLines(std::move(lines));
  for (const char* key : {"language", "magic_args"}) {
    auto own = state.unfiltered_metadata.find(key);
    if (own == state.unfiltered_metadata.end()) {
      state.metadata.erase(key);
    } else if (state.metadata.contains(key)) {
      state.metadata[key] = *own;
    }
  }
  auto own = state.unfiltered_metadata.find("language");
  state.language =
      own != state.unfiltered_metadata.end() && own->is_string() ? own->get<std::string>() : state.default_language;
}

std::unique_ptr<CellExporter> make_light_exporter(ExporterState state, bool use_cell_markers) {
  return std::make_unique<LightExporter>(std::move(state), use_cell_markers);
}

bool block_is_commented(std::span<const std::string_view> lines, std::string_view comment, std::string_view language) {
  if (comment.empty()) return false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.starts_with(comment)) return i > 0 && is_blank_line(line);
    std::string_view rest = line.substr(skip_white_space(line, comment.size()));
    if (rest.starts_with(comment)) continue;
    if (is_magic_line(line, language, /*global_escape=*/true, /*explicitly_code=*/false)) return false;
  }
  return true;
}

namespace {

class LightTextWriteRules : public TextWriteRules {
 public:
  // A bare text lays out its empty cells on rules of its own.
  explicit LightTextWriteRules(bool has_markers) : has_markers_(has_markers) {}

 protected:
  bool writing_last_cell() const { return cells_left_ == 0; }
  static bool is_empty(const WrittenCell& cell) { return cell.lines.size() == 1 && is_blank_line(cell.lines[0]); }

 public:
  void before_cells(std::span<const Cell> cells) override { cells_left_ = cells.size(); }

  // A cell of white space after an end marker, or after empty cells after one, is written with its
  // own markers, but for a last cell right after the marker, which reads back written right after
  // it (blank_lines_after).
  // An end marker after code that leaves a string open is inside that string for the reader, which
  // takes it for a line of the string when the string closes further on and an end marker then
  // follows: a cell whose lines close the string, while the reader still follows it from such a
  // marker, starts with a marker of its own, where the reader's look ahead stops.
  void before_cell(CellExporter& exporter) override {
    if (cells_left_ > 0) --cells_left_;
    if (open_string_ && closes_string(exporter.state().source.views())) exporter.follow_open_string();
    if (!after_end_marker_ || (right_after_end_marker_ && cells_left_ == 0)) return;
    if (auto* light = dynamic_cast<LightExporter*>(&exporter)) light->follow_end_marker();
  }

  std::optional<ExportedLines> rewrite_cell(const ExportedLines& lines, const CellExporter& exporter) override {
    right_after_end_marker_ = exporter.ends_with_end_marker();
    const bool empty = lines.size() == 1 && is_blank_line(lines.views()[0]);
    after_end_marker_ = right_after_end_marker_ || (after_end_marker_ && empty);
    follow_strings(lines.views(), exporter);
    return std::nullopt;
  }

  // At the end of the text, a blank line right after an end marker would read as an empty cell.
  // Elsewhere, without a blank line a cell read back runs on into the next one (a commented
  // paragraph takes a start marker right after it for one of its lines): a cell asking for no
  // blank line after it gets one unless it ends with an end marker.
  // Between an end marker and the next cell the reader takes one or two blank lines for the gap,
  // three for a gap, an empty cell (its one blank line) and the gap after it, and each two more for
  // one more empty cell; at the end of the text, one or two for one empty cell and each two more
  // for one more. Empty cells right after an end marker are thus written with one blank line after
  // the marker and after each of them, whatever the cells ask for, and at most one after the last
  // of the text.
  size_t blank_lines_after(std::span<const WrittenCell> cells, size_t i, size_t blank_lines) const override {
    auto is_empty_cell = [&](size_t k) { return is_empty(cells[k]); };
    const bool empty_after_marker = empty_after_end_marker(cells)[i];
    // A last cell of one line of white space reads back only right after the end marker. An empty
    // cell before another takes one blank line after its own, and two at the end of the text: one
    // more reads as one more empty cell.
    if (i + 1 == cells.size()) {
      return cells[i].ends_with_end_marker || empty_after_marker || is_empty_cell(i) ? std::min<size_t>(blank_lines, 1)
                                                                                     : blank_lines;
    }
    if (cells[i].ends_with_end_marker && i + 2 == cells.size() && is_empty_cell(i + 1) &&
        !cells[i + 1].lines[0].empty()) {
      return 0;
    }
    if (is_empty_cell(i + 1) && (cells[i].ends_with_end_marker || is_empty_cell(i))) return 1;
    if (empty_after_marker) return 1;
    // Elsewhere too the reader takes one blank line for the gap after a cell and the next one for
    // an empty cell, which runs on over the blank line after it; a blank line more makes one more
    // empty cell (or takes the last one's white space for a gap), and one blank line less lets the
    // gap take the empty cell's own: an empty cell has one blank line before it, and one after it
    // when another cell follows.
    if (has_markers_ && (is_empty_cell(i) || is_empty_cell(i + 1))) return 1;
    if (blank_lines > 0) return blank_lines;
    return cells[i].ends_with_end_marker ? 0 : 1;
  }

 private:
  // Whether each of `cells` is one of the empty cells right after an end marker: found in one pass
  // for the text, not by a walk back from each cell of a long run.
  const std::vector<bool>& empty_after_end_marker(std::span<const WrittenCell> cells) const {
    if (after_marker_of_ != cells.data() || after_marker_.size() != cells.size()) {
      after_marker_.assign(cells.size(), false);
      for (size_t k = 1; k < cells.size(); ++k) {
        after_marker_[k] = is_empty(cells[k]) && (cells[k - 1].ends_with_end_marker || after_marker_[k - 1]);
      }
      after_marker_of_ = cells.data();
    }
    return after_marker_;
  }

  // Whether `lines`, read from the string the reader follows, close it.
  bool closes_string(std::span<const std::string_view> lines) const {
    if (!any_line_contains(lines, "'") && !any_line_contains(lines, "\"")) return false;
    QuoteTracker tracker = *open_string_;
    for (std::string_view line : lines) {
      tracker.read_line(line);
      if (!tracker.is_quoted()) return true;
    }
    return false;
  }

  // Follows the string the reader is in after the end marker of a cell that left one open, through
  // the cells written after it up to the next start marker.
  void follow_strings(std::span<const std::string_view> written, const CellExporter& exporter) {
    if (right_after_end_marker_) {
      // The reader follows the strings of a cell from the line after its start marker, and its look
      // ahead from an end marker in a string reads that marker too.
      open_string_.reset();
      if (written.size() < 2 || (!any_line_contains(written, "'") && !any_line_contains(written, "\""))) return;
      const ExporterState& state = exporter.state();
      QuoteTracker tracker(state.language.empty() ? state.default_language : state.language);
      for (std::string_view line : written.subspan(1)) tracker.read_line(line);
      if (tracker.is_quoted()) open_string_ = tracker;
      return;
    }
    if (!open_string_) return;
    for (std::string_view line : written) open_string_->read_line(line);
    if (!open_string_->is_quoted()) open_string_.reset();
  }

  std::optional<QuoteTracker> open_string_;  // the reader's look ahead, in a string, after an end marker
  bool has_markers_;
  mutable std::vector<bool> after_marker_;
  mutable const WrittenCell* after_marker_of_ = nullptr;  // the cells after_marker_ was found for
  size_t cells_left_ = 0;                                 // the cells to write after the one being written
  bool right_after_end_marker_ = false;                   // the cell written last ends with an end marker
  bool after_end_marker_ = false;                         // it does, or is an empty cell after one
};

// Its cells end at blank lines alone, as light cells without markers do.
class NomarkerTextWriteRules : public LightTextWriteRules {
 public:
  NomarkerTextWriteRules() : LightTextWriteRules(false) {}
  bool root_level_cell_in_header() const override { return true; }

  // A cell that leaves a string open runs on into the cells after it, whose lines up to the end of
  // the string the reader reads inside it.
  void before_cell(CellExporter& exporter) override {
    LightTextWriteRules::before_cell(exporter);
    if (!open_string_) return;
    otherwise_ = true;
    QuoteTracker tracker = *open_string_;
    size_t inside = 0;
    for (std::string_view line : exporter.state().source.views()) {
      if (!tracker.is_quoted()) break;
      tracker.read_line(line);
      ++inside;
    }
    if (auto* light = dynamic_cast<LightExporter*>(&exporter)) light->follow_open_string_for(inside, *open_string_);
  }

  std::optional<ExportedLines> rewrite_cell(const ExportedLines& lines, const CellExporter& exporter) override {
    std::optional<ExportedLines> out = LightTextWriteRules::rewrite_cell(lines, exporter);
    const std::span<const std::string_view> written = lines.views();
    // After a blank line, indented code continues the cell before it.
    if (cells_written_++ > 0 && next_nonblank_is_indented(written)) otherwise_ = true;
    if (const auto* light = dynamic_cast<const LightExporter*>(&exporter); light && light->keeps_an_escape()) {
      otherwise_ = true;
    }
    // Blank lines end the text as the gap after its last cell, and a last cell of blank lines alone
    // reads back as one empty cell, the gap taking the rest: written as that cell, so that the text
    // reads back to what it writes again.
    // Elsewhere such a cell reads back as gaps and empty cells, which the text then stands for.
    if (written.size() > 1 &&
        std::all_of(written.begin(), written.end(), [](std::string_view l) { return is_blank_line(l); })) {
      if (writing_last_cell()) {
        out.emplace();
        out->push_back(written[0]);
        return out;
      }
      otherwise_ = true;
    }
    if (!open_string_ && !any_line_contains(written, "'") && !any_line_contains(written, "\"")) return out;
    follow_strings(written, exporter.state());
    return out;
  }

  bool may_read_back_otherwise() const override { return otherwise_; }

  // A text that starts with one blank line before a line of code reads as an empty cell that asks
  // for no blank line after it: written so again, and not with the blank line more that would
  // read back as one asked for.
  size_t blank_lines_after(std::span<const WrittenCell> cells, size_t i, size_t blank_lines) const override {
    const bool empty_first = i == 0 && cells[0].lines.size() == 1 && is_blank_line(cells[0].lines[0]);
    if (empty_first && blank_lines == 0 && cells.size() > 1 && !cells[1].lines.empty() &&
        !is_blank_line(cells[1].lines[0])) {
      return 0;
    }
    // The blank lines at the end of the text after a cell are one gap and then empty cells, each
    // two more one more of them, whatever more there are: a cell before empty cells alone has one
    // blank line between it and the first, counting one it ends with, and not the more it asks for.
    // Blank lines the cell ends with are part of that gap, and read back so.
    if (i + 1 < cells.size() && i + 1 >= trailing_empty_cells_from(cells) && !is_empty(cells[i]) &&
        !cells[i].lines.empty()) {
      if (!is_blank_line(cells[i].lines.back())) return 1;
      otherwise_ = true;
      return 0;
    }
    return LightTextWriteRules::blank_lines_after(cells, i, blank_lines);
  }

 private:
  // Follows the lines of a cell as the reader takes them: in the string a cell before left open up
  // to where it closes, then by paragraphs, each outside strings a cell of its own but for indented
  // code after a blank line. A commented paragraph there is text, whose quotes open none (in the
  // notebook's language they may), though the cell holds it as code; code runs on to a blank line
  // outside its strings, and one it leaves open runs on into the cells after it.
  void follow_strings(std::span<const std::string_view> lines, const ExporterState& state) {
    size_t i = 0;
    bool in_code = false;
    if (open_string_) {
      while (i < lines.size() && open_string_->is_quoted()) open_string_->read_line(lines[i++]);
      if (open_string_->is_quoted()) return;
      open_string_.reset();
      in_code = true;
    }
    while (i < lines.size()) {
      if (is_blank_line(lines[i])) {
        in_code = in_code && next_nonblank_is_indented(lines.subspan(i));
        ++i;
        continue;
      }
      if (!in_code && block_is_commented(lines.subspan(i), state.comment, state.default_language)) {
        while (i < lines.size() && !is_blank_line(lines[i])) ++i;
        continue;
      }
      in_code = true;
      QuoteTracker tracker(state.language.empty() ? state.default_language : state.language);
      while (i < lines.size() && (tracker.is_quoted() || !is_blank_line(lines[i]))) tracker.read_line(lines[i++]);
      if (tracker.is_quoted()) open_string_ = std::move(tracker);
    }
  }

  // The first of the empty cells that end `cells` (their number when none does), found once.
  size_t trailing_empty_cells_from(std::span<const WrittenCell> cells) const {
    if (trailing_of_ != cells.data() || trailing_size_ != cells.size()) {
      trailing_from_ = cells.size();
      while (trailing_from_ > 0 && is_empty(cells[trailing_from_ - 1])) --trailing_from_;
      trailing_of_ = cells.data();
      trailing_size_ = cells.size();
    }
    return trailing_from_;
  }

  mutable const WrittenCell* trailing_of_ = nullptr;  // the cells trailing_from_ was found for
  mutable size_t trailing_size_ = 0;
  mutable size_t trailing_from_ = 0;

  std::optional<QuoteTracker> open_string_;  // the reader's, in a string a cell left open
  mutable bool otherwise_ = false;           // the reader may read the cells written back as others
  size_t cells_written_ = 0;
};

}  // namespace

std::unique_ptr<TextWriteRules> make_light_text_write_rules(const FormatSpec&) {
  return std::make_unique<LightTextWriteRules>(true);
}

std::unique_ptr<TextWriteRules> make_nomarker_text_write_rules(const FormatSpec&) {
  return std::make_unique<NomarkerTextWriteRules>();
}

std::string shortest_free_end_marker(std::span<const std::string_view> body, std::string_view comment) {
  // Runs of dashes used as "{comment}<white space>{run}<white space>" lines.
  std::set<size_t> taken;
  for (std::string_view line : body) {
    if (!line.starts_with(comment)) continue;
    size_t i = comment.size();
    size_t after_space = skip_white_space(line, i);
    if (after_space == i) continue;
    size_t dashes = after_space;
    while (dashes < line.size() && line[dashes] == '-') ++dashes;
    if (dashes == after_space || skip_white_space(line, dashes) != line.size()) continue;
    taken.insert(dashes - after_space);
  }
  size_t run = 1;
  while (taken.contains(run)) ++run;
  return std::string(run, '-');
}

}  // namespace nbw
