/*
 * Matches and replaces text through one process-wide cache of compiled RE2 expressions, keyed by
 * the pattern as the caller wrote it. On a miss the pattern is rewritten into RE2 syntax in a
 * single left-to-right scan, compiled and stored, even when compilation fails. The helpers check
 * the expression before use, so a bad pattern gives no match or leaves the text unchanged.
 * Replacement texts are rewritten on each call.
 */
#include "util/regex.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace nbw {
namespace {

// These bodies carry no brackets, so they can be spliced into an open class or wrapped in a new
// one.
constexpr std::string_view kSpaceClassBody = "\\t\\n\\x0B\\f\\r \\x{85}\\p{Z}";
constexpr std::string_view kDigitClassBody = "\\p{Nd}";
constexpr std::string_view kWordClassBody = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";

// Together with equal_to<>, the transparent hash lets a lookup take a string_view without building
// a string.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using Cache = std::unordered_map<std::string, std::unique_ptr<RE2>, StringHash, std::equal_to<>>;

Cache& cache() {
  static Cache* c = new Cache();  // never destroyed: references handed out stay valid at exit
  return *c;
}

bool is_quantifier(char c) { return c == '+' || c == '*' || c == '?' || c == '}'; }

// True when the last character of `out` is escaped: an odd run of backslashes precedes it.
bool ends_with_escaped_char(std::string_view out) {
  // `out` must not be empty, or size() - 1 wraps around. For `a\+` one backslash is counted, so
  // the plus is a literal; for `a\\+` two are, so it is a quantifier.
  size_t backslashes = 0;
  for (size_t i = out.size() - 1; i > 0 && out[i - 1] == '\\'; --i) ++backslashes;
  return backslashes % 2 == 1;
}

// Appends the Unicode form of the class escape `c` (s, S, d, D, w, W), or returns false.
bool append_class_escape(std::string& out, char c, bool in_class) {
  std::string_view body;
  switch (c) {
    case 's':
    case 'S': body = kSpaceClassBody; break;
    case 'd':
    case 'D': body = kDigitClassBody; break;
    case 'w':
    case 'W': body = kWordClassBody; break;
    default: return false;
  }
  bool negated = (c == 'S' || c == 'D' || c == 'W');
  if (in_class) {
    if (negated) return false;  // cannot splice a negation into a class; keep RE2's ASCII meaning
    out.append(body);
    return true;
  }
  // Outside a class, `\D` becomes `[^\p{Nd}]`.
  out.append(negated ? "[^" : "[");
  out.append(body);
  out.push_back(']');
  return true;
}

}  // namespace

std::string translate_pattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char n = p[i + 1];
      if (!append_class_escape(out, n, in_class)) {
        if (n == 'Z') {
          out.append("\\z");
        } else {
          out.push_back(c);
          out.push_back(n);
        }
      }
      // Consuming both characters keeps an escaped `\[` from opening a class.
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out.push_back(c);
      continue;
    }
    if (c == '[') {
      in_class = true;
      out.push_back(c);
      // A "]" right after "[" or "[^" is a literal member, not the end of the class.
      if (i + 1 < p.size() && p[i + 1] == '^') out.push_back(p[++i]);
      if (i + 1 < p.size() && p[i + 1] == ']') out.push_back(p[++i]);
      continue;
    }
    if (c == '+' && !out.empty() && is_quantifier(out.back()) && !ends_with_escaped_char(out)) {
      continue;  // possessive or doubled quantifier: RE2 has none, the plain one means the same here
    }
    // Lookbehinds, `(?<=` and `(?<!`, are copied unchanged and RE2 rejects them. For `(?<n>`,
    // skipping two characters plus the loop's own step resumes at `n`.
    if (c == '(' && p.substr(i).starts_with("(?<") && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') {
      out.append("(?P<");
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::string translate_replacement(std::string_view r) {
  std::string out;
  out.reserve(r.size());
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i] == '$' && i + 1 < r.size()) {
      if (r[i + 1] == '{') {
        size_t close = r.find('}', i + 2);
        if (close != std::string_view::npos) {
          out.push_back('\\');
          out.append(r.substr(i + 2, close - i - 2));
          i = close;
          continue;
        }
      } else if (r[i + 1] >= '0' && r[i + 1] <= '9') {
        out.push_back('\\');
        out.push_back(r[++i]);
        continue;
      }
    }
    // RE2 reads a backslash in a rewrite as the start of a group reference, so a literal one is
    // doubled: `\1` becomes `\\1` and inserts those two characters.
    if (r[i] == '\\') {
      out.append("\\\\");
      continue;
    }
    out.push_back(r[i]);
  }
  return out;
}

const RE2& regex(std::string_view pattern) {
  Cache& c = cache();
  auto it = c.find(pattern);
  if (it != c.end()) return *it->second;
  RE2::Options opts;
  opts.set_log_errors(false);
  // The budget is 64 MiB for each expression, not for the whole cache.
  opts.set_max_mem(64 << 20);
  auto compiled = std::make_unique<RE2>(translate_pattern(pattern), opts);
  // Taken before the move; the object lives on the heap, so its address survives rehashing of the
  // map.
  const RE2& ref = *compiled;
  c.emplace(std::string(pattern), std::move(compiled));
  return ref;
}

std::string quote_regex(std::string_view literal) {
  // The result survives translate_pattern, which copies escaped punctuation as it stands: `a+b`
  // gives `a\+b` in both.
  return RE2::QuoteMeta(re2::StringPiece(literal.data(), literal.size()));
}

bool regex_search(std::string_view text, std::string_view pattern) {
  const RE2& re = regex(pattern);
  return re.ok() && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

bool regex_full_match(std::string_view text, std::string_view pattern) {
  const RE2& re = regex(pattern);
  return re.ok() && RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re);
}

std::string regex_replace_all(std::string_view text, std::string_view pattern, std::string_view rewrite) {
  std::string out(text);
  const RE2& re = regex(pattern);
  if (re.ok()) RE2::GlobalReplace(&out, re, translate_replacement(rewrite));
  return out;
}

}  // namespace nbw
