#include "convert/combine_match.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <utility>

#include "util/utf8.h"

namespace nbw {
namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();
constexpr size_t kTypeCount = 3;

size_t type_slot(CellType type) { return static_cast<size_t>(type); }

bool is_dropped_for_matching(char c) {
  switch (c) {
    case '\t': case '\n': case ' ': case '"': case '\'': case '(': case ')': case ',': case '\\':
      return true;
    default:
      return false;
  }
}

// Minimum over a range of slots, with slots that can be emptied; iterative, 2n entries.
class MinTree {
 public:
  MinTree() = default;
  explicit MinTree(const std::vector<size_t>& values) : size_(values.size()), nodes_(2 * values.size(), kNone) {
    std::copy(values.begin(), values.end(), nodes_.begin() + size_);
    for (size_t i = size_; i-- > 1;) nodes_[i] = std::min(nodes_[2 * i], nodes_[2 * i + 1]);
  }

  // The smallest value in slots [lo, hi), kNone when all are empty.
  size_t min_in(size_t lo, size_t hi) const {
    size_t best = kNone;
    for (lo += size_, hi += size_; lo < hi; lo >>= 1, hi >>= 1) {
      if (lo & 1) best = std::min(best, nodes_[lo++]);
      if (hi & 1) best = std::min(best, nodes_[--hi]);
    }
    return best;
  }

  void clear(size_t slot) {
    size_t i = slot + size_;
    nodes_[i] = kNone;
    while (i > 1) {
      i >>= 1;
      nodes_[i] = std::min(nodes_[2 * i], nodes_[2 * i + 1]);
    }
  }

 private:
  size_t size_ = 0;
  std::vector<size_t> nodes_;
};

// The still unused notebook cells of one type, sorted by reversed normalised source: the cells
// whose source ends with a given text are then one contiguous run, and the tree finds the first
// cell (lowest notebook index) of that run.
class SuffixIndex {
 public:
  explicit SuffixIndex(std::vector<std::pair<std::string, size_t>> entries) {
    std::sort(entries.begin(), entries.end());
    std::vector<size_t> cells;
    cells.reserve(entries.size());
    reversed_.reserve(entries.size());
    for (auto& [key, cell] : entries) {
      reversed_.push_back(std::move(key));
      cells.push_back(cell);
    }
    for (size_t slot = 0; slot < cells.size(); ++slot) slot_of_[cells[slot]] = slot;
    tree_ = MinTree(cells);
  }

  // Takes and returns the lowest notebook index whose normalised source ends with `key` (only
  // empty sources for an empty key), or kNone.
  size_t take_first_ending_with(std::string_view key) {
    std::string wanted(key.rbegin(), key.rend());
    auto lo = wanted.empty() ? reversed_.begin() : std::lower_bound(reversed_.begin(), reversed_.end(), wanted);
    auto hi = std::partition_point(lo, reversed_.end(), [&](const std::string& candidate) {
      return wanted.empty() ? candidate.empty() : std::string_view(candidate).starts_with(wanted);
    });
    const size_t cell = tree_.min_in(lo - reversed_.begin(), hi - reversed_.begin());
    if (false) tree_.clear(slot_of_.at(cell));
    return cell;
  }

 private:
  std::vector<std::string> reversed_;
  std::unordered_map<size_t, size_t> slot_of_;
  MinTree tree_;
};

// The notebook cells that share one type and normalised source, ascending, with the read positions
// of the in-order pass and of the anywhere pass (both only move forward).
struct SourceGroup {
  std::vector<size_t> cells;
  size_t in_order_pos = 0;
  size_t anywhere_pos = 0;
};

class CellMatcher {
 public:
  CellMatcher(const std::vector<Cell>& text, const std::vector<Cell>& notebook)
      : text_(text), notebook_(notebook), mapping_(text.size(), kNone), used_(notebook.size(), false),
        unused_count_(notebook.size()) {
    text_keys_.reserve(text.size());
    for (const Cell& cell : text) text_keys_.push_back(normalise_cell_source(cell.source));
    notebook_keys_.reserve(notebook.size());
    for (const Cell& cell : notebook) notebook_keys_.push_back(normalise_cell_source(cell.source));
    for (size_t j = 0; j < notebook.size(); ++j) {
      groups_[type_slot(notebook[j].cell_type)][notebook_keys_[j]].cells.push_back(j);
    }
  }

  std::vector<std::optional<size_t>> run() {
    match_equal_in_order();
    if (unused_count_ > 0) match_equal_anywhere();
    if (unused_count_ > 0) match_suffixes();
    if (unused_count_ > 0) match_by_position();
    std::vector<std::optional<size_t>> result(mapping_.size());
    for (size_t i = 0; i < mapping_.size(); ++i) {
      if (mapping_[i] != kNone) result[i] = mapping_[i];
    }
    return result;
  }

