/*
 * Validates, repairs, lower-cases, counts and trims UTF-8 text without keeping any state between
 * calls. Well-formedness is decided by byte range checks written out here, while utf8proc decodes
 * code points and supplies case mappings and categories. Decoding counts on those checks, so
 * lower-casing validates the whole text first and the white space test validates the one sequence
 * it looks at.
 */
#include "util/utf8.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace nbw {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is ill-formed
// (overlong forms, surrogates and code points above U+10FFFF included).
size_t sequence_length(const unsigned char* s, size_t available) {
  // The first byte is read without consulting `available`, so callers must pass at least one byte.
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  // The length test comes first so that a truncated sequence is never read past its end. The
  // narrower limits are needed for the second byte after certain lead bytes.
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < available && s[i] >= lo && s[i] <= hi;
  };
  // C0 and C1 could only spell values below 0x80, which fit in one byte, so they fall through to
  // the final 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  // A second byte below A0 would give a value under U+0800, which fits in two bytes.
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  // This range also covers E0 and ED, so their stricter tests have to come before it.
  if (c >= 0xE1 && c <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  // F4 8F BF BF is U+10FFFF; a second byte of 90 would already go beyond it.
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Length of the longest prefix of an ill-formed sequence that could have started a valid one
// (at least 1): one U+FFFD replaces exactly that much, as the Unicode standard recommends.
size_t maximal_subpart(const unsigned char* s, size_t available) {
  unsigned char c = s[0];
  unsigned char lo = 0x80, hi = 0xBF;
  size_t need;
  if (c >= 0xC2 && c <= 0xDF)
    need = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    need = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    need = 4;
  else
    return 1;
  // These limits must agree with sequence_length. With them ED A0 80 stops after ED, and the two
  // bytes left over are then replaced one by one, giving three replacements.
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  size_t i = 1;
  // Only the second byte has special limits. F0 9F 98 followed by z accepts two continuation bytes
  // and returns 3, so one replacement covers all three.
  if (i < available && s[i] >= lo && s[i] <= hi) {
    ++i;
    while (i < need && i < available && s[i] >= 0x80 && s[i] <= 0xBF) ++i;
  }
  return i;
}

bool all_ascii(const unsigned char* p, size_t n) {
  // Bytes are merged with OR, so a high bit set anywhere survives to the final mask, whatever the
  // byte order.
  uint64_t acc = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    // memcpy allows an eight-byte load from an address that is not aligned.
    std::memcpy(&w, p + i, 8);
    acc |= w;
  }
  for (; i < n; ++i) acc |= p[i];
  return (acc & 0x8080808080808080ULL) == 0;
}

// Decodes the code point at byte `i` (valid UTF-8 assumed there); sets `len` to its byte length.
int32_t decode_at(std::string_view text, size_t i, size_t* len) {
  utf8proc_int32_t cp = -1;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                        static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  // A failed decode still reports length 1, so a caller that advances by the length keeps moving.
  if (n <= 0) {
    *len = 1;
    return -1;
  }
  *len = static_cast<size_t>(n);
  return cp;
}

void append_code_point(std::string& out, int32_t cp) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool is_white_space(int32_t cp) {
  // The range ends at U+200A on purpose of the property itself: U+200B, the zero width space, is
  // not white space in Unicode.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_cased(int32_t cp) {
  const utf8proc_property_t* p = utf8proc_get_property(cp);
  // The mappings are asked as well because some characters with case are not in a letter category,
  // such as the circled Latin letters.
  return p->category == UTF8PROC_CATEGORY_LU || p->category == UTF8PROC_CATEGORY_LL ||
         p->category == UTF8PROC_CATEGORY_LT || utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
}

bool is_case_ignorable(int32_t cp) {
  if (cp == '\'' || cp == '.' || cp == ':' || cp == 0xB7 || cp == 0x2019) return true;
  const utf8proc_property_t* p = utf8proc_get_property(cp);
  return p->category == UTF8PROC_CATEGORY_MN || p->category == UTF8PROC_CATEGORY_ME ||
         p->category == UTF8PROC_CATEGORY_CF || p->category == UTF8PROC_CATEGORY_LM ||
         p->category == UTF8PROC_CATEGORY_SK;
}

