#include "model/json_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "util/files.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nbw {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// True when one of the eight bytes of `w` may end a plain run of a string: a quote, a backslash,
// a control character or a byte of a multi-byte character.
inline bool has_special_byte(uint64_t w) {
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return (has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) | below_space | (w & kHighs)) != 0;
}

// The first byte at or after `p` that may end a plain run of a string (see `has_special_byte`), or
// a byte a little before it; `end` when there is none. Image outputs are strings of hundreds of
// kilobytes, so this loop is most of the time spent reading a notebook that has them.
inline const char* skip_plain_run(const char* p, const char* end) {
#if defined(__SSE2__)
  // A signed comparison with the space catches both control characters and bytes of 0x80 and above.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  auto special = [&](const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
  };
  while (end - p >= 32) {
    const __m128i low = special(p);
    const __m128i high = special(p + 16);
    if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) {
      const unsigned mask =
          static_cast<unsigned>(_mm_movemask_epi8(low)) | (static_cast<unsigned>(_mm_movemask_epi8(high)) << 16);
      return p + __builtin_ctz(mask);
    }
    p += 32;
  }
#endif
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (has_special_byte(w)) break;
    p += 8;
  }
  return p;
}

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p` (at least four bytes must remain), or -1.
inline int read_hex4(const char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hex_value(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

inline bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// The length of the well-formed UTF-8 character at `p` (its lead byte is 0x80 or above), 0 if none.
size_t utf8_length(const char* p, const char* end) {
  auto at = [&](size_t i) -> unsigned char { return p + i < end ? static_cast<unsigned char>(p[i]) : 0; };
  unsigned char c = at(0);
  if (in(c, 0xC2, 0xDF)) return in(at(1), 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return in(at(1), 0xA0, 0xBF) && in(at(2), 0x80, 0xBF) ? 3 : 0;
  if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) return in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return in(at(1), 0x80, 0x9F) && in(at(2), 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return in(at(1), 0x90, 0xBF) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
  if (in(c, 0xF1, 0xF3)) return in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return in(at(1), 0x80, 0x8F) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// Checks the escape at `p` (just after a backslash); the position after it, or null.
const char* check_escape(const char* p, const char* end) {
  if (p == end) return nullptr;
  switch (*p) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return p + 1;
    case 'u': break;
    default: return nullptr;
  }
  if (end - p < 5) return nullptr;
  int unit = read_hex4(p + 1);
  if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return nullptr;
  p += 5;
  if (unit < 0xD800 || unit > 0xDBFF) return p;
  // A high surrogate must be followed by an escaped low one.
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return nullptr;
  int low = read_hex4(p + 2);
  if (low < 0xDC00 || low > 0xDFFF) return nullptr;
  return p + 6;
}

// Validates the string whose opening quote is just before `p`; the position after its closing
// quote, or null with `*fault` (when given) at the byte that broke it. `escaped` tells whether it
// holds any escape.
const char* scan_string(const char* p, const char* end, bool& escaped, const char** fault = nullptr) {
  escaped = false;
  auto fail = [&](const char* at) -> const char* {
    if (fault) *fault = at;
    return nullptr;
  };
  for (;;) {
    p = skip_plain_run(p, end);
    if (p == end) return fail(p);
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c == '\\') {
      escaped = true;
      const char* next = check_escape(p + 1, end);
      if (!next) return fail(p + 1);
      p = next;
    } else if (c < 0x20) {
      return fail(p);
    } else if (c >= 0x80) {
      size_t n = utf8_length(p, end);
      if (n == 0) return fail(p);
      p += n;
    } else {
      ++p;
    }
  }
}

// Validates the number at `p`; the position after it, or null with `*fault` (when given) at the
// byte that broke it. `integral` tells whether it has neither fraction nor exponent.
const char* scan_number(const char* p, const char* end, bool& integral, const char** fault = nullptr) {
  auto digit = [&](const char* q) { return q < end && *q >= '0' && *q <= '9'; };
  auto fail = [&](const char* at) -> const char* {
    if (fault) *fault = at;
    return nullptr;
  };
  integral = true;
  if (p < end && *p == '-') ++p;
  if (!digit(p)) return fail(p);
  if (*p == '0') {
    ++p;
  } else {
    while (digit(p)) ++p;
  }
  if (p < end && *p == '.') {
    integral = false;
    ++p;
    if (!digit(p)) return fail(p);
    while (digit(p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    integral = false;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (!digit(p)) return fail(p);
    while (digit(p)) ++p;
  }
  return p;
}

// The double `token` (validated) stands for, as the precise reader's strtod gives it: underflow
// reads as zero or a subnormal; false on overflow.
bool read_double(std::string_view token, double& d) {
  auto r = std::from_chars(token.data(), token.data() + token.size(), d);
  if (r.ec == std::errc::result_out_of_range)
    d = std::strtod(std::string(token).c_str(), nullptr);
  else if (r.ec != std::errc())
    return false;
  return std::isfinite(d);
}

// The number `token` (validated) as the reader builds it: unsigned or signed 64-bit integers,
// larger integers exactly, doubles otherwise; none when it does not fit a double.
std::optional<Json> number_value(std::string_view token, bool integral) {
  const char* b = token.data();
  const char* e = b + token.size();
  if (integral) {
    if (token[0] == '-') {
      int64_t n = 0;
      auto r = std::from_chars(b, e, n);
      if (r.ec == std::errc() && r.ptr == e) return Json(n);
    } else {
      uint64_t n = 0;
      auto r = std::from_chars(b, e, n);
      if (r.ec == std::errc() && r.ptr == e) return Json(n);
    }
  }
  double d = 0;
  if (!read_double(token, d)) return std::nullopt;
  if (integral) return json_big_integer(token);
  return Json(d);
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

const char* skip_spaces(const char* p, const char* end) {
  while (p < end && is_space(*p)) ++p;
  return p;
}

const char* skip_literal(const char* p, const char* end, std::string_view word) {
  if (static_cast<size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return nullptr;
  return p + word.size();
}

// True when every escape in the validated string body `body` is the one `append_json_string`
// writes for the character it stands for (base64 outputs end their lines with "\n"), so that the
// body can be copied instead of being decoded and escaped again.
bool escapes_as_written(std::string_view body) {
  for (size_t i = body.find('\\'); i != std::string_view::npos; i = body.find('\\', i)) {
    switch (body[i + 1]) {
      case '"':
      case '\\':
      case 'n':
      case 'r':
      case 't':
      case 'b':
      case 'f': i += 2; continue;
      case 'u': {
        // Only control characters without a short escape, as "\u00" and two lowercase hex digits.
        const char hi = body[i + 4];
        const char lo = body[i + 5];
        if (body[i + 2] != '0' || body[i + 3] != '0' || (hi != '0' && hi != '1')) return false;
        if (!((lo >= '0' && lo <= '9') || (lo >= 'a' && lo <= 'f'))) return false;
        const int c = (hi - '0') * 16 + hex_value(lo);
        if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') return false;
        i += 6;
        continue;
      }
      default: return false;  // "\/", which the writer leaves unescaped
    }
  }
  return true;
}

// Skips one value at `p` (white space already skipped), nesting at most `depth` containers.
// Containers are tracked on an explicit stack so deep input cannot exhaust the call stack.
const char* skip_value(const char* p, const char* end, size_t max_depth) {
  std::vector<char> open;  // the closing bracket of every open container
  for (;;) {
    p = skip_spaces(p, end);
    if (p == end) return nullptr;
    // One value.
    switch (*p) {
      case '{':
      case '[': {
        if (open.size() >= max_depth) return nullptr;
        char close = *p == '{' ? '}' : ']';
        p = skip_spaces(p + 1, end);
        if (p < end && *p == close) {
          ++p;
          break;
        }
        open.push_back(close);
        if (close == '}') {
          if (p == end || *p != '"') return nullptr;
          bool escaped = false;
          p = scan_string(p + 1, end, escaped);
          if (!p) return nullptr;
          p = skip_spaces(p, end);
          if (p == end || *p != ':') return nullptr;
          ++p;
        }
        continue;  // the first member's value or element
      }
      case '"': {
        bool escaped = false;
        p = scan_string(p + 1, end, escaped);
        break;
      }
      case 't': p = skip_literal(p, end, "true"); break;
      case 'f': p = skip_literal(p, end, "false"); break;
      case 'n': p = skip_literal(p, end, "null"); break;
      default: {
        bool integral = false;
        const char* start = p;
        p = scan_number(p, end, integral);
        // Numbers a double cannot hold are errors of the reader; integers beyond 64 bits are kept.
        double d = 0;
        if (p && (!integral || p - start > 19) && !read_double(std::string_view(start, size_t(p - start)), d)) {
          return nullptr;
        }
      }
    }
    if (!p) return nullptr;
    // After a value: close containers or move to the next member or element.
    for (;;) {
      if (open.empty()) return p;
      p = skip_spaces(p, end);
      if (p == end) return nullptr;
      if (*p == open.back()) {
        open.pop_back();
        ++p;
        continue;
      }
      if (*p != ',') return nullptr;
      p = skip_spaces(p + 1, end);
      if (open.back() == '}') {
        if (p == end || *p != '"') return nullptr;
        bool escaped = false;
        p = scan_string(p + 1, end, escaped);
        if (!p) return nullptr;
        p = skip_spaces(p, end);
        if (p == end || *p != ':') return nullptr;
        ++p;
      }
      break;
    }
  }
}

// Builds values the way the precise reader does (see json_io.cc), giving up at the first doubt
// and remembering the byte where it did.
class FastBuilder {
 public:
  FastBuilder(std::string_view text, JsonObserver* observer)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        observer_(observer),
        watch_depth_(observer ? observer->watch_depth() : 0) {
    if (observer_) path_.reserve(32);
  }

  std::optional<Json> run() {
    std::optional<Json> root = prefix();
    if (!root) return std::nullopt;
    p_ = skip_spaces(p_, end_);
    if (p_ != end_) {
      fail(p_);
      return std::nullopt;
    }
    return root;
  }

  // The value at the start of the text (after white space); p_ is then just past it.
  std::optional<Json> prefix() {
    Json root;
    if (!value(root, 0)) return std::nullopt;
    return root;
  }

  // Where reading stopped: just past the value read, or at the byte that broke it.
  size_t stop() const { return static_cast<size_t>((fault_ ? fault_ : p_) - begin_); }

 private:
  bool watched() const { return observer_ && path_.size() <= watch_depth_; }

  bool fail(const char* at) {
    fault_ = at;
    return false;
  }

  bool finish(Json& v) {
    if (!watched()) return true;
    return !observer_->on_value(path_, v) || fail(p_);
  }

  bool literal(std::string_view word) {
    const char* stop = skip_literal(p_, end_, word);
    if (!stop) return fail(p_);
    p_ = stop;
    return true;
  }

  bool value(Json& slot, size_t depth) {
    p_ = skip_spaces(p_, end_);
    if (p_ == end_) return fail(p_);
    if (watched() && observer_->keeps_text(path_)) {
      std::optional<size_t> stop =
          skip_json_value(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0, kMaxJsonDepth - depth);
      if (!stop) return fail(p_);
      std::string_view kept(p_, *stop);
      p_ += *stop;
      return !observer_->on_text(path_, kept) || fail(p_);
    }
    switch (*p_) {
      case '{': return object(slot, depth) && finish(slot);
      case '[': return array(slot, depth) && finish(slot);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        slot = std::move(s);
        return finish(slot);
      }
      case 't':
        if (!literal("true")) return false;
        slot = true;
        return finish(slot);
      case 'f':
        if (!literal("false")) return false;
        slot = false;
        return finish(slot);
      case 'n':
        if (!literal("null")) return false;
        slot = nullptr;
        return finish(slot);
      default: {
        bool integral = false;
        const char* start = p_;
        const char* stop = scan_number(p_, end_, integral, &fault_);
        if (!stop) return false;
        std::optional<Json> n = number_value(std::string_view(start, static_cast<size_t>(stop - start)), integral);
        if (!n) return fail(stop - 1);
        p_ = stop;
        slot = std::move(*n);
        return finish(slot);
      }
    }
  }

  // The string at p_ (its opening quote), decoded.
  bool string(std::string& out) {
    bool escaped = false;
    const char* body = p_ + 1;
    const char* stop = scan_string(body, end_, escaped, &fault_);
    if (!stop) return false;
    std::string_view raw(body, static_cast<size_t>(stop - 1 - body));
    out = escaped ? decode_json_string(raw) : std::string(raw);
    p_ = stop;
    return true;
  }

  bool object(Json& slot, size_t depth) {
    if (depth >= kMaxJsonDepth) return fail(p_);  // the precise reader opens at most kMaxJsonDepth
    ++p_;
    slot = Json::object();
    auto& members = *slot.get_ptr<Json::object_t*>();
    bool strict = observer_ && observer_->rejects_duplicates(path_);
    if (observer_) path_.push_back(JsonPathStep{false, {}, 0});
    p_ = skip_spaces(p_, end_);
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return pop();
    }
    std::string key;
    for (;;) {
      p_ = skip_spaces(p_, end_);
      if (p_ == end_ || *p_ != '"') return fail(p_);
      const char* key_start = p_;
      if (!string(key)) return false;
      p_ = skip_spaces(p_, end_);
      if (p_ == end_ || *p_ != ':') return fail(p_);
      ++p_;
      auto [it, inserted] = members.try_emplace(std::move(key));
      if (!inserted) {
        if (strict) return fail(key_start);
        it->second = nullptr;
      }
      if (observer_) path_.back().key = it->first;
      if (!value(it->second, depth + 1)) return false;
      p_ = skip_spaces(p_, end_);
      if (p_ == end_) return fail(p_);
      if (*p_ == '}') {
        ++p_;
        return pop();
      }
      if (*p_ != ',') return fail(p_);
      ++p_;
    }
  }

  bool array(Json& slot, size_t depth) {
    if (depth >= kMaxJsonDepth) return fail(p_);  // the precise reader opens at most kMaxJsonDepth
    ++p_;
    slot = Json::array();
    auto& elements = *slot.get_ptr<Json::array_t*>();
    if (observer_) path_.push_back(JsonPathStep{true, {}, 0});
    p_ = skip_spaces(p_, end_);
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return pop();
    }
    for (;;) {
      elements.emplace_back();
      if (observer_) path_.back().index = elements.size() - 1;
      if (!value(elements.back(), depth + 1)) return false;
      p_ = skip_spaces(p_, end_);
      if (p_ == end_) return fail(p_);
      if (*p_ == ']') {
        ++p_;
        return pop();
      }
      if (*p_ != ',') return fail(p_);
      ++p_;
    }
  }

  bool pop() {
    if (observer_) path_.pop_back();
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const char* fault_ = nullptr;
  JsonObserver* observer_;
  size_t watch_depth_;
  std::vector<JsonPathStep> path_;
};

// Lays out validated JSON text the way `append_json_pretty` lays out its value.
class Relayout {
 public:
  Relayout(std::string& out, std::string_view text, int unit, PieceSink* sink)
      : out_(out), p_(text.data()), end_(text.data() + text.size()), unit_(unit), sink_(sink) {}

  void value(int level) {
    p_ = skip_spaces(p_, end_);
    if (p_ == end_) return;
    switch (*p_) {
      case '{': object(level); return;
      case '[': array(level); return;
      case '"': string(); return;
      case 't': literal("true"); return;
      case 'f': literal("false"); return;
      case 'n': literal("null"); return;
      default: number(); return;
    }
  }

 private:
  // Passes the bytes on, unless an object being laid out may still go back to its start
  // (`object` does on finding its keys out of order).
  void pass_on() {
    if (sink_ && rewindable_ == 0) sink_->pass_on();
  }

  void indent(int level) { out_.append(static_cast<size_t>(level) * static_cast<size_t>(unit_), ' '); }

  void literal(std::string_view word) {
    out_ += word;
    p_ += word.size();
  }

  void number() {
    bool integral = false;
    const char* start = p_;
    p_ = scan_number(p_, end_, integral);
    std::string_view token(start, static_cast<size_t>(p_ - start));
    if (integral) {
      out_ += token == "-0" ? "0" : token;  // the reader makes -0 the integer 0
      return;
    }
    double d = 0;
    std::from_chars(token.data(), token.data() + token.size(), d);
    append_json_double(out_, d);
  }

  // The string at p_, its body copied as it is when its escapes are the writer's own.
  void string() {
    bool escaped = false;
    const char* body = p_ + 1;
    p_ = scan_string(body, end_, escaped);
    std::string_view raw(body, static_cast<size_t>(p_ - 1 - body));
    if (escaped && !escapes_as_written(raw)) {
      append_json_string(out_, decode_json_string(raw));
      return;
    }
    out_.push_back('"');
    out_ += raw;
    out_.push_back('"');
  }

  void object(int level) {
    const char* start = p_;
    size_t mark = out_.size();
    p_ = skip_spaces(p_ + 1, end_);
    if (*p_ == '}') {
      ++p_;
      out_ += "{}";
      return;
    }
    out_ += "{\n";
    std::string_view previous;
    ++rewindable_;
    for (bool first = true;; first = false) {
      bool escaped = false;
      const char* body = p_ + 1;
      const char* stop = scan_string(body, end_, escaped);
      std::string_view key(body, static_cast<size_t>(stop - 1 - body));
      if (escaped || (!first && !(previous < key))) {
        --rewindable_;
        out_.resize(mark);
        p_ = start;
        sorted_object(level);
        return;
      }
      previous = key;
      if (!first) out_ += ",\n";
      indent(level + 1);
      out_.push_back('"');
      out_ += key;
      out_ += "\": ";
      p_ = skip_spaces(stop, end_) + 1;  // the colon
      value(level + 1);
      p_ = skip_spaces(p_, end_);
      if (*p_++ == '}') break;
      p_ = skip_spaces(p_, end_);
    }
    --rewindable_;
    out_.push_back('\n');
    indent(level);
    out_.push_back('}');
  }

  void array(int level) {
    p_ = skip_spaces(p_ + 1, end_);
    if (*p_ == ']') {
      ++p_;
      out_ += "[]";
      return;
    }
    out_ += "[\n";
    for (bool first = true;; first = false) {
      if (!first) out_ += ",\n";
      indent(level + 1);
      value(level + 1);
      pass_on();
      p_ = skip_spaces(p_, end_);
      if (*p_++ == ']') break;
    }
    out_.push_back('\n');
    indent(level);
    out_.push_back(']');
  }

  // The object at p_ whose keys are out of order: its members are indexed, sorted and laid out
  // from their texts. Escaped or repeated keys (the last one wins) need the object built.
  void sorted_object(int level) {
    const char* start = p_;
    std::vector<std::pair<std::string_view, std::string_view>> members;  // key, value text
    p_ = skip_spaces(p_ + 1, end_);
    for (;;) {
      bool escaped = false;
      const char* body = p_ + 1;
      const char* stop = scan_string(body, end_, escaped);
      if (escaped) {
        p_ = start;
        built(level);
        return;
      }
      std::string_view key(body, static_cast<size_t>(stop - 1 - body));
      const char* value = skip_spaces(skip_spaces(stop, end_) + 1, end_);
      std::string_view rest(value, static_cast<size_t>(end_ - value));
      size_t length = skip_json_value(rest, 0, kMaxJsonDepth).value_or(rest.size());
      members.emplace_back(key, rest.substr(0, length));
      p_ = skip_spaces(value + length, end_);
      if (*p_++ == '}') break;
      p_ = skip_spaces(p_, end_);
    }
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < members.size(); ++i) {
      if (members[i - 1].first == members[i].first) {
        p_ = start;
        built(level);
        return;
      }
    }
    const char* after = p_;
    out_ += "{\n";
    for (size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out_ += ",\n";
      indent(level + 1);
      out_.push_back('"');
      out_ += members[i].first;
      out_ += "\": ";
      p_ = members[i].second.data();
      value(level + 1);
      pass_on();
    }
    out_.push_back('\n');
    indent(level);
    out_.push_back('}');
    p_ = after;
  }

  // The value at p_, built and laid out.
  void built(int level) {
    std::string_view rest(p_, static_cast<size_t>(end_ - p_));
    std::optional<size_t> stop = skip_json_value(rest, 0, kMaxJsonDepth);
    size_t length = stop ? *stop : rest.size();
    Result<Json, std::string> v = parse_json(rest.substr(0, length));
    append_json_pretty(out_, v ? *v : Json(nullptr), level, unit_);
    p_ += length;
  }

  std::string& out_;
  const char* p_;
  const char* end_;
  int unit_;
  PieceSink* sink_;
  int rewindable_ = 0;  // objects being laid out that may still go back to their start
};

}  // namespace

void append_json_text_pretty(std::string& out, std::string_view text, int indent, int unit, PieceSink* sink) {
  Relayout(out, text, unit, sink).value(indent);
}

std::optional<size_t> skip_json_value(std::string_view text, size_t pos, size_t max_depth) {
  if (pos > text.size()) return std::nullopt;
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* p = skip_value(skip_spaces(begin + pos, end), end, max_depth);
  if (!p) return std::nullopt;
  return static_cast<size_t>(p - begin);
}

std::string decode_json_string(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    size_t slash = body.find('\\', i);
    if (slash == std::string_view::npos) {
      out.append(body.substr(i));
      break;
    }
    out.append(body.substr(i, slash - i));
    char c = body[slash + 1];
    i = slash + 2;
    switch (c) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t cp = static_cast<uint32_t>(read_hex4(body.data() + i));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = static_cast<uint32_t>(read_hex4(body.data() + i + 2));
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: out.push_back(c); break;  // " \ /
    }
  }
  return out;
}

JsonPrefix read_json_prefix(std::string_view text) {
  FastBuilder builder(text, nullptr);
  JsonPrefix out;
  try {
    out.value = builder.prefix();
    out.stop = builder.stop();
  } catch (const std::exception&) {
    out.value.reset();  // out of memory: the reader stops where it was
    out.stop = builder.stop();
  }
  return out;
}

std::optional<Json> parse_json_fast(std::string_view text, JsonObserver* observer) {
  try {
    return FastBuilder(text, observer).run();
  } catch (const std::exception&) {
    return std::nullopt;  // out of memory among others: the precise reader reports it
  }
}

}  // namespace nbw
