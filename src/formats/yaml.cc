#include "formats/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "model/json_scan.h"
#include "model/json_text_value.h"

namespace nbw {

namespace {

// ---------------------------------------------------------------------------------------------
// Scalar resolution under the YAML 1.2 core schema
// ---------------------------------------------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_binary_digit(char c) { return c == '0' || c == '1'; }

bool is_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> bool_of_text(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

template <class Pred>
bool all_of(std::string_view s, Pred pred) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

// Digits of `base` to a JSON number. Decimal values beyond 64 bits keep their digits, as the JSON
// reader keeps such literals; others become the nearest double.
Json integer_value(std::string_view digits, int base, bool negative) {
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    if (!negative) return Json(magnitude);
    if (magnitude <= uint64_t(std::numeric_limits<int64_t>::max()) + 1) return Json(int64_t(0 - magnitude));
  }
  if (base == 10) {
    const size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    return json_big_integer((negative ? "-" : "") + std::string(digits.substr(first)));
  }
  long double approx = 0;
  for (char c : digits) {
    int d = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    approx = approx * base + d;
  }
  double value = double(approx);
  return Json(negative ? -value : value);
}

std::optional<Json> core_integer(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_octal_digit))
    return integer_value(s.substr(2), 8, false);
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex_digit))
    return integer_value(s.substr(2), 16, false);
  bool negative = !s.empty() && s[0] == '-';
  std::string_view digits = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? s.substr(1) : s;
  if (!all_of(digits, is_digit)) return std::nullopt;
  return integer_value(digits, 10, negative);
}

