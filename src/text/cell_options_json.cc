#include "text/cell_options_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "model/json_io.h"
#include "util/utf8.h"

namespace nbw {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  OptionJson read_document() {
    OptionJson out;
    skip_space();
    Json value;
    if (read_value(value, 0)) {
      skip_space();
      if (i_ == s_.size()) {
        out.value = std::move(value);
        out.bytes_read = s_.size();
        return out;
      }
    }
    out.bytes_read = std::min(i_ + 1, s_.size());
    return out;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }

  bool read_value(Json& out, size_t depth) {
    if (at_end()) return false;
    switch (peek()) {
      case '{': return read_object(out, depth + 1);
      case '[': return read_array(out, depth + 1);
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': return read_literal("true", Json(true), out);
      case 'f': return read_literal("false", Json(false), out);
      case 'n': return read_literal("null", Json(nullptr), out);
      default: return read_number(out);
    }
  }

  bool read_literal(std::string_view word, Json value, Json& out) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    out = std::move(value);
    return true;
  }

  bool read_object(Json& out, size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    ++i_;
    out = Json::object();
    skip_space();
    if (!at_end() && peek() == '}') {
      ++i_;
      return true;
    }
    while (true) {
      skip_space();
      if (at_end() || peek() != '"') return false;
      std::string key;
      if (!read_string(key)) return false;
      skip_space();
      if (at_end() || peek() != ':') return false;
      ++i_;
      skip_space();
      Json value;
      if (!read_value(value, depth)) return false;
      out[std::move(key)] = std::move(value);
      skip_space();
      if (at_end()) return false;
      if (peek() == '}') {
        ++i_;
        return true;
      }
      if (peek() != ',') return false;
      ++i_;
    }
  }

  bool read_array(Json& out, size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    ++i_;
    out = Json::array();
    skip_space();
    if (!at_end() && peek() == ']') {
      ++i_;
      return true;
    }
    while (true) {
      skip_space();
      Json value;
      if (!read_value(value, depth)) return false;
      out.push_back(std::move(value));
      skip_space();
      if (at_end()) return false;
      if (peek() == ']') {
        ++i_;
        return true;
      }
      if (peek() != ',') return false;
      ++i_;
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_hex4(uint32_t& out) {
    if (i_ + 4 > s_.size()) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex_digit(s_[i_]);
      if (d < 0) return false;
      out = out * 16 + static_cast<uint32_t>(d);
      ++i_;
    }
    return true;
  }

  static void append_utf8(std::string& out, uint32_t cp) {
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

  // After a "\u": one code point, a surrogate pair counting as one.
  bool read_unicode_escape(std::string& out) {
    uint32_t cp = 0;
    if (!read_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (s_.substr(i_, 2) != "\\u") return false;
      i_ += 2;
      if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  bool read_string(std::string& out) {
    ++i_;  // the opening quote
    while (true) {
      // Copy the run of ordinary characters in one piece, checking its UTF-8 once.
      const size_t run = i_;
      while (!at_end() && peek() != '"' && peek() != '\\' && static_cast<unsigned char>(peek()) >= 0x20) ++i_;
      const std::string_view chunk = s_.substr(run, i_ - run);
      if (!is_valid_utf8(chunk)) return false;
      out.append(chunk);
      if (at_end() || static_cast<unsigned char>(peek()) < 0x20) return false;
      if (peek() == '"') {
        ++i_;
        return true;
      }
      ++i_;  // the backslash
      if (at_end()) return false;
      const char e = peek();
      ++i_;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u':
          if (!read_unicode_escape(out)) return false;
          break;
        default: return false;
      }
    }
  }

  bool read_digits() {
    const size_t start = i_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    return i_ > start;
  }

  bool read_number(Json& out) {
    const size_t start = i_;
    const bool negative = peek() == '-';
    if (negative) ++i_;
    if (at_end()) return false;
    if (peek() == '0') {
      ++i_;
    } else if (!read_digits()) {
      return false;
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      ++i_;
      if (!read_digits()) return false;
      integral = false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (!read_digits()) return false;
      integral = false;
    }
    const std::string_view text = s_.substr(start, i_ - start);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (integral) {
      if (negative) {
        int64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      } else {
        uint64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero (or a subnormal), overflow is an error, as in the model's reader.
      d = std::strtod(std::string(text).c_str(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != last) {
      return false;
    }
    if (!std::isfinite(d)) return false;
    // Integers beyond 64 bits stay exact, as in the model's reader.
    if (integral)
      out = json_big_integer(text);
    else
      out = d;
    return true;
  }
};

}  // namespace

OptionJson read_option_json(std::string_view text) { return Reader(text).read_document(); }

}  // namespace nbw
