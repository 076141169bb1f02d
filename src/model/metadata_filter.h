// Metadata filters: which metadata keys a text notebook shows, and restoring the keys it hides.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"

namespace nbw {

/// Notebook metadata keys a text notebook shows when its user names no filter.
inline constexpr std::string_view NOTEBOOK_DEFAULT_FILTER = "nbweaver,kernelspec,kernel_info,orphan,tocdepth";

/// Cell metadata keys a text notebook hides by default: execution state and the text layout keys.
inline constexpr std::string_view CELL_DEFAULT_FILTER =
    "-autoscroll,-collapsed,-scrolled,-trusted,-execution,-ExecuteTime,-skipline,-noskipline,"
    "-cell_marker,-lines_to_next_cell,-lines_to_end_of_cell_marker";

/// Either every key (`all`) or key names in the order written, duplicates kept.
struct KeySelection {
  bool all = false;
  std::vector<std::string> names;

  /// The selection of every key.
  static KeySelection All() { return KeySelection{true, {}}; }
  bool operator==(const KeySelection&) const = default;
};

/// A parsed filter text: names shown in addition to the default, and names removed.
struct MetadataFilter {
  KeySelection include;
  KeySelection exclude;
  bool operator==(const MetadataFilter&) const = default;
};

/// Parses a comma-separated filter text ("a,-b,+c", "all", "-all"); every text parses.
MetadataFilter parse_metadata_filter(std::string_view text);

/// Which top-level metadata keys `user_filter` combined with `default_filter` lets through, decided
/// key by key so that a caller can write the keys that pass without building a filtered copy.
class MetadataKeyFilter {
 public:
  /// The filter of `user_filter` over `default_filter`.
  MetadataKeyFilter(std::string_view user_filter, std::string_view default_filter);

  /// True when the key `key` holding `value` passes.
  bool passes(std::string_view key, const Json& value) const;

 private:
  bool keep_all_ = true;
  bool exclude_all_ = false;
  std::vector<std::string> keep_;     // sorted, so that a long filter is searched, not scanned
  std::vector<std::string> exclude_;  // sorted
  bool drop_empty_tags_ = false;      // an empty tags list carries nothing
};

/// A new map holding the keys of `metadata` that pass `user_filter` combined with `default_filter`.
Json apply_metadata_filter(const Json& metadata, std::string_view user_filter, std::string_view default_filter);

/// Same, taking `metadata` over so that the keys that pass are moved rather than copied.
Json apply_metadata_filter(Json&& metadata, std::string_view user_filter, std::string_view default_filter);

/// A new map of the keys of `metadata` in `keep` (all when absent or All), minus those in `exclude`.
Json select_keys(const Json& metadata, const std::optional<KeySelection>& keep,
                 const std::optional<KeySelection>& exclude);

/// Rebuilds metadata from a text-side map and a notebook-side map: every key of both sides is kept,
/// and the text value wins where the key passes `filter` (absent counts as empty; "-all" keeps the
/// notebook side exactly).
Json merge_filtered_metadata(const Json& text_side, const Json& notebook_side, std::optional<std::string_view> filter,
                             std::string_view default_filter);

/// For a text read without header metadata, records filters in `notebook_metadata["nbweaver"]` so
/// that writing it back shows only the cell keys the text had (`cell_keys`), never the layout keys
/// of CELL_DEFAULT_FILTER. Does nothing when `header_had_metadata`.
void seed_metadata_filters(Json& notebook_metadata, bool header_had_metadata, const std::set<std::string>& cell_keys);

/// The filter text stored under `key` in `object`; empty when `object` is not an object, or the
/// key is absent or not a string (a non-string filter counts as absent).
std::string filter_text_at(const Json& object, std::string_view key);

}  // namespace nbw