// True when `s` has the shape [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool has_float_shape(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(s[i])) ++i, ++int_digits;
  bool dot = i < n && s[i] == '.';
  if (dot) {
    ++i;
    while (i < n && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n;
}

std::optional<double> special_float(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// A float literal to its value. A literal too large for a double stays text rather than
// turning into an infinity that a JSON file cannot hold.
std::optional<Json> core_float(std::string_view s) {
  if (auto special = special_float(s)) return Json(*special);
  if (!has_float_shape(s)) return std::nullopt;
  std::string_view body = s[0] == '+' ? s.substr(1) : s;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    size_t e = body.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    if (!tiny) return std::nullopt;
    return Json(body[0] == '-' ? -0.0 : 0.0);
  }
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return Json(value);
}

// The value of an untagged plain scalar.
Json resolve_plain(std::string_view s) {
  if (is_null_text(s)) return Json(nullptr);
  if (auto b = bool_of_text(s)) return Json(*b);
  if (auto i = core_integer(s)) return *i;
  if (auto f = core_float(s)) return *f;
  return Json(std::string(s));
}

// ---------------------------------------------------------------------------------------------
// Reading: libyaml events into JSON values
// ---------------------------------------------------------------------------------------------

constexpr std::string_view CORE_TAG = "tag:yaml.org,2002:";

struct Node {
  Json value;
  size_t nodes = 1;  // nodes in the subtree, for alias accounting
  size_t bytes = 0;  // text bytes in the subtree
  size_t depth = 0;  // nesting levels of collections in the subtree
};

struct Frame {
  Node node;
  bool is_map = false;
  std::optional<std::string> key;  // a mapping's pending key
  std::string anchor;
};

class EventBuilder {
 public:
  explicit EventBuilder(const YamlLimits& limits) : limits_(limits) {}

  // Consumes one event; returns an error message, or nothing.
  std::optional<std::string> on_event(const yaml_event_t& e);

  bool finished() const { return finished_; }
  Json take_root() { return std::move(root_); }

 private:
  std::optional<std::string> on_document_start();
  std::optional<std::string> on_collection_start(const yaml_char_t* anchor, const yaml_char_t* tag, bool is_map);
  std::optional<std::string> on_collection_end();
  std::optional<std::string> on_scalar(const yaml_event_t& e);
  std::optional<std::string> on_alias(const yaml_event_t& e);
  std::optional<std::string> add(Node node, const std::string& anchor);
  std::optional<std::string> remember_anchor(const std::string& anchor, const Node& node);
  bool expecting_key() const { return !stack_.empty() && stack_.back().is_map && !stack_.back().key; }

  const YamlLimits& limits_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Node> anchors_;
  size_t alias_nodes_ = 0, alias_bytes_ = 0;
  size_t anchor_nodes_ = 0, anchor_bytes_ = 0;
  int documents_ = 0;
  bool finished_ = false;
  Json root_;
};

std::string text_of(const yaml_char_t* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

std::optional<std::string> collection_tag_error(const yaml_char_t* tag, bool is_map) {
  std::string t = text_of(tag);
  if (t.empty() || t == "!") return std::nullopt;
  if (t == std::string(CORE_TAG) + (is_map ? "map" : "seq")) return std::nullopt;
  return "unsupported tag '" + t + "'";
}

std::optional<std::string> EventBuilder::on_event(const yaml_event_t& e) {
  switch (e.type) {
    case YAML_DOCUMENT_START_EVENT: return on_document_start();
    case YAML_MAPPING_START_EVENT:
      return on_collection_start(e.data.mapping_start.anchor, e.data.mapping_start.tag, true);
    case YAML_SEQUENCE_START_EVENT:
      return on_collection_start(e.data.sequence_start.anchor, e.data.sequence_start.tag, false);
    case YAML_MAPPING_END_EVENT:
    case YAML_SEQUENCE_END_EVENT: return on_collection_end();
    case YAML_SCALAR_EVENT: return on_scalar(e);
    case YAML_ALIAS_EVENT: return on_alias(e);
    case YAML_STREAM_END_EVENT: finished_ = true; return std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<std::string> EventBuilder::on_document_start() {
  if (++documents_ > 1) return "more than one document";
  anchors_.clear();
  return std::nullopt;
}

std::optional<std::string> EventBuilder::on_collection_start(const yaml_char_t* anchor, const yaml_char_t* tag,
                                                             bool is_map) {
  if (expecting_key()) return "a mapping key must be a scalar";
  if (auto err = collection_tag_error(tag, is_map)) return err;
  if (stack_.size() >= limits_.max_depth) return "nesting deeper than " + std::to_string(limits_.max_depth) + " levels";
  Frame f;
  f.is_map = is_map;
  f.node.value = is_map ? Json::object() : Json::array();
  f.anchor = text_of(anchor);
  stack_.push_back(std::move(f));
  return std::nullopt;
}

std::optional<std::string> EventBuilder::on_collection_end() {
  if (stack_.empty()) return "unbalanced collection end";
  Frame f = std::move(stack_.back());
  stack_.pop_back();
  f.node.depth += 1;
  return add(std::move(f.node), f.anchor);
}

// The value of a scalar event, honouring the core-schema tags and refusing any other tag.
std::optional<std::string> scalar_value(const yaml_event_t& e, Json& out) {
  std::string_view text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
  std::string tag = text_of(e.data.scalar.tag);
  bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
  if (tag.empty()) {
    out = plain ? resolve_plain(text) : Json(std::string(text));
    return std::nullopt;
  }
  if (tag == "!" || tag == std::string(CORE_TAG) + "str") {
    out = Json(std::string(text));
    return std::nullopt;
  }
  Json resolved = resolve_plain(text);
  std::string_view kind = std::string_view(tag).substr(tag.starts_with(CORE_TAG) ? CORE_TAG.size() : 0);
  bool ok = false;
  if (!tag.starts_with(CORE_TAG))
    ok = false;
  else if (kind == "null")
    ok = resolved.is_null();
  else if (kind == "bool")
    ok = resolved.is_boolean();
  else if (kind == "int")
    ok = resolved.is_number_integer();
  else if (kind == "float") {
    if (resolved.is_number_integer()) resolved = Json(resolved.get<double>());
    ok = resolved.is_number_float();
  }
  if (!ok) return "unsupported tag '" + tag + "' on scalar '" + std::string(text.substr(0, 40)) + "'";
  out = std::move(resolved);
  return std::nullopt;
}

std::optional<std::string> EventBuilder::on_scalar(const yaml_event_t& e) {
  Json value;
  if (auto err = scalar_value(e, value)) return err;
  Node node;
  node.bytes = e.data.scalar.length;
  if (expecting_key()) {
    // Keys keep the text they were written with: `1: a` and `true: b` give the keys "1", "true".
    node.value = Json(std::string(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length));
  } else {
    node.value = std::move(value);
  }
  return add(std::move(node), text_of(e.data.scalar.anchor));
}

std::optional<std::string> EventBuilder::on_alias(const yaml_event_t& e) {
  auto it = anchors_.find(text_of(e.data.alias.anchor));
  if (it == anchors_.end()) return "unknown alias '" + text_of(e.data.alias.anchor) + "'";
  const Node& target = it->second;
  alias_nodes_ += target.nodes;
  alias_bytes_ += target.bytes;
  if (alias_nodes_ > limits_.max_alias_nodes || alias_bytes_ > limits_.max_alias_bytes)
    return "aliases expand to more than " + std::to_string(limits_.max_alias_nodes) + " nodes";
  if (stack_.size() + target.depth > limits_.max_depth)
    return "nesting deeper than " + std::to_string(limits_.max_depth) + " levels";
  if (expecting_key() && !target.value.is_string()) {
    if (!target.value.is_primitive()) return "a mapping key must be a scalar";
    return add(Node{Json(target.value.dump()), 1, target.bytes, 0}, "");
  }
  return add(target, "");
}

std::optional<std::string> EventBuilder::remember_anchor(const std::string& anchor, const Node& node) {
  // Every anchored node is copied once; bound those copies so that anchors on every level of a
  // large document cannot multiply its size.
  anchor_nodes_ += node.nodes;
  anchor_bytes_ += node.bytes;
  if (anchor_nodes_ > limits_.max_alias_nodes * 100 || anchor_bytes_ > limits_.max_alias_bytes * 4)
    return "anchors copy too much of the document";
  anchors_[anchor] = node;
  return std::nullopt;
}

std::optional<std::string> EventBuilder::add(Node node, const std::string& anchor) {
  if (!anchor.empty())
    if (auto err = remember_anchor(anchor, node)) return err;
  if (stack_.empty()) {
    root_ = std::move(node.value);
    return std::nullopt;
  }
  Frame& parent = stack_.back();
  parent.node.nodes += node.nodes;
  parent.node.bytes += node.bytes;
  parent.node.depth = std::max(parent.node.depth, node.depth);
  if (!parent.is_map) {
    parent.node.value.push_back(std::move(node.value));
  } else if (!parent.key) {
    parent.key = std::move(node.value.get_ref<std::string&>());
  } else {
    parent.node.value[*parent.key] = std::move(node.value);
    parent.key.reset();
  }
  return std::nullopt;
}

std::string parser_error(const yaml_parser_t& p) {
  std::string msg = p.problem ? p.problem : "invalid YAML";
  if (p.context) msg = std::string(p.context) + ": " + msg;
  msg +=
      " at line " + std::to_string(p.problem_mark.line + 1) + ", column " + std::to_string(p.problem_mark.column + 1);
  return msg;
}

// ---------------------------------------------------------------------------------------------
// Writing: our block-style emitter
// ---------------------------------------------------------------------------------------------

// Decodes the code point at `i` (advancing `i`); invalid bytes come back as themselves.
uint32_t next_code_point(std::string_view s, size_t& i) {
  unsigned char c = s[i];
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (len == 1 || i + len > s.size()) {
    ++i;
    return c;
  }
  uint32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// Characters that may appear as themselves inside a plain, quoted or literal scalar: printable
// ASCII and every non-ASCII character except those the reader takes as line breaks or byte-order
// marks, or that are not characters at all.
bool is_safe_char(uint32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return true;
  if (cp < 0xA0) return false;
  return cp != 0x2028 && cp != 0x2029 && cp != 0xFEFF && cp != 0xFFFE && cp != 0xFFFF &&
         !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
}

bool all_safe(std::string_view s, bool allow_tab, bool allow_newline) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      char c = s[i++];
      if ((c >= 0x20 && c < 0x7F) || (allow_tab && c == '\t') || (allow_newline && c == '\n')) continue;
      return false;
    }
    size_t start = i;
    uint32_t cp = next_code_point(s, i);
    if (i - start == 1 || !is_safe_char(cp)) return false;
  }
  return true;
}

bool can_be_plain(std::string_view s) {
  if (s.empty() || yaml_text_needs_quotes(s)) return false;
  if (!all_safe(s, false, false)) return false;
  if (s.front() == ' ' || s.back() == ' ') return false;
  if (s.starts_with("---") || s.starts_with("...")) return false;
  char first = s[0];
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(first) != std::string_view::npos) {
    bool dash_like = first == '-' || first == '?' || first == ':';
    if (!dash_like || s.size() < 2 || s[1] == ' ') return false;
  }
  if (s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  return true;
}

// A multi-line text can be a literal block when every line reads back exactly: only safe
// characters, and a last line that is neither empty nor ends in white space (the block's end and
// the header's trimming would otherwise eat it).
bool can_be_literal(std::string_view s) {
  if (s.find('\n') == std::string_view::npos || !all_safe(s, true, true)) return false;
  std::string_view body = s.ends_with('\n') ? s.substr(0, s.size() - 1) : s;
  if (body.empty() || body.back() == '\n' || body.back() == ' ' || body.back() == '\t') return false;
  return true;
}

// Where every collection of a kept JSON text (validated, without white space between tokens)
// ends, by the order in which the collections open, and the order number of the first collection
// after it. A walk that visits members in key order rather than text order then finds the extent
// of any value without scanning it again: laying out the text stays linear however deep it nests.
class CollectionIndex {
 public:
  // Offsets fit 32 bits: kept texts are shorter than 4 GiB.
  struct Entry {
    uint32_t end = 0;   // just past the closing bracket
    uint32_t next = 0;  // the order number of the first collection after this one
  };

  explicit CollectionIndex(std::string_view text) : text_(text) {
    // Counted first, so that the index is allocated once at its size.
    size_t count = 0;
    for_each_bracket(text, [&](size_t, char c) { count += c == '{' || c == '['; });
    entries_.resize(count);
    std::vector<uint32_t> open;
    uint32_t opened = 0;
    for_each_bracket(text, [&](size_t i, char c) {
      if (c == '{' || c == '[') {
        open.push_back(opened++);
      } else {
        entries_[open.back()] = Entry{static_cast<uint32_t>(i + 1), opened};
        open.pop_back();
      }
    });
  }

  const Entry& operator[](size_t order) const { return entries_[order]; }

  // The offset in the whole text of `p`, a position inside it.
  size_t offset_of(const char* p) const { return static_cast<size_t>(p - text_.data()); }

  // Calls `f(offset, bracket)` for every bracket of `text` outside its strings.
  template <class F>
  static void for_each_bracket(std::string_view text, F&& f) {
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        i = string_end(text, i) - 1;
      } else if (c == '{' || c == '[' || c == '}' || c == ']') {
        f(i, c);
      }
    }
  }

  // Just past the string whose opening quote is at `start`.
  static size_t string_end(std::string_view text, size_t start) {
    for (size_t i = start + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        return i + 1;
      }
    }
    return text.size();
  }

 private:
  std::string_view text_;
  std::vector<Entry> entries_;
};

