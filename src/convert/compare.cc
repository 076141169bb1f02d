/*
 * Compares a candidate notebook with a reference and returns a readable description of the
 * differences, or nothing when they count as equal. The format's known losses are first turned
 * into a set of tolerances; then the cells are walked in pairs, and the notebook metadata follows.
 * When stopping at the first difference, the check that finds it returns the message and the
 * callers pass it straight up. Otherwise the checks return nothing and record what they found in
 * members, from which a one-line summary is built at the end. Those members are not reset, so a
 * comparison object serves a single run.
 */
#include "convert/compare.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "formats/registry.h"
#include "model/json_io.h"
#include "model/metadata_filter.h"
#include "model/tool_metadata.h"
#include "util/lines.h"
#include "util/utf8.h"

namespace nbw {
namespace {

// Declared ahead because objects and arrays compare their elements through this function, which in
// turn calls them.
bool same_json(const Json& a, const Json& b);

// Signed and unsigned integers compare by value, without the wrap-around of a plain cast.
bool same_integer(const Json& a, const Json& b) {
  // With the same signedness on both sides a direct comparison is exact; only the mixed case needs
  // the care below.
  if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
  const Json& signed_value = a.is_number_unsigned() ? b : a;
  const Json& unsigned_value = a.is_number_unsigned() ? a : b;
  const int64_t s = signed_value.get<int64_t>();
  // The sign test must come first: cast to unsigned, -1 becomes 18446744073709551615 and would
  // equal that number on the other side.
  return s >= 0 && static_cast<uint64_t>(s) == unsigned_value.get<uint64_t>();
}

bool same_object(const Json& a, const Json& b) {
  // Equal sizes let the loop test only one iterator against its end, since the other cannot run
  // out earlier. Members are paired in iteration order, so both objects have to yield their keys
  // in the same order to be equal.
  if (a.size() != b.size()) return false;
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end(); ++ia, ++ib) {
    if (ia.key() != ib.key() || !same_json(*ia, *ib)) return false;
  }
  return true;
}

bool same_array(const Json& a, const Json& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!same_json(a[i], b[i])) return false;
  }
  return true;
}

// Equality of JSON values in which 1 and 1.0 differ: a round trip that turns one into the other
// has changed the notebook.
bool same_json(const Json& a, const Json& b) {
  // Has to precede the type test, because signed and unsigned integers are different JSON types
  // and 1 may be stored as either. A float is not an integer here, so 1 against 1.0 falls through
  // to the type test and differs.
  if (a.is_number_integer() && b.is_number_integer()) return same_integer(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_object()) return same_object(a, b);
  if (a.is_array()) return same_array(a, b);
  return a == b;
}

// The lines of a text as the difference listing shows them: a final line feed ends in an empty line.
std::vector<std::string_view> listing_lines(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  // Makes a missing final line feed visible: "a\n" lists as "a" and an empty line, but "a" as a
  // single line. The returned views point into the text, which must outlive them.
  if (!text.empty() && text.back() == '\n') lines.emplace_back();
  return lines;
}

void append_listing_line(std::string& out, char sign, std::string_view line) {
  // The line feed goes before each line except the first, so the listing does not end in one.
  if (!out.empty()) out.push_back('\n');
  out.push_back(sign);
  out.append(line);
}

// A position-by-position listing of two texts; empty when they are equal.
std::string line_difference(std::string_view expected, std::string_view actual, bool labels) {
  if (expected == actual) return {};
  const std::vector<std::string_view> e = listing_lines(expected);
  const std::vector<std::string_view> a = listing_lines(actual);
  std::string out;
  if (labels) out = "--- expected\n+++ actual";
  // Lines are compared by index and not aligned, so one inserted line shifts everything after it:
  // a, b against x, a, b gives -a, +x, -b, +a, +b. The loop runs to the longer text, and the side
  // that has ended adds nothing.
  for (size_t i = 0; i < std::max(e.size(), a.size()); ++i) {
    if (i < e.size() && i < a.size() && e[i] == a[i]) {
      append_listing_line(out, ' ', e[i]);
      continue;
    }
    if (i < e.size()) append_listing_line(out, '-', e[i]);
    if (i < a.size()) append_listing_line(out, '+', a[i]);
  }
  return out;
}

std::vector<std::string_view> non_blank_lines(std::string_view source) {
  std::vector<std::string_view> lines;
  for (std::string_view line : split_lines(source)) {
    // Trimming only decides whether a line is blank. The line is kept untrimmed, so a change of
    // indentation still counts as a difference.
    if (!trim_unicode(line).empty()) lines.push_back(line);
  }
  return lines;
}