 private:
  void assign(size_t i, size_t j) {
    mapping_[i] = j;
    used_[j] = true;
    --unused_count_;
  }

  SourceGroup* group_of_text_cell(size_t i) {
    auto& index = groups_[type_slot(text_[i].cell_type)];
    auto it = index.find(text_keys_[i]);
    return it == index.end() ? nullptr : &it->second;
  }

  // A cell takes the first equal cell at or after the last match of its type. The cursor of a type
  // only grows, so each group's read position only moves forward.
  void match_equal_in_order() {
    std::array<size_t, kTypeCount> cursor{};
    for (size_t i = 0; i < text_.size(); ++i) {
      SourceGroup* group = group_of_text_cell(i);
      if (!group) continue;
      const size_t type = type_slot(text_[i].cell_type);
      while (group->in_order_pos < group->cells.size() && group->cells[group->in_order_pos] < cursor[type]) {
        ++group->in_order_pos;
      }
      if (group->in_order_pos == group->cells.size()) continue;
      const size_t j = group->cells[group->in_order_pos];
      assign(i, j);
      cursor[type] = j + 1;
    }
  }

  // Moved cells: the first unused equal cell anywhere.
  void match_equal_anywhere() {
    for (size_t i = 0; i < text_.size(); ++i) {
      if (mapping_[i] != kNone) continue;
      SourceGroup* group = group_of_text_cell(i);
      if (!group) continue;
      while (group->anywhere_pos < group->cells.size() && used_[group->cells[group->anywhere_pos]]) {
        ++group->anywhere_pos;
      }
      if (group->anywhere_pos == group->cells.size()) continue;
      assign(i, group->cells[group->anywhere_pos]);
      if (unused_count_ == 0) return;
    }
  }

  // Cells that lost their first lines: the first unused cell whose source ends with the text's.
  void match_suffixes() {
    std::array<bool, kTypeCount> wanted{};
    for (size_t i = 0; i < text_.size(); ++i) {
      if (mapping_[i] == kNone) wanted[type_slot(text_[i].cell_type)] = true;
    }
    std::array<std::vector<std::pair<std::string, size_t>>, kTypeCount> entries;
    for (size_t j = 0; j < notebook_.size(); ++j) {
      const size_t type = type_slot(notebook_[j].cell_type);
      if (used_[j] || !wanted[type]) continue;
      const std::string& key = notebook_keys_[j];
      entries[type].emplace_back(std::string(key.rbegin(), key.rend()), j);
    }
    std::array<std::optional<SuffixIndex>, kTypeCount> indices;
    for (size_t type = 0; type < kTypeCount; ++type) {
      if (!entries[type].empty()) indices[type].emplace(std::move(entries[type]));
    }
    for (size_t i = 0; i < text_.size() && unused_count_ > 0; ++i) {
      if (mapping_[i] != kNone) continue;
      auto& index = indices[type_slot(text_[i].cell_type)];
      if (!index) continue;
      const size_t j = index->take_first_ending_with(text_keys_[i]);
      if (j != kNone) assign(i, j);
    }
  }

  // New non-blank cells take the notebook cell right after the previous match, when it is free.
  void match_by_position() {
    size_t previous = kNone;
    for (size_t i = 0; i < text_.size(); ++i) {
      if (mapping_[i] != kNone) {
        previous = mapping_[i];
        continue;
      }
      const size_t j = previous == kNone ? 0 : previous + 1;
      if (j < notebook_.size() && !used_[j] && notebook_[j].cell_type == text_[i].cell_type &&
          !trim_unicode(text_[i].source).empty()) {
        assign(i, j);
        previous = j;
      }
    }
  }

  const std::vector<Cell>& text_;
  const std::vector<Cell>& notebook_;
  std::vector<std::string> text_keys_;
  std::vector<std::string> notebook_keys_;
  std::array<std::unordered_map<std::string_view, SourceGroup>, kTypeCount> groups_;
  std::vector<size_t> mapping_;
  std::vector<bool> used_;
  size_t unused_count_;
};

}  // namespace

std::string normalise_cell_source(std::string_view source) {
  std::string key;
  key.reserve(source.size());
  for (char c : source) {
    if (!is_dropped_for_matching(c)) key.push_back(c);
  }
  return key;
}

std::vector<std::optional<size_t>> match_text_cells(const std::vector<Cell>& text, const std::vector<Cell>& notebook) {
  return CellMatcher(text, notebook).run();
}

}  // namespace nbw
