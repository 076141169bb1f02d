#include "text/cell_options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model/json_io.h"
#include "text/languages.h"
#include "text/option_text.h"
#include "util/utf8.h"

namespace nbw {

using option_text::Budget;
using option_text::can_start_json;
using option_text::is_quoted;
using option_text::read_float;
using option_text::read_integer;
using option_text::read_json;
using option_text::scan_top_level;
using option_text::trim;
using option_text::unquote;

namespace {

// Option values are re-read from several starting points while a list is taken apart right to
// left: every character a reader looks at is charged to a Budget, and a list whose reading would
// cost more than a fixed multiple of its length is kept verbatim instead.

Json incorrectly_encoded(std::string_view text) {
  Json object = Json::object();
  object[std::string(INCORRECTLY_ENCODED_METADATA)] = std::string(text);
  return object;
}

// Nesting of bracketed lists read outside JSON; real option values nest two or three deep.
constexpr int kMaxListDepth = 100;

// The option value grammar; `depth` counts the bracketed lists read outside JSON around it.
std::optional<Json> read_option_value(std::string_view text, int depth, Budget& budget) {
  const std::string_view t = trim(text);
  budget.charge(0);
  if (budget.exhausted()) return std::nullopt;
  if (!t.empty() && can_start_json(t.front())) {
    if (auto json = read_json(t, budget)) return json;
  }
  if (t == "True" || t == "true") return Json(true);
  if (t == "False" || t == "false") return Json(false);
  if (t == "None" || t == "null") return Json(nullptr);
  if (auto integer = read_integer(t)) return Json(*integer);
  if (auto number = read_float(t, true)) return std::isfinite(*number) ? Json(*number) : Json(nullptr);
  if (is_quoted(t)) return Json(std::string(unquote(t)));
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']' && depth < kMaxListDepth) {
    const std::string_view inside = trim(t.substr(1, t.size() - 2));
    Json list = Json::array();
    if (inside.empty()) return list;
    const bool ok = scan_top_level(inside, &budget, [&](std::string_view piece) {
                      auto item = read_option_value(piece, depth + 1, budget);
                      if (!item) return false;
                      list.push_back(std::move(*item));
                      return true;
                    }).finished;
    if (ok) return list;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Option lists.

// The two key patterns are plain ASCII classes, checked directly: they run for every word of
// every option line, where a regular-expression call would cost more than the rest of the work.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// OPTION_KEY_RE: one or more of letters, digits and "_.@/-".
bool is_option_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_' && c != '.' && c != '@' && c != '/' && c != '-') {
      return false;
    }
  }
  return true;
}

// FLAG_KEY_RE: a letter, "_" or "." first, then letters, digits, "_" and ".".
bool is_flag_key(std::string_view word) {
  if (word.empty() || is_ascii_digit(word.front())) return false;
  for (char c : word) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_' && c != '.') return false;
  }
  return true;
}

bool is_flag(std::string_view word) { return !word.starts_with("--") && is_flag_key(word); }

// Length of the leading JSON object of `text` when `text` starts with one: the position just past
// the brace that brings the nesting back to zero (JSON string rules), or npos. No shorter or longer
// trimmed prefix of `text` can parse as a JSON object, so this is the only one worth parsing.
size_t leading_object_length(std::string_view text) {
  if (text.empty() || text.front() != '{') return std::string_view::npos;
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

// Options in the order they are read (right to left); keys view the option text.
using OptionPairs = std::vector<std::pair<std::string_view, Json>>;

// The map of `pairs`, where the first pair of a key (the rightmost in the text) wins, over the
// keys of `base`. Sorting first lets every insertion go at the end of the map: a line of many
// options costs no tree search per option.
Json options_to_map(OptionPairs& pairs, Json base) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json result = Json::object();
  auto& map = result.get_ref<Json::object_t&>();
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0 && pairs[i].first == pairs[i - 1].first) continue;
    map.emplace_hint(map.end(), std::string(pairs[i].first), std::move(pairs[i].second));
  }
  if (base.is_object()) {
    for (auto& [key, value] : base.get_ref<Json::object_t&>()) map.emplace(key, std::move(value));
  }
  return result;
}