// A value seen through its kept JSON text, laid out without building it; `order` is its number
// in `index` when it is a collection.
struct TextValue {
  std::string_view text;
  const CollectionIndex* index;
  size_t order;
};

// The value that starts at `pos` of `parent`'s text, where `order` is the number of the next
// collection to open; `order` moves past the collections inside the value.
TextValue text_value_at(const TextValue& parent, size_t pos, size_t& order) {
  std::string_view text = parent.text;
  size_t end;
  const size_t own = order;
  if (text[pos] == '{' || text[pos] == '[') {
    const CollectionIndex::Entry& entry = (*parent.index)[order];
    end = pos + (entry.end - parent.index->offset_of(text.data() + pos));
    order = entry.next;
  } else if (text[pos] == '"') {
    end = CollectionIndex::string_end(text, pos);
  } else {
    end = pos;  // a number or a literal
    while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']') ++end;
  }
  return TextValue{text.substr(pos, end - pos), parent.index, own};
}

// True when the collection whose text is `v` holds something.
bool has_content(TextValue v) { return v.text.size() > 2; }

bool is_block_mapping(const Json& v) { return v.is_object() && !v.empty(); }
bool is_block_mapping(TextValue v) { return v.text[0] == '{' && has_content(v); }
bool is_block_sequence(const Json& v) { return v.is_array() && !v.empty(); }
bool is_block_sequence(TextValue v) { return v.text[0] == '[' && has_content(v); }

