#include "model/json_io.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <new>
#include <vector>

#include "model/json_scan.h"
#include "model/json_text_value.h"
#include "util/files.h"
#include "util/utf8.h"

namespace nbw {
namespace {

// nlohmann's lexer keeps its position to itself until it reports a syntax error. This iterator
// mirrors every step into the builder, so errors found by the builder (a repeated key, deep
// nesting, a wrong field type) can be placed in the text as well.
class TrackedIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedIterator() = default;
  TrackedIterator(const char* p, const char** mirror) : p_(p), mirror_(mirror) {}

  reference operator*() const { return *p_; }
  TrackedIterator& operator++() {
    ++p_;
    *mirror_ = p_;
    return *this;
  }
  TrackedIterator operator++(int) {
    TrackedIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackedIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_ = nullptr;
  const char** mirror_ = nullptr;
};

constexpr size_t kMaxQuotedChars = 60;

// A piece of the input for an error message: bounded in length and always valid UTF-8.
std::string excerpt(std::string_view text, size_t limit = kMaxQuotedChars) {
  std::string_view cut = text.substr(0, limit);
  // Do not end inside a multi-byte character.
  while (cut.size() < text.size() && !cut.empty() && (static_cast<unsigned char>(text[cut.size()]) & 0xC0) == 0x80) {
    cut.remove_suffix(1);
  }
  std::string out = is_valid_utf8(cut) ? std::string(cut) : replace_invalid_utf8(cut);
  if (cut.size() < text.size()) out += "...";
  return out;
}

// The end of a long token read up to an error (the error is at its end), always valid UTF-8.
std::string excerpt_tail(std::string_view text) {
  if (text.size() <= kMaxQuotedChars) return excerpt(text);
  std::string_view tail = text.substr(text.size() - kMaxQuotedChars);
  while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) tail.remove_prefix(1);
  return "..." + excerpt(tail);
}

// nlohmann's messages start with "[json.exception.parse_error.101] parse error at line 1,
// column 2: "; the position is ours to add, and the quoted input must stay short.
std::string library_message(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  if (what.starts_with("parse error")) {
    size_t colon = what.find(": ");
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  constexpr std::string_view kLastRead = "; last read: '";
  size_t quoted = what.find(kLastRead);
  if (quoted == std::string_view::npos) return excerpt(what, 4 * kMaxQuotedChars);
  std::string_view token = what.substr(quoted + kLastRead.size());
  // The token is quoted, and "; expected ..." may follow its closing quote.
  std::string_view rest;
  constexpr std::string_view kExpected = "'; expected ";
  if (size_t expected = token.rfind(kExpected); expected != std::string_view::npos) {
    rest = token.substr(expected + 1);
    token = token.substr(0, expected);
  } else if (token.ends_with('\'')) {
    token.remove_suffix(1);
  }
  std::string out(what.substr(0, quoted));
  out += kLastRead;
  out += excerpt_tail(token);
  out += '\'';
  out += rest;
  return out;
}

// Builds a Json value from nlohmann's SAX events: strings are moved out of the lexer, nesting is
// bounded, and an optional observer sees values as they complete.
class Builder {
 public:
  Builder(std::string_view text, JsonObserver* observer)
      : text_(text), cursor_(text.data()), observer_(observer), watch_depth_(observer ? observer->watch_depth() : 0) {
    frames_.reserve(32);
    if (observer_) path_.reserve(32);
  }

  TrackedIterator begin() { return TrackedIterator(text_.data(), &cursor_); }
  TrackedIterator end() { return TrackedIterator(text_.data() + text_.size(), &cursor_); }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

  bool null() { return finish(place() = nullptr); }
  bool boolean(bool b) { return finish(place() = b); }
  bool number_integer(Json::number_integer_t n) { return finish(place() = n); }
  bool number_unsigned(Json::number_unsigned_t n) { return finish(place() = n); }
  bool number_float(Json::number_float_t d, const std::string& token) {
    // The lexer reads integers beyond 64 bits as doubles; they are kept exactly instead.
    if (token.find_first_of(".eE") == std::string::npos) return finish(place() = json_big_integer(token));
    return finish(place() = d);
  }
  bool string(std::string& s) { return finish(place() = std::move(s)); }
  bool binary(Json::binary_t&) { return finish(place() = nullptr); }

  bool start_object(size_t) { return open(Json::object(), false); }
  bool start_array(size_t) { return open(Json::array(), true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    Frame& f = frames_.back();
    auto& members = *f.container->get_ptr<Json::object_t*>();
    auto [it, inserted] = members.try_emplace(std::move(k));
    if (!inserted) {
      if (f.strict) return fail_here("duplicate field `" + excerpt(it->first) + "`");
      it->second = nullptr;  // a repeated key keeps its last value, as Python's json does
    }
    f.slot = &it->second;
    if (observer_) path_.back().key = it->first;
    return true;
  }

  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // `position` counts the characters read, the offending one included.
    return fail_at(position > 0 ? position - 1 : 0, library_message(e.what()));
  }

  /// Records an error at the character the lexer read last.
  bool fail_here(std::string message) {
    size_t consumed = static_cast<size_t>(cursor_ - text_.data());
    return fail_at(consumed > 0 ? consumed - 1 : 0, std::move(message));
  }

 private:
  struct Frame {
    Json* container;
    Json* slot;  // objects: the member whose value comes next
    bool is_array;
    bool strict;
  };

  // Where the next value goes: the root, the next element of an array, or the member just keyed.
  Json& place() {
    if (frames_.empty()) return root_;
    Frame& f = frames_.back();
    if (!f.is_array) return *f.slot;
    auto& elements = *f.container->get_ptr<Json::array_t*>();
    elements.emplace_back();
    if (observer_) path_.back().index = elements.size() - 1;
    return elements.back();
  }

  bool open(Json empty, bool is_array) {
    if (frames_.size() >= kMaxJsonDepth) {
      return fail_here("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    Json& slot = place();
    slot = std::move(empty);
    bool strict = !is_array && observer_ && observer_->rejects_duplicates(path_);
    frames_.push_back(Frame{&slot, nullptr, is_array, strict});
    if (observer_) path_.push_back(JsonPathStep{is_array, {}, 0});
    return true;
  }

  bool close() {
    Json& done = *frames_.back().container;
    frames_.pop_back();
    if (observer_) path_.pop_back();
    return finish(done);
  }

  // Hands a completed value to the observer when it stands shallow enough to be watched.
  bool finish(Json& value) {
    if (!observer_ || frames_.size() > watch_depth_) return true;
    std::optional<std::string> problem = observer_->on_value(path_, value);
    if (problem) return fail_here(std::move(*problem));
    return true;
  }

  bool fail_at(size_t offset, std::string message) {
    if (error_.empty()) error_ = message + " at " + describe_position(text_, offset);
    return false;
  }

  std::string_view text_;
  const char* cursor_;
  JsonObserver* observer_;
  size_t watch_depth_;
  Json root_;
  std::vector<Frame> frames_;
  std::vector<JsonPathStep> path_;
  std::string error_;
};

Result<Json, std::string> parse_with(std::string_view text, JsonObserver* observer) {
  Builder builder(text, observer);
  bool ok = false;
  try {
    ok = Json::sax_parse(builder.begin(), builder.end(), &builder);
  } catch (const std::bad_alloc&) {
    builder.fail_here("out of memory");
  } catch (const std::exception& e) {
    builder.fail_here(library_message(e.what()));
  }
  if (!ok) {
    if (builder.error().empty()) builder.fail_here("invalid JSON");
    return fail(builder.error());
  }
  return std::move(builder.root());
}

// Bytes that a JSON string cannot hold as they are.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, 6);
    }
  }
}

template <class Int>
void append_integer(std::string& out, Int n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void append_indent(std::string& out, int level, int unit) {
  out.append(static_cast<size_t>(level) * static_cast<size_t>(unit), ' ');
}

void append_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: append_json_string(out, *v.get_ptr<const std::string*>()); return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: append_integer(out, v.get<Json::number_integer_t>()); return;
    case Json::value_t::number_unsigned: append_integer(out, v.get<Json::number_unsigned_t>()); return;
    case Json::value_t::number_float: append_json_double(out, v.get<double>()); return;
    case Json::value_t::binary:
      if (is_json_big_integer(v)) {
        out += json_big_integer_text(v);
        return;
      }
      out += "null";
      return;
    default: out += "null"; return;  // null, and kinds JSON text cannot produce
  }
}

}  // namespace

