#include "text/cell_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "model/json_io.h"
#include "text/cell_options_json.h"
#include "text/languages.h"
#include "util/utf8.h"

namespace nbw {
namespace {

// ---------------------------------------------------------------------------------------------
// Work budget. Option values are re-read from several starting points while a list is taken
// apart right to left; on hostile text (unbalanced brackets repeated thousands of times) that
// could go quadratic. Every character a reader looks at is charged, and a list whose reading
// would cost more than a fixed multiple of its length is kept verbatim instead.

struct Budget {
  int64_t left;

  explicit Budget(size_t text_size) : left(static_cast<int64_t>(text_size) * 64 + 4096) {}
  void charge(size_t n) { left -= static_cast<int64_t>(n) + 1; }
  bool exhausted() const { return left < 0; }
};

// Nesting of bracketed lists read outside JSON; real option values nest two or three deep.
constexpr int kMaxListDepth = 100;

// Parses `text` as one JSON document within the depth limit, charging what was read.
std::optional<Json> read_json(std::string_view text, Budget& budget) {
  OptionJson json = read_option_json(text);
  budget.charge(json.bytes_read);
  return std::move(json.value);
}

// True when `c` can begin a JSON document (after white space has been trimmed).
bool can_start_json(char c) {
  switch (c) {
    case '{':
    case '[':
    case '"':
    case '-':
    case 't':
    case 'f':
    case 'n': return true;
    default: return c >= '0' && c <= '9';
  }
}

// ---------------------------------------------------------------------------------------------
// Small text helpers.

// Trims Unicode white space; option text almost always ends in printable ASCII, which needs no
// decoding at all.
std::string_view trim(std::string_view s) {
  auto printable_ascii = [](char c) { return c > ' ' && c < 0x7f; };
  if (!s.empty() && printable_ascii(s.front()) && printable_ascii(s.back())) return s;
  return trim_unicode(s);
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// True when `s` is at least two characters that begin and end with the same quote.
bool is_quoted(std::string_view s) { return s.size() >= 2 && is_quote(s.front()) && s.front() == s.back(); }

std::string_view unquote(std::string_view s) { return s.substr(1, s.size() - 2); }

Json incorrectly_encoded(std::string_view text) {
  Json object = Json::object();
  object[std::string(INCORRECTLY_ENCODED_METADATA)] = std::string(text);
  return object;
}

// An optional sign and decimal digits only, fitting a signed 64-bit integer.
std::optional<int64_t> read_integer(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude as unsigned so that INT64_MIN fits.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

// True when `s` equals the lower-case ASCII word `lower` with letters in any case.
bool equals_ascii_lower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// A floating-point number written in full: an optional sign, then decimal or exponent notation,
// or (with `allow_special`) "inf", "infinity" or "nan" in any case.
std::optional<double> read_float(std::string_view s, bool allow_special) {
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  const bool decimal = (body.front() >= '0' && body.front() <= '9') || body.front() == '.';
  if (!decimal && !allow_special) return std::nullopt;
  if (!decimal && !equals_ascii_lower(body, "inf") && !equals_ascii_lower(body, "infinity") &&
      !equals_ascii_lower(body, "nan")) {
    return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as strtod decides.
    value = std::strtod(std::string(body).c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return s.front() == '-' ? -value : value;
}

// Calls `on_piece` with each piece of `text` split at commas outside quotes and outside (), [], {};
// stops as soon as `on_piece` returns false and then returns false. Pieces are handed out as they
// are found, so a bad first piece costs no scan of the rest.
template <class OnPiece>
bool for_each_top_level_piece(std::string_view text, Budget* budget, OnPiece on_piece) {
  int depth = 0;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (is_quote(c)) {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      if (budget) budget->charge(i - start);
      if (!on_piece(text.substr(start, i - start))) return false;
      start = i + 1;
    }
  }
  if (budget) budget->charge(text.size() - start);
  return on_piece(text.substr(start));
}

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
    const bool ok = for_each_top_level_piece(inside, &budget, [&](std::string_view piece) {
      auto item = read_option_value(piece, depth + 1, budget);
      if (!item) return false;
      list.push_back(std::move(*item));
      return true;
    });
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

namespace {

// The value of one `name=value` chunk option, R literals turned into JSON values.
Json chunk_option_value(std::string_view value) {
  if (value == "TRUE" || value == "T") return Json(true);
  if (value == "FALSE" || value == "F") return Json(false);
  Budget budget(value.size());
  // A double-quoted text with backslash escapes is read the way R reads it (the escapes JSON
  // shares with R), which is how texts holding line breaks or both quote kinds are written.
  if (value.starts_with('"') && value.find('\\') != std::string_view::npos) {
    if (auto text = read_json(value, budget); text && text->is_string()) return std::move(*text);
  }
  if (is_quoted(value)) return Json(std::string(unquote(value)));
  if ((value.starts_with("c(") || value.starts_with("list(")) && value.ends_with(")")) {
    const size_t open = value.find('(');
    std::string list = "[";
    list += value.substr(open + 1, value.size() - open - 2);
    list += "]";
    if (auto json = read_json(list, budget)) return std::move(*json);
  }
  if (auto integer = read_integer(value)) return Json(*integer);
  // R's Inf and NaN are R code, not numbers JSON could hold: only decimal notation counts.
  if (auto number = read_float(value, false); number && std::isfinite(*number)) return Json(*number);
  if (!value.empty() && can_start_json(value.front())) {
    if (auto json = read_json(value, budget)) return std::move(*json);
  }
  return Json("#R_CODE#" + std::string(value));
}

}  // namespace

ChunkOptions parse_chunk_options(std::string_view text) {
  const std::string_view t = trim(text);
  ChunkOptions chunk;
  std::string_view rest;
  constexpr std::string_view kWolfram = "wolfram language";
  if (t.starts_with(kWolfram)) {
    chunk.language = std::string(kWolfram);
    rest = t.substr(kWolfram.size());
  } else {
    const size_t end = t.find_first_of(" ,");
    chunk.language = std::string(t.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : t.substr(end);
  }
  while (!chunk.language.empty() && chunk.language.back() == ',') chunk.language.pop_back();
  if (chunk.language == "r") chunk.language = "R";
  rest.remove_prefix(std::min(rest.find_first_not_of(", "), rest.size()));

  Json& metadata = chunk.metadata;
  bool named = false;
  for_each_top_level_piece(rest, nullptr, [&](std::string_view option) {
    // An empty option (a doubled or trailing comma) names nothing.
    if (trim(option).empty()) return true;
    const size_t eq = option.find('=');
    const std::string_view name = eq == std::string_view::npos ? std::string_view() : trim(option.substr(0, eq));
    const std::string_view value = trim(eq == std::string_view::npos ? option : option.substr(eq + 1));
    if (name.empty() && !named) {
      metadata["name"] = std::string(value);
      named = true;
    } else {
      metadata[std::string(name)] = chunk_option_value(value);
    }
    return true;
  });

  if (metadata.contains("eval") && !is_cell_active(".Rmd", metadata, true)) metadata.erase("eval");
  if (auto language = metadata.find("language"); language != metadata.end() && language->is_string()) {
    chunk.language = language->get<std::string>();
    metadata.erase(language);
  }
  return chunk;
}

namespace {

// A text that plain quotes cannot carry in a one-line chunk header: a line break or another
// control character, both quote kinds, or a backslash (which reads as an escape).
bool needs_escapes_in_chunk(std::string_view s) {
  bool control = std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  bool both_quotes = s.find('"') != std::string_view::npos && s.find('\'') != std::string_view::npos;
  return control || both_quotes || s.find('\\') != std::string_view::npos;
}

// A chunk name that reads back as the name when written bare after the language: the reader takes
// the first piece without "=" as the name, so the name must hold no "=", nothing that opens a
// quote or a bracket or separates pieces, and no space it would trim.
bool is_bare_chunk_name(std::string_view s) {
  if (s.empty() || s.starts_with("#R_CODE#") || trim(s).size() != s.size()) return false;
  return std::none_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("=,\"'()[]{}\\").find(c) != std::string_view::npos;
  });
}

// True when `code` reads back from a chunk header as this R code: one option value that leaves no
// quote or bracket open (an open one would take the options after it) and that no other value form
// claims first.
bool reads_back_as_r_code(std::string_view code) {
  if (code.empty() || trim(code).size() != code.size()) return false;
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (quote) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (is_quote(c)) {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      return false;
    }
  }
  if (depth != 0 || quote != 0) return false;
  const Json back = chunk_option_value(code);
  return back.is_string() && back.get_ref<const std::string&>().size() == code.size() + 8 &&
         std::string_view(back.get_ref<const std::string&>()).substr(8) == code;
}

}  // namespace

std::string format_chunk_options(std::optional<std::string_view> language, const Json& metadata) {
  std::string out = language ? to_lower(*language) : std::string("r");
  const Json empty = Json::object();
  const Json& options = metadata.is_object() ? metadata : empty;
  auto name = options.find("name");
  // Any other name goes with the options, as name="...", which reads back the same.
  const bool has_name =
      name != options.end() && name->is_string() && is_bare_chunk_name(name->get_ref<const std::string&>());
  if (has_name) {
    out += ' ';
    out += name->get_ref<const std::string&>();
    out += ',';
  }
  for (const auto& [raw_key, value] : options.items()) {
    if (has_name && raw_key == "name") continue;
    out += ' ';
    out += trim(raw_key);
    out += '=';
    if (value.is_boolean()) {
      out += value.get<bool>() ? "TRUE" : "FALSE";
    } else if (value.is_string()) {
      const std::string& s = value.get_ref<const std::string&>();
      if (raw_key != "active" && s.starts_with("#R_CODE#") && reads_back_as_r_code(std::string_view(s).substr(8))) {
        out += std::string_view(s).substr(8);
      } else if (raw_key != "active" && s.starts_with("#R_CODE#")) {
        // Code that would not read back as one option goes as the text it is held as.
        append_json_string(out, s);
      } else if (raw_key != "active" && needs_escapes_in_chunk(s)) {
        append_json_string(out, s);
      } else if (raw_key != "active" && s.find('"') != std::string::npos) {
        out += '\'' + s + '\'';
      } else {
        out += '"' + s + '"';
      }
    } else if (value.is_array()) {
      // Items as JSON (texts in double quotes) so that the list reads back through c(...).
      out += "c(";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ", ";
        append_json_compact(out, value[i]);
      }
      out += ')';
    } else {
      append_json_compact(out, value);
    }
    out += ',';
  }
  if (!language && out.starts_with("r ")) out.erase(0, 2);
  while (!out.empty() && out.back() == ',') out.pop_back();
  return std::string(trim(out));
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