// Calls `f` with the value itself, or with its text when it is a value kept as text.
template <class F>
void visit(const Json& v, F&& f) {
  if (is_json_kept_as_text(v)) {
    std::string_view text = json_kept_text(v);
    const CollectionIndex index(text);
    f(TextValue{text, &index, 0});
  } else {
    f(v);
  }
}

template <class F>
void visit(TextValue v, F&& f) {
  f(v);
}

// Calls `f(key, value)` for every member of a non-empty object, in the map's key order.
template <class F>
void for_each_member(const Json& obj, F&& f) {
  for (const auto& [key, value] : obj.get_ref<const Json::object_t&>()) f(std::string_view(key), value);
}

// The same for an object's text: keys decoded, sorted by their bytes, the last of a repeated key
// kept, as reading builds the map.
template <class F>
void for_each_member(TextValue obj, F&& f) {
  std::vector<std::pair<std::string, TextValue>> members;
  std::string_view text = obj.text;
  size_t order = obj.order + 1;
  for (size_t pos = 1; pos < text.size() && text[pos] != '}';) {
    size_t key_end = CollectionIndex::string_end(text, pos);
    std::string_view body = text.substr(pos + 1, key_end - pos - 2);
    std::string key = body.find('\\') == std::string_view::npos ? std::string(body) : decode_json_string(body);
    TextValue value = text_value_at(obj, key_end + 1, order);  // past the colon
    members.emplace_back(std::move(key), value);
    pos = key_end + 1 + value.text.size();
    if (pos < text.size() && text[pos] == ',') ++pos;
  }
  bool sorted = true;
  for (size_t i = 1; i < members.size() && sorted; ++i) sorted = members[i - 1].first < members[i].first;
  if (!sorted) {
    std::stable_sort(members.begin(), members.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  }
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i].first == members[i + 1].first) continue;
    f(std::string_view(members[i].first), members[i].second);
  }
}

