#include "model/metadata_filter.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "model/tool_metadata.h"
#include "util/comma_list.h"
#include "util/utf8.h"

namespace nbw {
namespace {

// Adds one trimmed, non-empty filter item to the side its sign names.
void add_filter_item(std::string_view item, bool& include_all, bool& exclude_all, MetadataFilter& filter) {
  if (item.front() == '+' || item.front() == '-') {
    const bool exclude = item.front() == '-';
    // The rest is taken as written: a blank after the sign belongs to the name.
    std::string_view name = item.substr(1);
    if (name.empty()) return;
    if (name == "all") {
      (exclude ? exclude_all : include_all) = true;
    } else {
      (exclude ? filter.exclude : filter.include).names.emplace_back(name);
    }
    return;
  }
  if (item == "all") {
    include_all = true;
  } else {
    filter.include.names.emplace_back(item);
  }
}

bool contains_name(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

// True when a filter item written as `key` names that key: not empty, no comma, no sign or white
// space around it, not the word for every key.
bool is_nameable_in_filter(std::string_view key) {
  return !key.empty() && key.find(',') == std::string_view::npos && key.front() != '+' && key.front() != '-' &&
         key != "all" && trim_unicode(key).size() == key.size();
}

// The user exclude list, after the default exclusions the user did not explicitly show again.
KeySelection combined_exclusions(const MetadataFilter& user, const MetadataFilter& defaults) {
  KeySelection exclude;
  for (const auto& name : defaults.exclude.names) {
    if (!contains_name(user.include.names, name)) exclude.names.push_back(name);
  }
  exclude.names.insert(exclude.names.end(), user.exclude.names.begin(), user.exclude.names.end());
  return exclude;
}

}  // namespace

MetadataFilter parse_metadata_filter(std::string_view text) {
  MetadataFilter filter;
  bool include_all = false;
  bool exclude_all = false;
  for (const std::string& written : split_comma_list(trim_unicode(text))) {
    std::string_view item = trim_unicode(written);
    if (!item.empty()) add_filter_item(item, include_all, exclude_all, filter);
  }
  if (include_all) filter.include = KeySelection::All();
  if (exclude_all) filter.exclude = KeySelection::All();
  return filter;
}

namespace {

// Takes the kept values over when `metadata` is handed over (a large header need not be copied),
// copies them otherwise.
template <class Source>
Json select_keys_from(Source&& metadata, const std::optional<KeySelection>& keep,
                      const std::optional<KeySelection>& exclude) {
  Json result = Json::object();
  if (!metadata.is_object()) return result;
  if (exclude && exclude->all) return result;
  if (!keep || keep->all) {
    result = std::forward<Source>(metadata);
  } else {
    for (const auto& name : keep->names) {
      auto it = metadata.find(name);
      // A name listed twice was taken already (and may have been moved from).
      if (it == metadata.end() || result.contains(name)) continue;
      if constexpr (std::is_rvalue_reference_v<Source&&>) {
        result[name] = std::move(*it);
      } else {
        result[name] = *it;
      }
    }
  }
  if (exclude) {
    for (const auto& name : exclude->names) result.erase(name);
  }
  return result;
}

}  // namespace

Json select_keys(const Json& metadata, const std::optional<KeySelection>& keep,
                 const std::optional<KeySelection>& exclude) {
  return select_keys_from(metadata, keep, exclude);
}

namespace {

// The parsed form of a filter text, parsed into `storage` when needed; the two default filters,
// applied once per cell or notebook, are parsed only once.
const MetadataFilter& parsed_filter(std::string_view text, MetadataFilter& storage) {
  static const MetadataFilter cell_default = parse_metadata_filter(CELL_DEFAULT_FILTER);
  static const MetadataFilter notebook_default = parse_metadata_filter(NOTEBOOK_DEFAULT_FILTER);
  if (text == CELL_DEFAULT_FILTER) return cell_default;
  if (text == NOTEBOOK_DEFAULT_FILTER) return notebook_default;
  storage = parse_metadata_filter(text);
  return storage;
}

// The key filter of the filter texts, kept for the next call: a text's cells are all filtered by
// the same texts, which need not be parsed and sorted again for every cell.
const MetadataKeyFilter& key_filter(std::string_view user_filter, std::string_view default_filter) {
  thread_local std::string last_user;
  thread_local std::string last_default;
  thread_local std::optional<MetadataKeyFilter> last;
  if (!last || user_filter != last_user || default_filter != last_default) {
    last.emplace(user_filter, default_filter);
    last_user = user_filter;
    last_default = default_filter;
  }
  return *last;
}

template <class Source>
Json apply_filter(Source&& metadata, std::string_view user_filter, std::string_view default_filter) {
  Json result = Json::object();
  if (!metadata.is_object()) return result;
  const MetadataKeyFilter& filter = key_filter(user_filter, default_filter);
  Json::object_t& kept = result.get_ref<Json::object_t&>();
  for (auto it = metadata.begin(); it != metadata.end(); ++it) {
    if (!filter.passes(it.key(), it.value())) continue;
    if constexpr (std::is_rvalue_reference_v<Source&&>) {
      kept.emplace_hint(kept.end(), it.key(), std::move(it.value()));
    } else {
      kept.emplace_hint(kept.end(), it.key(), it.value());
    }
  }
  return result;
}

}  // namespace

MetadataKeyFilter::MetadataKeyFilter(std::string_view user_filter, std::string_view default_filter) {
  const MetadataFilter user = parse_metadata_filter(user_filter);
  MetadataFilter storage;
  const MetadataFilter& defaults = parsed_filter(default_filter, storage);
  auto keep = [&](const KeySelection& selection) {
    keep_all_ = selection.all;
    keep_ = selection.names;
  };
  auto exclude = [&](const KeySelection& selection) {
    exclude_all_ = selection.all;
    exclude_ = selection.names;
  };
  if (user.include.all) {
    exclude(user.exclude);
  } else if (user.exclude.all) {
    keep(user.include);
  } else if (defaults.exclude.all) {
    if (!defaults.include.all) {
      keep(defaults.include);
      keep_.insert(keep_.end(), user.include.names.begin(), user.include.names.end());
    }
    exclude(user.exclude);
  } else {
    exclude(combined_exclusions(user, defaults));
    drop_empty_tags_ = true;
  }
  std::sort(keep_.begin(), keep_.end());
  std::sort(exclude_.begin(), exclude_.end());
}

bool MetadataKeyFilter::passes(std::string_view key, const Json& value) const {
  auto listed = [key](const std::vector<std::string>& names) {
    return std::binary_search(names.begin(), names.end(), key, std::less<>());
  };
  if (exclude_all_ || listed(exclude_)) return false;
  if (!keep_all_ && !listed(keep_)) return false;
  return !(drop_empty_tags_ && key == "tags" && value.is_array() && value.empty());
}

Json apply_metadata_filter(const Json& metadata, std::string_view user_filter, std::string_view default_filter) {
  return apply_filter(metadata, user_filter, default_filter);
}

Json apply_metadata_filter(Json&& metadata, std::string_view user_filter, std::string_view default_filter) {
  return apply_filter(std::move(metadata), user_filter, default_filter);
}

Json merge_filtered_metadata(const Json& text_side, const Json& notebook_side, std::optional<std::string_view> filter,
                             std::string_view default_filter) {
  if (filter && *filter == "-all") return notebook_side.is_object() ? notebook_side : Json::object();
  const Json passed = apply_metadata_filter(text_side, filter.value_or(""), default_filter);
  Json result = notebook_side.is_object() ? notebook_side : Json::object();
  for (const auto& [key, value] : passed.items()) result[key] = value;
  if (text_side.is_object()) {
    for (const auto& [key, value] : text_side.items()) {
      if (!result.contains(key)) result[key] = value;
    }
  }
  return result;
}

void seed_metadata_filters(Json& notebook_metadata, bool header_had_metadata, const std::set<std::string>& cell_keys) {
  if (header_had_metadata) return;
  Json* own_object = tool_metadata_for_update(notebook_metadata);
  if (!own_object) return;
  Json& own = *own_object;
  own["notebook_metadata_filter"] = "-all";
  if (own.contains("cell_metadata_filter")) return;

  // The layout keys are the format's own business: listing them would print them as options.
  MetadataFilter storage;
  const MetadataFilter& layout_keys = parsed_filter(CELL_DEFAULT_FILTER, storage);
  std::string filter;
  for (const auto& key : cell_keys) {
    if (contains_name(layout_keys.exclude.names, key)) continue;
    // A key a filter item cannot name would be hidden on the next write: every key but the layout
    // ones is shown instead, which for the cells of this text is the same set.
    if (!is_nameable_in_filter(key)) {
      own["cell_metadata_filter"] = "all," + std::string(CELL_DEFAULT_FILTER);
      return;
    }
    filter += key;
    filter += ',';
  }
  filter += "-all";
  own["cell_metadata_filter"] = std::move(filter);
}

std::string filter_text_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace nbw