bool is_unicode_blank(std::string_view text) { return trim_unicode(text).empty(); }

// Equal sources, or (when allowed) sources that differ by one final blank line.
bool same_source(std::string_view reference, std::string_view candidate, bool final_blank_line_may_differ) {
  if (reference == candidate) return true;
  if (!final_blank_line_may_differ) return false;
  const std::string_view shorter = reference.size() < candidate.size() ? reference : candidate;
  const std::string_view longer = reference.size() < candidate.size() ? candidate : reference;
  // The prefix test also guards the index: two different texts of equal length fail it, so the
  // character after the shorter text is read only when it exists.
  if (!longer.starts_with(shorter) || longer[shorter.size()] != '\n') return false;
  const std::string_view last_piece = longer.substr(shorter.size() + 1);
  // "a" and "a\n  " count as equal, since the rest after the line feed is blank and is one line.
  // "a\n\n" does not match "a", because its rest contains another line feed.
  return last_piece.find('\n') == std::string_view::npos && is_unicode_blank(last_piece);
}

Json without_ignored_cell_keys(const Json& metadata) {
  // The default filter is parsed on the first call only, and its excluded names are reused for
  // each later cell.
  static const std::vector<std::string> ignored = parse_metadata_filter(CELL_DEFAULT_FILTER).exclude.names;
  Json result = metadata;
  if (result.is_object()) {
    for (const auto& key : ignored) result.erase(key);
    // Text formats never write an empty tag list (the default cell filter drops it), so its loss
    // is what every text format does, not a difference worth failing a round trip for.
    auto tags = result.find("tags");
    if (tags != result.end() && tags->is_array() && tags->empty()) result.erase(tags);
    // The end marker a light cell was written with is recorded when the text is read; it says how
    // the text looked, not what the cell holds.
    result.erase("endofcell");
  }
  return result;
}

// The family of the compared text's format, when one is given.
const FormatFamily* family_of(const FormatSpec* fmt) {
  if (!fmt) return nullptr;
  // A format name that is known decides the family; the extension is consulted only when the name
  // leads to none.
  if (const FormatFamily* named = find_family(spec_text(*fmt, "format_name"))) return named;
  auto row = find_text_format(spec_text(*fmt, "extension"));
  return row ? (*row)->family : nullptr;
}

// What the text format is allowed to lose in a round trip.
struct Tolerances {
  bool code_metadata_may_be_missing = false;
  bool text_metadata_may_be_missing = false;  // markdown and raw cells
  bool ignore_layout_keys = false;
  bool final_blank_line_may_differ = false;
  bool raw_may_come_back_as_markdown = false;  // a format without raw cells writes them as text
  bool kernelspec_may_be_missing = false;

  bool metadata_may_be_missing(CellType type) const {
    return type == CellType::Code ? code_metadata_may_be_missing : text_metadata_may_be_missing;
  }
};

Tolerances tolerances_for(const FamilyLosses& losses, bool allow_expected_differences) {
  Tolerances t;
  // Without permission for expected differences, the format's losses do not loosen the comparison
  // of cells.
  if (!allow_expected_differences) return t;
  t.code_metadata_may_be_missing = losses.code_cell_metadata;
  t.text_metadata_may_be_missing = losses.text_cell_metadata;
  // This and the final blank line are tolerated for every format, whereas the other flags depend
  // on what the family loses.
  t.ignore_layout_keys = true;
  t.final_blank_line_may_differ = true;
  t.raw_may_come_back_as_markdown = losses.raw_cells;
  t.kernelspec_may_be_missing = losses.kernelspec;
  return t;
}

std::string type_name(const Cell& cell) { return std::string(cell_type_name(cell.cell_type)); }

// One comparison run: walks the cells, and either stops at the first difference or collects them
// all for the summary.
class PairComparison {
 public:
  // The tolerances are computed from losses_, so losses_ has to stay declared before tolerances_:
  // members are initialised in the order of their declaration, not of this list.
  PairComparison(const FormatSpec* fmt, bool allow_expected_differences, bool stop_at_first)
      : losses_(family_of(fmt) ? family_of(fmt)->losses : FamilyLosses{}),
        stop_(stop_at_first),
        tolerances_(tolerances_for(losses_, allow_expected_differences)) {}