template <class F>
void for_each_item(const Json& arr, F&& f) {
  for (const Json& item : arr.get_ref<const Json::array_t&>()) f(item);
}

template <class F>
void for_each_item(TextValue arr, F&& f) {
  std::string_view text = arr.text;
  size_t order = arr.order + 1;
  for (size_t pos = 1; pos < text.size() && text[pos] != ']';) {
    TextValue item = text_value_at(arr, pos, order);
    f(item);
    pos += item.text.size();
    if (pos < text.size() && text[pos] == ',') ++pos;
  }
}

class Emitter {
 public:
  std::string take() { return std::move(out_); }

  void reserve(size_t bytes) { out_.reserve(bytes); }

  void document(const Json& v) {
    visit(v, [&](const auto& w) {
      if (is_block_mapping(w)) {
        mapping(w, 0, false);
      } else if (is_block_sequence(w)) {
        sequence(w, 0, false);
      } else {
        scalar(w, 0);
        out_ += '\n';
      }
    });
  }

  // The one-key mapping {`key`: the mapping of `members`}, as `document` writes it.
  void nested_mapping(std::string_view key, std::span<const YamlMember> members) {
    if (members.empty()) {
      document(Json{{std::string(key), Json::object()}});
      return;
    }
    member(key, static_cast<const Json*>(nullptr), 0);
    out_ += '\n';
    for (const YamlMember& m : members) {
      indent(2);
      member(m.key, m.value, 2);
    }
  }

 private:
  void indent(size_t col) { out_.append(col, ' '); }

  template <class V>
  void mapping(const V& obj, size_t col, bool first_inline) {
    bool first = true;
    for_each_member(obj, [&](std::string_view key, const auto& value) {
      if (!(first && first_inline)) indent(col);
      first = false;
      member(key, &value, col);
    });
  }

  // "key:" and its value (a block that follows when `value` is none), the key at column `col`
  // and the line already indented.
  template <class V>
  void member(std::string_view key, const V* value, size_t col) {
    std::string k = key_text(key);
    if (k.size() + col > 1000) {
      // A key this long cannot be a simple key; write it as an explicit one.
      out_ += "? ";
      out_ += k;
      out_ += '\n';
      indent(col);
      out_ += ':';
      if (value) value_after_key(*value, col, col + 2);
    } else {
      out_ += k;
      out_ += ':';
      if (value) value_after_key(*value, col, col);
    }
  }