size_t estimate_pretty_size(const Json& v, int indent) {
  switch (v.type()) {
    case Json::value_t::string: return v.get_ptr<const std::string*>()->size() + 8;
    case Json::value_t::object: {
      size_t n = 4 + static_cast<size_t>(indent) * 2;
      for (const auto& [k, child] : *v.get_ptr<const Json::object_t*>()) {
        n += k.size() + 8 + static_cast<size_t>(indent + 1) * 2 + estimate_pretty_size(child, indent + 1);
      }
      return n;
    }
    case Json::value_t::array: {
      size_t n = 4 + static_cast<size_t>(indent) * 2;
      for (const Json& child : *v.get_ptr<const Json::array_t*>()) {
        n += 3 + static_cast<size_t>(indent + 1) * 2 + estimate_pretty_size(child, indent + 1);
      }
      return n;
    }
    case Json::value_t::binary:
      // A kept text grows by its indentation when laid out; deep values are rare in metadata.
      if (is_json_kept_as_text(v)) return v.get_binary().size() * 3 + 8;
      return v.get_binary().size() + 8;
    default: return 24;
  }
}

Result<Json, std::string> parse_json(std::string_view text) {
  if (std::optional<Json> fast = parse_json_fast(text, nullptr)) return std::move(*fast);
  return parse_with(text, nullptr);
}