  std::optional<std::string> run(const Notebook& candidate, const Notebook& reference) {
    if (auto message = compare_cells(candidate, reference)) return message;
    if (auto message = compare_notebook_metadata(candidate, reference)) return message;
    // Reached when stopping at the first difference only if there was none, and otherwise in every
    // run, because the checks above return no message while collecting.
    return summary(reference.cells.size());
  }

 private:
  std::optional<std::string> compare_cells(const Notebook& candidate, const Notebook& reference) {
    // Some texts always start with a cell of their own; the notebook they came from may lack it.
    size_t next = !losses_.leading_cell.empty() && !candidate.cells.empty() &&
                          candidate.cells.front().source == losses_.leading_cell
                      ? 1
                      : 0;
    const size_t count = reference.cells.size();
    for (size_t i = 0; i < count; ++i) {
      const Cell& expected = reference.cells[i];
      const size_t number = i + 1;
      // The candidate has run out. While collecting, the remaining reference cells are all marked:
      // with 5 reference cells and 3 candidates, numbers 4 and 5.
      if (next == candidate.cells.size()) {
        if (stop_) {
          return "No cell corresponding to " + type_name(expected) + " cell #" + std::to_string(number) + ":\n" +
                 expected.source;
        }
        for (size_t n = number; n <= count; ++n) differing_cells_.insert(n);
        return std::nullopt;
      }
      if (auto message = compare_cell(number, expected, candidate.cells[next++])) return message;
    }
    // Surplus candidate cells are numbered on from the last reference cell, so 3 reference cells
    // and 5 candidates also mark 4 and 5.
    for (size_t number = count + 1; next < candidate.cells.size(); ++next, ++number) {
      if (stop_) {
        const Cell& extra = candidate.cells[next];
        return "Additional " + type_name(extra) + " cell: " + extra.source;
      }
      differing_cells_.insert(number);
    }
    return std::nullopt;
  }

  std::optional<std::string> compare_cell(size_t number, const Cell& expected, const Cell& actual) {
    const std::string n = std::to_string(number);
    // The exception works in one direction only: a raw cell may come back as Markdown, but a
    // Markdown cell that comes back as raw is a difference.
    const bool raw_as_markdown = tolerances_.raw_may_come_back_as_markdown && expected.cell_type == CellType::Raw &&
                                 actual.cell_type == CellType::Markdown;
    if (expected.cell_type != actual.cell_type && !raw_as_markdown) {
      if (stop_) {
        return "When comparing cell #" + n + ": expecting a " + type_name(expected) + " cell, but got a " +
               type_name(actual) + " cell.\nExpected content:\n" + expected.source + "\nActual content:\n" +
               actual.source;
      }
      // While collecting, the comparison goes on to metadata and content after a type difference.
      // The number may be inserted again further down, which the set absorbs.
      differing_cells_.insert(number);
    }
    // The type of the reference cell decides, so a raw cell that came back as Markdown is judged
    // by the rule for text cells.
    if (!tolerances_.metadata_may_be_missing(expected.cell_type)) {
      if (auto message = compare_cell_metadata(n, expected, actual)) return message;
    }
    const std::vector<std::string_view> expected_lines = non_blank_lines(expected.source);
    const std::vector<std::string_view> actual_lines = non_blank_lines(actual.source);
    // Blank lines are left out of this first check, so its message shows only changes in real
    // content. Sources such as "a\n\nb" and "a\nb" pass here and are told apart by the stricter
    // check that follows.
    if (expected_lines != actual_lines) {
      if (stop_) {
        return "Cell content differ on " + type_name(actual) + " cell #" + n + ": " +
               line_difference(join_lines(expected_lines), join_lines(actual_lines), true);
      }
      differing_cells_.insert(number);
    }
    if (!same_source(expected.source, actual.source, tolerances_.final_blank_line_may_differ)) {
      if (stop_) {
        return "Cell content differ on " + type_name(actual) + " cell #" + n + ": " +
               line_difference(expected.source, actual.source, false);
      }
      differing_cells_.insert(number);
    }
    return std::nullopt;
  }

