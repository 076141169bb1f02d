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
    case '\t':
    case '\n':
    case ' ':
    case '"':
    case '\'':
    case '(':
    case ')':
    case ',':
    case '\\': return true;
    default: return false;
  }
}

void append_normalised(std::string& out, std::string_view source) {
  for (char c : source) {
    if (!is_dropped_for_matching(c)) out.push_back(c);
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

  // Empties the slot in [lo, hi) holding the smallest value and returns that value; kNone (and no
  // change) when all those slots are empty. Values other than kNone must be distinct.
  size_t take_min_in(size_t lo, size_t hi) {
    size_t best_node = 0;
    for (lo += size_, hi += size_; lo < hi; lo >>= 1, hi >>= 1) {
      if (lo & 1) best_node = better(best_node, lo++);
      if (hi & 1) best_node = better(best_node, --hi);
    }
    if (best_node == 0 || nodes_[best_node] == kNone) return kNone;
    const size_t value = nodes_[best_node];
    // Every leaf under a node chosen above lies inside the range, so the way down stays inside.
    size_t i = best_node;
    while (i < size_) i = nodes_[2 * i] == value ? 2 * i : 2 * i + 1;
    nodes_[i] = kNone;
    while (i > 1) {
      i >>= 1;
      nodes_[i] = std::min(nodes_[2 * i], nodes_[2 * i + 1]);
    }
    return value;
  }

 private:
  // The node with the smaller value (node 0 stands for none).
  size_t better(size_t a, size_t b) const { return a == 0 || nodes_[b] < nodes_[a] ? b : a; }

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
    return tree_.take_min_in(lo - reversed_.begin(), hi - reversed_.begin());
  }

 private:
  std::vector<std::string> reversed_;
  MinTree tree_;
};

// The normalised sources of a list of cells in one buffer, each behind a byte naming the cell's
// type, so that one hash lookup finds the cells of the same type and source.
class TaggedSources {
 public:
  explicit TaggedSources(const std::vector<Cell>& cells) {
    size_t total = 0;
    for (const Cell& cell : cells) total += cell.source.size() + 1;
    buffer_.reserve(total);
    ends_.reserve(cells.size());
    for (const Cell& cell : cells) {
      buffer_.push_back(static_cast<char>('0' + type_slot(cell.cell_type)));
      append_normalised(buffer_, cell.source);
      ends_.push_back(buffer_.size());
    }
  }

  // Type byte and normalised source of cell `i`.
  std::string_view tagged(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(buffer_).substr(begin, ends_[i] - begin);
  }

  std::string_view normalised(size_t i) const { return tagged(i).substr(1); }

 private:
  std::string buffer_;
  std::vector<size_t> ends_;
};

// The notebook cells that share one type and normalised source form a chain in ascending index
// order (through `next_in_group`); the group keeps the read positions of the in-order pass and of
// the anywhere pass, which only move forward along the chain.
struct SourceGroup {
  size_t in_order = kNone;
  size_t anywhere = kNone;
};

class CellMatcher {
 public:
  CellMatcher(const std::vector<Cell>& text, const std::vector<Cell>& notebook)
      : text_(text),
        notebook_(notebook),
        text_keys_(text),
        notebook_keys_(notebook),
        mapping_(text.size(), kNone),
        used_(notebook.size(), false),
        next_in_group_(notebook.size(), kNone),
        unused_count_(notebook.size()) {
    groups_.reserve(notebook.size());
    for (size_t j = notebook.size(); j-- > 0;) {
      auto [it, inserted] = groups_.try_emplace(notebook_keys_.tagged(j), SourceGroup{j, j});
      if (!inserted) {
        next_in_group_[j] = it->second.in_order;
        it->second = SourceGroup{j, j};
      }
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
    auto it = groups_.find(text_keys_.tagged(i));
    return it == groups_.end() ? nullptr : &it->second;
  }

  // A cell takes the first equal cell at or after the last match of its type. The cursor of a type
  // only grows, so each group's read position only moves forward.
  void match_equal_in_order() {
    std::array<size_t, kTypeCount> cursor{};
    for (size_t i = 0; i < text_.size(); ++i) {
      SourceGroup* group = group_of_text_cell(i);
      if (!group) continue;
      const size_t type = type_slot(text_[i].cell_type);
      while (group->in_order != kNone && group->in_order < cursor[type]) {
        group->in_order = next_in_group_[group->in_order];
      }
      if (group->in_order == kNone) continue;
      const size_t j = group->in_order;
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
      while (group->anywhere != kNone && used_[group->anywhere]) group->anywhere = next_in_group_[group->anywhere];
      if (group->anywhere == kNone) continue;
      assign(i, group->anywhere);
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
      const std::string_view key = notebook_keys_.normalised(j);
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
      const size_t j = index->take_first_ending_with(text_keys_.normalised(i));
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
  const TaggedSources text_keys_;
  const TaggedSources notebook_keys_;
  std::unordered_map<std::string_view, SourceGroup> groups_;
  std::vector<size_t> mapping_;
  std::vector<bool> used_;
  std::vector<size_t> next_in_group_;
  size_t unused_count_;
};

}  // namespace

std::string normalise_cell_source(std::string_view source) {
  std::string key;
  key.reserve(source.size());
  append_normalised(key, source);
  return key;
}

std::vector<std::optional<size_t>> match_text_cells(const std::vector<Cell>& text, const std::vector<Cell>& notebook) {
  return CellMatcher(text, notebook).run();
}

}  // namespace nbw