// Finds the rightmost `key=value` of `rest` whose key is valid and whose value reads; returns the
// start of its key (the text before it remains to be read), or npos.
size_t take_rightmost_option(std::string_view rest, OptionPairs& pairs, Budget& budget) {
  for (size_t eq = rest.rfind('='); eq != std::string_view::npos && eq > 0; eq = rest.rfind('=', eq - 1)) {
    // The key runs back to the previous space; a key holding "=" is never valid, so the scan can
    // stop there and every character is looked at once per pass.
    size_t key_start = eq;
    while (key_start > 0 && rest[key_start - 1] != ' ' && rest[key_start - 1] != '=') --key_start;
    budget.charge(eq - key_start);
    if (key_start > 0 && rest[key_start - 1] == '=') continue;
    const std::string_view key = trim(rest.substr(key_start, eq - key_start));
    if (key.empty() || !is_option_key(key)) continue;
    auto value = read_option_value(rest.substr(eq + 1), 0, budget);
    if (budget.exhausted()) return std::string_view::npos;
    if (value) {
      pairs.emplace_back(key, std::move(*value));
      return key_start;
    }
  }
  return std::string_view::npos;
}

}  // namespace

Result<Json, OptionValueError> parse_option_value(std::string_view text, bool wrap_errors) {
  Budget budget(text.size());
  if (auto value = read_option_value(text, 0, budget); value && !budget.exhausted()) return std::move(*value);
  if (wrap_errors) return incorrectly_encoded(trim(text));
  return OptionValueError{std::string(trim(text))};
}

Json parse_option_list(std::string_view text) {
  const std::string_view whole = trim(text);
  const size_t object_length = leading_object_length(whole);
  Budget budget(whole.size());
  OptionPairs pairs;
  Json base;  // what remains at the left end: a JSON object, or the text that could not be read
  std::string_view rest = whole;
  // Read right to left: each step takes the last flag or key=value off the end of `rest`.
  while (true) {
    rest = trim(rest);
    if (rest.empty()) break;
    if (rest.size() == object_length) {
      if (auto object = read_json(rest, budget); object && object->is_object()) {
        base = std::move(*object);
        break;
      }
    }
    const size_t space = rest.rfind(' ');
    const std::string_view last_word = space == std::string_view::npos ? rest : rest.substr(space + 1);
    budget.charge(last_word.size());
    if (is_flag(last_word)) {
      pairs.emplace_back(last_word, Json(nullptr));
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(0, space);
      continue;
    }
    const size_t key_start = take_rightmost_option(rest, pairs, budget);
    if (budget.exhausted()) return incorrectly_encoded(whole);
    if (key_start == std::string_view::npos) {
      base = incorrectly_encoded(rest);
      break;
    }
    rest = rest.substr(0, key_start);
  }
  return options_to_map(pairs, std::move(base));
}

CellOptions parse_cell_options(std::string_view text, bool allow_title) {
  const std::string_view t = trim(text);
  CellOptions options;
  if (t.empty()) return options;
  const size_t brace = t.find('{');
  const size_t equals = t.find('=');

  if (brace != std::string_view::npos && (equals == std::string_view::npos || equals > brace)) {
    options.title = std::string(trim(t.substr(0, brace)));
    Json value = std::move(parse_option_value(t.substr(brace), true).value());
    if (value.is_object()) {
      options.metadata = std::move(value);
    } else {
      options.metadata = Json::object();
      options.metadata[std::string(INCORRECTLY_ENCODED_METADATA)] = std::move(value);
    }
    return options;
  }

  if (!allow_title) {
    if (is_known_language(t)) {
      options.title = std::string(t);
      return options;
    }
    const size_t space = t.find(' ');
    if (space != std::string_view::npos && is_known_language(t.substr(0, space))) {
      options.title = std::string(t.substr(0, space));
      options.metadata = parse_option_list(t.substr(space + 1));
    } else {
      options.metadata = parse_option_list(t);
    }
    return options;
  }

  // The title is the words before the first key, without trailing empty words and ".class" flags.
  std::string_view title = t.substr(0, equals);
  auto drop_last_word = [&title] {
    const size_t space = title.rfind(' ');
    title = space == std::string_view::npos ? std::string_view() : title.substr(0, space);
  };
  if (equals != std::string_view::npos) drop_last_word();
  while (!title.empty()) {
    const size_t space = title.rfind(' ');
    const std::string_view word = space == std::string_view::npos ? title : title.substr(space + 1);
    if (!word.empty() && word.front() != '.') break;
    drop_last_word();
  }
  options.title = std::string(title);
  options.metadata = parse_option_list(t.substr(title.size()));
  return options;
}