Result<Json, std::string> parse_json(std::string_view text, JsonObserver& observer) {
  return parse_with(text, &observer);
}

std::string describe_position(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  std::string_view before = text.substr(0, offset);
  size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  size_t column = 1 + count_code_points(before.substr(line_start));
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p != end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!kNeedsEscape[c]) {
      ++p;
      continue;
    }
    out.append(run, p);
    append_escape(out, c);
    run = ++p;
  }
  out.append(run, end);
  out.push_back('"');
}

void append_json_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  // buf holds "[-]D[.DDD]e[+-]XX": collect the significant digits and the decimal exponent.
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[32];
  size_t n = 0;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);

  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits, n);
      return;
    }
    size_t int_digits = static_cast<size_t>(exponent) + 1;
    if (n <= int_digits) {
      out.append(digits, n);
      out.append(int_digits - n, '0');
      out += ".0";
    } else {
      out.append(digits, int_digits);
      out.push_back('.');
      out.append(digits + int_digits, n - int_digits);
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, n - 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out.push_back('0');
  append_integer(out, magnitude);
}

namespace {

// `append_json_pretty`, passing the bytes on to `sink` (when given; `out` is then its buffer)
// after each member and element.
void append_pretty(std::string& out, const Json& value, int indent, int unit, PieceSink* sink) {
  if (is_json_kept_as_text(value)) {
    append_json_text_pretty(out, json_kept_text(value), indent, unit, sink);
    return;
  }
  if (value.is_object()) {
    const auto& members = *value.get_ptr<const Json::object_t*>();
    if (members.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& [k, child] : members) {
      if (!first) out += ",\n";
      first = false;
      append_indent(out, indent + 1, unit);
      append_json_string(out, k);
      out += ": ";
      append_pretty(out, child, indent + 1, unit, sink);
      if (sink) sink->pass_on();
    }
    out.push_back('\n');
    append_indent(out, indent, unit);
    out.push_back('}');
    return;
  }
  if (value.is_array()) {
    const auto& elements = *value.get_ptr<const Json::array_t*>();
    if (elements.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const Json& child : elements) {
      if (!first) out += ",\n";
      first = false;
      append_indent(out, indent + 1, unit);
      append_pretty(out, child, indent + 1, unit, sink);
      if (sink) sink->pass_on();
    }
    out.push_back('\n');
    append_indent(out, indent, unit);
    out.push_back(']');
    return;
  }
  append_scalar(out, value);
}

}  // namespace

void append_json_pretty(std::string& out, const Json& value, int indent, int unit) {
  append_pretty(out, value, indent, unit, nullptr);
}

void append_json_pretty_pieces(PieceSink& sink, const Json& value, int indent, int unit) {
  append_pretty(sink.buffer(), value, indent, unit, &sink);
}

void append_json_compact(std::string& out, const Json& value) {
  if (is_json_kept_as_text(value)) {
    // The kept text is the input's, whose strings and numbers may be spelt otherwise.
    append_json_compact(out, json_built(value));
    return;
  }
  if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, child] : *value.get_ptr<const Json::object_t*>()) {
      if (!first) out.push_back(',');
      first = false;
      append_json_string(out, k);
      out.push_back(':');
      append_json_compact(out, child);
    }
    out.push_back('}');
    return;
  }
  if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const Json& child : *value.get_ptr<const Json::array_t*>()) {
      if (!first) out.push_back(',');
      first = false;
      append_json_compact(out, child);
    }
    out.push_back(']');
    return;
  }
  append_scalar(out, value);
}

std::string to_json_compact(const Json& value) {
  std::string out;
  append_json_compact(out, value);
  return out;
}

std::string to_json_pretty(const Json& value) {
  std::string out;
  reserve_large_buffer(out, estimate_pretty_size(value, 0));
  append_json_pretty(out, value, 0);
  return out;
}

}  // namespace nbw