// A capital sigma becomes final (ς) when a cased letter precedes it and none follows it, both
// looked up across case-ignorable characters.
bool is_final_sigma(std::string_view text, size_t start, size_t end) {
  bool cased_before = false;
  size_t i = start;
  while (i > 0) {
    // Steps back over continuation bytes to the lead byte of the previous character.
    size_t j = i - 1;
    while (j > 0 && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) --j;
    size_t len;
    int32_t cp = decode_at(text, j, &len);
    i = j;
    if (is_case_ignorable(cp)) continue;
    cased_before = is_cased(cp);
    break;
  }
  if (!cased_before) return false;
  for (size_t k = end; k < text.size();) {
    size_t len;
    int32_t cp = decode_at(text, k, &len);
    k += len;
    if (is_case_ignorable(cp)) continue;
    return !is_cased(cp);
  }
  // Only ignorable characters, or nothing at all, came after the sigma, so it ends the word.
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Text is mostly ASCII (image outputs wholly): skip it a block, then a word, at a time.
    if (i + 64 <= n && all_ascii(p + i, 64)) {
      i += 64;
      continue;
    }
    // With 63 ASCII bytes before a three-byte character, the 64-byte test fails, this one skips 48
    // bytes in three rounds, and the other 15 go singly.
    if (i + 16 <= n && all_ascii(p + i, 16)) {
      i += 16;
      continue;
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = sequence_length(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  std::string out;
  out.reserve(n + 16);
  // `run` is where the valid bytes not yet copied begin, so a valid stretch is appended in one
  // piece when an invalid part or the end is reached.
  size_t run = 0;
  size_t i = 0;
  while (i < n) {
    size_t len = sequence_length(p + i, n - i);
    if (len > 0) {
      i += len;
      continue;
    }
    out.append(text.substr(run, i - run));
    out.append(kReplacement);
    // The result is at least 1, which guarantees progress.
    i += maximal_subpart(p + i, n - i);
    run = i;
  }
  out.append(text.substr(run));
  return out;
}

std::string to_lower(std::string_view text) {
  // Checking up front means that the loop can trust each decoded length and never has to give up
  // halfway.
  if (!is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len;
    int32_t cp = decode_at(text, i, &len);
    // utf8proc_tolower maps one code point to one, so this two-character result has to be written
    // out.
    if (cp == 0x130) {
      out.append("i\xCC\x87");  // İ lower-cases to i with a combining dot above
    } else if (cp == 0x3A3) {
      // The neighbours are looked up in the input, not in the part already lower-cased.
      out.append(is_final_sigma(text, i, i + len) ? "\xCF\x82" : "\xCF\x83");
    } else {
      append_code_point(out, utf8proc_tolower(cp));
    }
    i += len;
  }
  return out;
}

size_t count_code_points(std::string_view text) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx; counting the others counts one byte per character.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool is_non_ascii_space_at(std::string_view text, size_t i, size_t* length) {
  if (i >= text.size()) {
    if (length) *length = 0;
    return false;
  }
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    // ASCII is handled here too, since this function can be called directly and not just through
    // the inline wrapper.
    if (length) *length = 1;
    return is_white_space(c);
  }
  size_t len = sequence_length(reinterpret_cast<const unsigned char*>(text.data() + i), text.size() - i);
  if (len == 0) {
    if (length) *length = 1;
    return false;
  }
  size_t decoded;
  int32_t cp = decode_at(text, i, &decoded);
  if (length) *length = len;
  return is_white_space(cp);
}

std::string_view trim_unicode(std::string_view text) {
  size_t start = 0;
  size_t len = 0;
  while (start < text.size() && is_unicode_space_at(text, start, &len)) start += len;
  size_t end = text.size();
  while (end > start) {
    size_t j = end - 1;
    while (j > start && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) --j;
    // The length test guards against stray continuation bytes. In an x, a space and 80, the walk
    // back lands on the space, whose length 1 does not reach the end, so trimming stops and the
    // bad byte is kept.
    if (!is_unicode_space_at(text, j, &len) || j + len != end) break;
    end = j;
  }
  // The result points into the caller's text and is valid only as long as that text is.
  return text.substr(start, end - start);
}

}  // namespace nbw