std::string format_cell_options(std::string_view first_item, const Json& metadata, bool json) {
  std::string out(first_item);
  auto start_item = [&out] {
    if (!out.empty()) out.push_back(' ');
  };
  if (!metadata.is_object() || metadata.empty()) return out;
  if (json) {
    start_item();
    append_json_compact(out, metadata);
    return out;
  }
  // A key the option syntax cannot carry (a space, "=", non-ASCII, empty) would be mangled: the
  // whole cell takes the JSON form instead.
  for (const auto& [key, value] : metadata.items()) {
    if (key == INCORRECTLY_ENCODED_METADATA) continue;
    if (value.is_null() ? !is_flag(key) : !is_option_key(key)) {
      start_item();
      append_json_compact(out, metadata);
      return out;
    }
  }
  // Unreadable text is what was left at the left end of the options when they were read, so it
  // goes back in front: written in key order, the options before it would merge into it.
  if (auto raw = metadata.find(INCORRECTLY_ENCODED_METADATA); raw != metadata.end() && raw->is_string()) {
    const std::string& text = raw->get_ref<const std::string&>();
    if (!text.empty()) {
      start_item();
      out += text;
    }
  }
  for (const auto& [key, value] : metadata.items()) {
    if (key == INCORRECTLY_ENCODED_METADATA) continue;
    start_item();
    out += key;
    if (!value.is_null()) {
      out.push_back('=');
      append_json_compact(out, value);
    }
  }
  return out;
}

std::string format_percent_options(Json& metadata, bool json) {
  if (!metadata.is_object()) return format_cell_options("", metadata, json);
  std::vector<std::string> items;

  // Entries of an unexpected type stay in the map and are written as ordinary options, so that
  // nothing the notebook holds is dropped on the way to text.
  if (auto title = metadata.find("title"); title != metadata.end() && title->is_string()) {
    items.push_back(title->get<std::string>());
    metadata.erase(title);
  }
  // A depth beyond what any marker line shows would only inflate the line; keep it as an option.
  constexpr uint64_t kMaxCellDepth = 1000;
  if (auto depth = metadata.find("cell_depth"); depth != metadata.end() && depth->is_number_integer() &&
                                                (depth->is_number_unsigned() || depth->get<int64_t>() >= 0) &&
                                                depth->get<uint64_t>() <= kMaxCellDepth) {
    items.insert(items.begin(), std::string(depth->get<uint64_t>(), '%'));
    metadata.erase(depth);
  }
  if (auto cell_type = metadata.find("cell_type"); cell_type != metadata.end() && cell_type->is_string()) {
    std::string tag = cell_type->get<std::string>();
    metadata.erase(cell_type);
    if (auto region = metadata.find("region_name"); region != metadata.end()) {
      if (region->is_string()) tag = region->get<std::string>();
      metadata.erase(region);
    }
    items.push_back("[" + tag + "]");
  }
  std::string first;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) first.push_back(' ');
    first += items[i];
  }
  return format_cell_options(first, metadata, json);
}

bool is_known_language(std::string_view text) {
  return is_in_known_languages(text) || is_in_known_languages(to_lower(text));
}

bool is_cell_active(std::string_view extension, const Json& metadata, bool if_unspecified) {
  if (!metadata.is_object()) return if_unspecified;
  std::string bare;
  for (char c : extension) {
    if (c != '.') bare.push_back(c);
  }
  auto any_piece_is = [&bare](std::string_view list, std::string_view separators) {
    while (true) {
      const size_t end = list.find_first_of(separators);
      if (list.substr(0, end) == bare) return true;
      if (end == std::string_view::npos) return false;
      list.remove_prefix(end + 1);
    }
  };

  if (auto control = metadata.find("run_control"); control != metadata.end() && control->is_object()) {
    if (auto frozen = control->find("frozen");
        frozen != control->end() && frozen->is_boolean() && frozen->get<bool>()) {
      return extension == ".ipynb";
    }
  }
  if (auto tags = metadata.find("tags"); tags != metadata.end() && tags->is_array()) {
    for (const auto& tag : *tags) {
      if (!tag.is_string()) continue;
      const std::string& text = tag.get_ref<const std::string&>();
      if (text.starts_with("active-")) return any_piece_is(std::string_view(text).substr(7), "-");
    }
  }
  if (auto active = metadata.find("active"); active != metadata.end()) {
    if (!active->is_string()) return if_unspecified;
    return any_piece_is(active->get_ref<const std::string&>(), ",.");
  }
  return if_unspecified;
}

}  // namespace nbw