  // Writes what follows "key:": a scalar on the same line, or a block on the next lines.
  template <class V>
  void value_after_key(const V& v, size_t col, size_t list_col) {
    visit(v, [&](const auto& w) {
      if (is_block_mapping(w)) {
        out_ += '\n';
        mapping(w, col + 2, false);
      } else if (is_block_sequence(w)) {
        out_ += '\n';
        sequence(w, list_col, false);
      } else {
        out_ += ' ';
        scalar(w, col);
        out_ += '\n';
      }
    });
  }

  template <class V>
  void sequence(const V& arr, size_t col, bool first_inline) {
    bool first = true;
    for_each_item(arr, [&](const auto& element) {
      if (!(first && first_inline)) indent(col);
      first = false;
      out_ += "- ";
      visit(element, [&](const auto& item) {
        if (is_block_mapping(item)) {
          mapping(item, col + 2, true);
        } else if (is_block_sequence(item)) {
          sequence(item, col + 2, true);
        } else {
          scalar(item, col);
          out_ += '\n';
        }
      });
    });
  }

  // A scalar (or empty collection) from its text, written as the value it stands for.
  void scalar(TextValue v, size_t col) {
    switch (v.text[0]) {
      case '{': out_ += "{}"; return;
      case '[': out_ += "[]"; return;
      case 't': out_ += "true"; return;
      case 'f': out_ += "false"; return;
      case 'n': out_ += "null"; return;
      case '"': {
        std::string_view body = v.text.substr(1, v.text.size() - 2);
        if (body.find('\\') == std::string_view::npos) {
          text(body, col);
        } else {
          text(decode_json_string(body), col);
        }
        return;
      }
      default: {
        std::optional<Json> number = parse_json_fast(v.text, nullptr);
        scalar(number ? *number : Json(nullptr), col);
        return;
      }
    }
  }

  // A scalar at the current position; a literal block's lines are indented by `col` + 2. The
  // caller ends the line.
  void scalar(const Json& v, size_t col) {
    switch (v.type()) {
      case Json::value_t::object: out_ += "{}"; break;
      case Json::value_t::array: out_ += "[]"; break;
      case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
      case Json::value_t::number_integer: out_ += std::to_string(v.get<int64_t>()); break;
      case Json::value_t::number_unsigned: out_ += std::to_string(v.get<uint64_t>()); break;
      case Json::value_t::number_float: out_ += float_text(v.get<double>()); break;
      case Json::value_t::string: text(v.get_ref<const std::string&>(), col); break;
      case Json::value_t::binary:
        // An integer beyond 64 bits is written with all its digits, which read back as that integer.
        if (is_json_big_integer(v)) {
          out_ += json_big_integer_text(v);
          break;
        }
        out_ += "null";
        break;
      default: out_ += "null"; break;
    }
  }

  void text(std::string_view s, size_t col) {
    if (can_be_plain(s)) {
      out_ += s;
    } else if (can_be_literal(s)) {
      literal(s, col);
    } else if (all_safe(s, true, false)) {
      single_quoted(s);
    } else {
      double_quoted(s);
    }
  }