  std::optional<std::string> compare_cell_metadata(const std::string& n, const Cell& expected, const Cell& actual) {
    const Json expected_metadata =
        tolerances_.ignore_layout_keys ? without_ignored_cell_keys(expected.metadata) : expected.metadata;
    const Json actual_metadata =
        tolerances_.ignore_layout_keys ? without_ignored_cell_keys(actual.metadata) : actual.metadata;
    if (same_json(expected_metadata, actual_metadata)) return std::nullopt;
    if (stop_) {
      return "Metadata differ on " + type_name(actual) + " cell #" + n + ": " +
             line_difference(to_json_compact(expected_metadata), to_json_compact(actual_metadata), true) +
             "\nCell content:\n" + expected.source;
    }
    // Metadata differences are collected by key and do not mark the cell's number, so a summary
    // can name keys without listing any cell.
    collect_differing_keys(expected_metadata, actual_metadata);
    return std::nullopt;
  }

  void collect_differing_keys(const Json& expected, const Json& actual) {
    if (!expected.is_object() || !actual.is_object()) return;
    // Keys are noted in three rounds: those only in the candidate, those only in the reference,
    // and those in both with different values. This order carries over to the summary.
    for (const auto& [key, value] : actual.items()) {
      if (!expected.contains(key)) note_key(key);
    }
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key)) note_key(key);
    }
    for (const auto& [key, value] : expected.items()) {
      auto other = actual.find(key);
      if (other != actual.end() && !same_json(value, *other)) note_key(key);
    }
  }

  void note_key(const std::string& key) {
    // The set recognises keys already seen in earlier cells, while the vector keeps the order in
    // which they were first found.
    if (seen_keys_.insert(key).second) differing_keys_.push_back(key);
  }

  std::optional<std::string> compare_notebook_metadata(const Notebook& candidate, const Notebook& reference) {
    // Read from the losses and not from the tolerances, so a format that cannot carry notebook
    // metadata skips this check even in a strict comparison.
    if (losses_.notebook_metadata) return std::nullopt;
    const bool drop_kernelspec = tolerances_.kernelspec_may_be_missing;
    const Json expected = comparable_notebook_metadata(reference, drop_kernelspec);
    const Json actual = comparable_notebook_metadata(candidate, drop_kernelspec);
    if (same_json(expected, actual)) return std::nullopt;
    if (stop_) {
      return "Notebook metadata differ: " + line_difference(to_json_compact(expected), to_json_compact(actual), true);
    }
    notebook_metadata_differs_ = true;
    return std::nullopt;
  }

  std::optional<std::string> summary(size_t reference_cell_count) const {
    std::vector<std::string> parts;
    if (!differing_cells_.empty()) {
      std::string numbers;
      // The set iterates in ascending order, so cells 2 and 5 of 6 give "Cells 2,5 differ (2/6)".
      // The total is the reference's cell count, even when surplus candidate cells are among the
      // numbers.
      for (size_t n : differing_cells_) numbers += (numbers.empty() ? "" : ",") + std::to_string(n);
      parts.push_back("Cells " + numbers + " differ (" + std::to_string(differing_cells_.size()) + "/" +
                      std::to_string(reference_cell_count) + ")");
    }
    // The separator closes one quote and opens the next, so keys a and b appear as 'a', 'b'.
    if (!differing_keys_.empty()) parts.push_back("Cell metadata '" + join_lines(differing_keys_, "', '") + "' differ");
    if (notebook_metadata_differs_) parts.push_back("Notebook metadata differ");
    if (parts.empty()) return std::nullopt;
    return join_lines(parts, " | ");
  }

  const FamilyLosses losses_;
  const bool stop_;
  const Tolerances tolerances_;
  std::set<size_t> differing_cells_;
  std::vector<std::string> differing_keys_;
  std::set<std::string> seen_keys_;
  bool notebook_metadata_differs_ = false;
};

}  // namespace

std::optional<std::string> compare_notebook_pair(const Notebook& candidate, const Notebook& reference,
                                                 const FormatSpec* fmt, bool allow_expected_differences,
                                                 bool stop_at_first) {
  return PairComparison(fmt, allow_expected_differences, stop_at_first).run(candidate, reference);
}

Json comparable_notebook_metadata(const Notebook& nb, bool drop_kernelspec) {
  const Json* own = tool_metadata(nb.metadata);
  // Each notebook is filtered by the filter text in its own section. It is read before that
  // section is erased from the filtered copy below, so differences inside the section do not
  // count.
  const std::string filter = own ? filter_text_at(*own, "notebook_metadata_filter") : std::string();
  Json metadata = apply_metadata_filter(nb.metadata, filter, NOTEBOOK_DEFAULT_FILTER);
  if (drop_kernelspec) metadata.erase("kernelspec");
  metadata.erase(std::string(TOOL_METADATA_KEY));
  return metadata;
}

}  // namespace nbw
