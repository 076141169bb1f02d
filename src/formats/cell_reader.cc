// The cell reader framework.
#include "formats/cell_reader.h"

#include <algorithm>

#include "formats/script_body.h"
#include "text/cell_options.h"
#include "text/code_scan.h"
#include "text/languages.h"
#include "util/lines.h"

namespace nbw {

// Turns the lines at the front of a text into one cell, in a fixed sequence that a format family
// fills in through hooks. read lets the family inspect the first line, moves a language entry out
// of the metadata, has the body collected, and then records spacing and language in the finished
// cell. The steps pass their results through state_, so their order matters: metadata still absent
// when the body is collected means that the first line belongs to the body. collect_cell_content
// is the generic collection a family can use for that step, with the end search and the decoding
// as replaceable parts.
bool is_json_options(std::string_view text) {
  size_t brace = text.find('{');
  if (brace == std::string_view::npos) return false;
  size_t equal = text.find('=');
  return equal == std::string_view::npos || brace < equal;
}

size_t gap_to_next_cell(size_t end, size_t next, size_t total, bool explicit_end) {
  if (end >= total) return 1;
  size_t gap = next - end;
  // Line `end` is then the marker itself and not a blank line, so it is not counted; the test on
  // `next` keeps the unsigned gap from wrapping below zero. With end 5 and next 7 in a text of 10
  // lines the gap is 2, or 1 after an explicit marker.
  if (explicit_end && next > end) gap -= 1;
  if (next >= total) gap += 1;
  return gap;
}

ReaderState make_reader_state(const ReaderOptions& options, std::optional<std::string_view> language,
                              std::string_view default_ext, std::string_view fallback_language,
                              std::optional<bool> comment_magics_default) {
  ReaderState s;
  s.ext = options.extension ? *options.extension : std::string(default_ext);
  const ScriptLanguage* row = find_script_language(s.ext);
  if (language) {
    s.default_language = *language;
  } else if (row) {
    s.default_language = row->language;
  } else {
    s.default_language = fallback_language;
  }
  s.comment = row ? std::string(row->comment) : "#";
  s.comment_suffix = row ? std::string(row->comment_suffix) : "";
  s.comment_magics = options.comment_magics ? options.comment_magics : comment_magics_default;
  s.use_runtools = options.use_runtools;
  s.cell_metadata_json = options.cell_metadata_json;
  s.cell_start_escape = script_cell_start_escape(s.ext);
  return s;
}

void take_language_from_metadata(ReaderState& state) {
  if (!state.metadata || !state.metadata->is_object()) return;
  auto it = state.metadata->find("language");
  if (it == state.metadata->end()) return;
  if (it->is_string()) state.language = it->get<std::string>();
  // The key goes even when its value is not text. read writes it back from state.language once the
  // body has been decoded.
  state.metadata->erase(it);
}

std::optional<CellType> take_cell_type_option(ReaderState& state) {
  if (!state.metadata || !state.metadata->is_object()) return std::nullopt;
  auto it = state.metadata->find("cell_type");
  if (it == state.metadata->end()) return std::nullopt;
  if (!it->is_string()) return CellType::Code;
  std::string name = it->get<std::string>();
  // `name` has to be a copy, because the erase destroys the entry it was read from.
  state.metadata->erase(it);
  if (name == "raw") return CellType::Raw;
  if (name == "markdown") return CellType::Markdown;
  return CellType::Code;
}

CellRead CellReaderBase::read(std::span<const std::string_view> lines) {
  read_option_line(lines);
  take_language_from_metadata(state_);
  size_t next = read_cell_body(lines);
  if (!state_.metadata) state_.metadata = Json::object();

  size_t expected = 1;
  if (state_.ext == ".py") {
    static constexpr std::string_view kEmptyBody[1] = {""};
    std::span<const std::string_view> body = state_.source_lines;
    if (body.empty()) body = kEmptyBody;
    // `next` may be one past the last line, and subspan must not start beyond the span, so that
    // case gets an empty tail.
    std::span<const std::string_view> rest = next < lines.size() ? lines.subspan(next) : lines.subspan(lines.size());
    expected = pep8_blank_lines(body, rest, ".py");
  }
  // Spacing is recorded only when it differs from the expected one. Outside ".py" the expected gap
  // is 1, so a gap of 1 leaves no key while a gap of 3 stores 3.
  if (state_.lines_to_next_cell != expected) {
    (*state_.metadata)["lines_to_next_cell"] = static_cast<int64_t>(state_.lines_to_next_cell);
  }
  if (state_.language) (*state_.metadata)["language"] = *state_.language;

  Cell cell = new_cell(state_.cell_type.value_or(CellType::Code), state_.content.join("\n"));
  cell.metadata = std::move(*state_.metadata);
  return CellRead{std::move(cell), next};
}

CellEnd CellReaderBase::locate_cell_end(std::span<const std::string_view> lines) {
  return CellEnd{lines.size(), lines.size(), false};
}

EditableLines CellReaderBase::decode_body(std::span<const std::string_view> body) {
  return decode_script_body(state_, body);
}

void CellReaderBase::after_inactive_code_rule(std::span<const std::string_view>, CellEnd&) {}

size_t CellReaderBase::collect_cell_content(std::span<const std::string_view> lines) {
  CellEnd cell_end = locate_cell_end(lines);
  const size_t total = lines.size();
  size_t body_start = 1;
  if (!state_.metadata) {
    body_start = 0;
    state_.metadata = Json::object();
  }
  size_t body_stop = std::min(cell_end.end, total);
  std::span<const std::string_view> body =
      body_start < body_stop ? lines.subspan(body_start, body_stop - body_start) : lines.subspan(0, 0);

  if (state_.ext == ".py" && cell_end.explicit_end) {
    size_t blank_before_marker = 0;
    // A start marker that says no blank line comes before the end marker leaves the cell its own
    // last blank lines.
    const bool none_before_marker = state_.metadata->value("lines_to_end_of_cell_marker", Json()) == 0;
    if (!none_before_marker && ends_with_two_blank_lines(body)) {
      body = body.first(body.size() - 2);
      blank_before_marker = 2;
    }
    std::span<const std::string_view> from_end =
        cell_end.end < total ? lines.subspan(cell_end.end) : lines.subspan(total);
    unsigned pep8 = pep8_blank_lines(body, from_end, ".py");
    size_t expected = pep8 == 1 ? 0 : 2;
    if (blank_before_marker != expected) {
      (*state_.metadata)["lines_to_end_of_cell_marker"] = static_cast<int64_t>(blank_before_marker);
    }
  }
  // Set after the two blank lines are cut, since read passes this span to pep8_blank_lines to work
  // out the expected gap.
  state_.source_lines = body;
  state_.explicit_start = body_start == 1;
  state_.content = decode_body(body);

  if (state_.cell_type == CellType::Code && !is_cell_active(".ipynb", *state_.metadata, true)) {
    auto it = state_.metadata->find("active");
    if (it != state_.metadata->end() && it->is_string() && it->get_ref<const std::string&>().empty()) {
      state_.metadata->erase(it);
    }
    state_.cell_type = CellType::Raw;
  }
  after_inactive_code_rule(lines, cell_end);

  size_t next = cell_end.next;
  if (next + 1 < total && is_blank_line(lines[next]) && !is_blank_line(lines[next + 1])) {
    next += 1;
  } else if (cell_end.explicit_end && next + 2 < total && is_blank_line(lines[next]) &&
             is_blank_line(lines[next + 1]) && !is_blank_line(lines[next + 2])) {
    next += 2;
  }
  state_.lines_to_next_cell = gap_to_next_cell(cell_end.end, next, total, cell_end.explicit_end);
  return next;
}

}  // namespace nbw