  void literal(std::string_view s, size_t col) {
    bool keep_newline = s.ends_with('\n');
    std::string_view body = keep_newline ? s.substr(0, s.size() - 1) : s;
    size_t first_content = body.find_first_not_of('\n');
    bool leading_blank =
        first_content != std::string_view::npos && (body[first_content] == ' ' || body[first_content] == '\t');
    out_ += '|';
    if (leading_blank) out_ += '2';
    if (!keep_newline) out_ += '-';
    size_t start = 0;
    while (start <= body.size()) {
      size_t nl = body.find('\n', start);
      std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      out_ += '\n';
      if (!line.empty()) {
        indent(col + 2);
        out_ += line;
      }
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }

  void single_quoted(std::string_view s) {
    out_ += '\'';
    for (char c : s) {
      if (c == '\'') out_ += '\'';
      out_ += c;
    }
    out_ += '\'';
  }

  void double_quoted(std::string_view s) {
    static const char* HEX = "0123456789ABCDEF";
    out_ += '"';
    for (size_t i = 0; i < s.size();) {
      size_t start = i;
      uint32_t cp = next_code_point(s, i);
      switch (cp) {
        case '"': out_ += "\\\""; continue;
        case '\\': out_ += "\\\\"; continue;
        case '\n': out_ += "\\n"; continue;
        case '\t': out_ += "\\t"; continue;
        case '\r': out_ += "\\r"; continue;
        case 0: out_ += "\\0"; continue;
        case 0x85: out_ += "\\N"; continue;
        case 0x2028: out_ += "\\L"; continue;
        case 0x2029: out_ += "\\P"; continue;
        default: break;
      }
      if (i - start > 1 ? is_safe_char(cp) : (cp >= 0x20 && cp < 0x7F)) {
        out_.append(s.substr(start, i - start));
      } else if (cp <= 0xFF) {
        out_ += "\\x";
        out_ += HEX[cp >> 4];
        out_ += HEX[cp & 15];
      } else {
        out_ += cp <= 0xFFFF ? "\\u" : "\\U";
        for (int shift = cp <= 0xFFFF ? 12 : 28; shift >= 0; shift -= 4) out_ += HEX[(cp >> shift) & 15];
      }
    }
    out_ += '"';
  }

  // A key on one line: multi-line keys go in double quotes, since a literal block cannot be a key.
  std::string key_text(std::string_view key) {
    std::string saved;
    saved.swap(out_);
    if (can_be_plain(key))
      out_ += key;
    else if (all_safe(key, true, false))
      single_quoted(key);
    else
      double_quoted(key);
    saved.swap(out_);
    return saved;
  }

  std::string out_;

 public:
  // The shortest digits that read back to `d`, in fixed notation for decimal exponents -4 to 15
  // and in scientific notation otherwise; always recognisable as a float, never as an integer.
  static std::string float_text(double d) {
    if (std::isnan(d)) return ".nan";
    if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    size_t e = sci.find('e');
    int exponent = std::stoi(sci.substr(e + 1));
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
      if (exponent < 0) {
        out += "0." + std::string(size_t(-exponent - 1), '0') + digits;
      } else if (size_t(exponent) + 1 >= digits.size()) {
        out += digits + std::string(size_t(exponent) + 1 - digits.size(), '0') + ".0";
      } else {
        out += digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
      }
      return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
};

}  // namespace

Result<Json, YamlError> parse_yaml(std::string_view text, const YamlLimits& limits) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return fail(YamlError{"cannot initialise the YAML parser"});
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
  EventBuilder builder(limits);
  std::optional<std::string> error;
  while (!builder.finished()) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      error = parser_error(parser);
      break;
    }
    error = builder.on_event(event);
    yaml_event_delete(&event);
    if (error) break;
  }
  yaml_parser_delete(&parser);
  if (error) return fail(YamlError{*error});
  return builder.take_root();
}

std::string emit_yaml(const Json& value) {
  Emitter emitter;
  emitter.document(value);
  return emitter.take();
}

std::string emit_yaml_nested_mapping(std::string_view key, std::span<const YamlMember> members) {
  Emitter emitter;
  // A header of values kept as text can be most of the output. Room for twice their text is set
  // aside at once (the pages not written to cost nothing), so that the text is not copied as it
  // grows, and the comments and the cells usually follow in the same buffer.
  size_t kept = 0;
  for (const YamlMember& m : members) kept += json_kept_text(*m.value).size();
  emitter.reserve(kept * 2);
  emitter.nested_mapping(key, members);
  return emitter.take();
}

bool yaml_text_needs_quotes(std::string_view s) {
  if (is_null_text(s) || bool_of_text(s)) return true;
  std::string_view body = (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
  if (body.size() > 2 && body[0] == '0') {
    if (body[1] == 'x' && all_of(body.substr(2), is_hex_digit)) return true;
    if (body[1] == 'o' && all_of(body.substr(2), is_octal_digit)) return true;
    if (body[1] == 'b' && all_of(body.substr(2), is_binary_digit)) return true;
  }
  if (all_of(body, is_digit)) return true;
  return has_float_shape(s) || special_float(s).has_value();
}

}  // namespace nbw
