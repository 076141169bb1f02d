#include "text/magics.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/code_scan.h"
#include "text/languages.h"
#include "util/lines.h"
#include "util/regex.h"
#include "util/utf8.h"

namespace nbw {

void EditableLines::replace(size_t i, std::string text) {
  owned_.push_front(std::move(text));
  lines_[i] = owned_.front();
}

void EditableLines::push_back_owned(std::string text) {
  owned_.push_front(std::move(text));
  lines_.push_back(owned_.front());
}

std::string EditableLines::join(std::string_view sep) const { return join_lines(lines_, sep); }

// The magic patterns of one language (MAGIC_PATTERNS, FORCE_ESCAPE_PATTERNS, NO_ESCAPE_PATTERNS).
// A pattern compiled when first matched: a conversion meets one language, and most lines are
// decided before any pattern runs, so compiling every language's patterns up front was most of
// the start-up of a small conversion.
class LazyPattern {
 public:
  LazyPattern() = default;
  explicit LazyPattern(std::string text) : text_(std::move(text)) {}
  const RE2& get() const {
    if (compiled_ == nullptr) compiled_ = &regex(text_);
    return *compiled_;
  }

 private:
  std::string text_;
  mutable const RE2* compiled_ = nullptr;
};

struct LanguageMagics {
  std::string_view comment;
  LazyPattern magic;
  LazyPattern force_escape;
  LazyPattern no_escape;
  unsigned magic_triggers;  // a magic line holds at least one of these characters (Trigger bits)
  bool generic = true;      // `magic` is the generic pattern of `comment`, not a language's own
};

namespace {

// ---------------------------------------------------------------------------------------------
// Pattern tables, built once from the language table.

// The characters the patterns cannot match without, found in one pass over a line: ordinary code
// lines are thus rejected without running any regular expression.
enum Trigger : unsigned { kPercent = 1, kBang = 2, kQuestion = 4, kEquals = 8, kColon = 16 };

// The byte-at-a-time form, for short lines and targets without SSE2.
unsigned triggers_in_bytes(std::string_view line) {
  static constexpr std::array<unsigned char, 256> kTable = [] {
    std::array<unsigned char, 256> t{};
    t['%'] = kPercent;
    t['!'] = kBang;
    t['?'] = kQuestion;
    t['='] = kEquals;
    t[':'] = kColon;
    return t;
  }();
  unsigned found = 0;
  for (unsigned char c : line) found |= kTable[c];
  return found;
}

#if defined(__SSE2__)
// The triggers among the 16 bytes at `p`.
unsigned triggers_in_block(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto has = [&](char c, unsigned trigger) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))) != 0 ? trigger : 0u;
  };
  return has('%', kPercent) | has('!', kBang) | has('?', kQuestion) | has('=', kEquals) | has(':', kColon);
}
#endif

// Sixteen bytes at a time where the line has as many; the last block may overlap the one before,
// which only finds the same triggers again.
unsigned triggers_in(std::string_view line) {
#if defined(__SSE2__)
  const size_t n = line.size();
  if (n >= 16) {
    unsigned found = 0;
    size_t i = 0;
    for (; n - i >= 16; i += 16) found |= triggers_in_block(line.data() + i);
    if (i < n) found |= triggers_in_block(line.data() + n - 16);
    return found;
  }
#endif
  return triggers_in_bytes(line);
}

using MagicTables = std::unordered_map<std::string_view, LanguageMagics>;

std::string generic_magic_pattern(std::string_view quoted_comment, std::string_view tail) {
  std::string c(quoted_comment);
  return "^\\s*(" + c + " |" + c + ")*(%|%%|%%%)[a-zA-Z]" + std::string(tail);
}

MagicTables build_magic_tables() {
  MagicTables tables;
  for (const ScriptLanguage& row : language_table()) {
    if (tables.count(row.language)) continue;  // rows sharing a language share the first comment
    const std::string c = quote_regex(row.comment);
    LanguageMagics m;
    m.magic_triggers = kPercent;
    m.comment = row.comment;
    m.magic = LazyPattern(generic_magic_pattern(c, ""));
    m.force_escape = LazyPattern(generic_magic_pattern(c, "(.*)" + c + "\\s*escape"));
    m.no_escape = LazyPattern(generic_magic_pattern(c, "(.*)" + c + "\\s*noescape"));
    tables.emplace(row.language, std::move(m));
  }
  struct Override {
    std::string_view language, pattern;
    unsigned triggers;
  };
  for (const Override& o :
       {Override{"rust", "^(// |//)*:[a-zA-Z]", kColon}, Override{"csharp", "^(// |//)*#![a-zA-Z]", kBang},
        Override{"go", "^(// |//)*(!|!\\*|%|%%|%%%)[a-zA-Z]", kBang | kPercent}}) {
    auto it = tables.find(o.language);
    if (it == tables.end()) continue;
    it->second.magic = LazyPattern(std::string(o.pattern));
    it->second.generic = false;
    it->second.magic_triggers = o.triggers;
  }
  return tables;
}

const MagicTables& magic_tables() {
  static const MagicTables* tables = new MagicTables(build_magic_tables());
  return *tables;
}

// COMMENT_BY_LANGUAGE: language -> comment of its first language-table row.
std::optional<std::string_view> comment_by_language(std::string_view language) {
  const MagicTables& tables = magic_tables();
  auto it = tables.find(language);
  if (it == tables.end()) return std::nullopt;
  return it->second.comment;
}

// The python-only patterns.
struct PythonPatterns {
  const RE2* help_or_shell;
  const RE2* magic_assignment;
  const RE2* help_suffix;
  const RE2* shell_command;
  const RE2* line_continuation;
};

// SHELL_COMMAND_NAMES, duplicates and all, in their fixed order.
constexpr std::string_view kShellCommandNames[] = {"cat",  "cd",   "cp", "mv",   "rm",    "rmdir", "mkdir", "copy",
                                                   "ddir", "echo", "ls", "ldir", "mkdir", "ren",   "rmdir"};

// A command name counts only when the line ends after it, or when white space and then a
// character other than "=" or "," follows: with an empty alternative here, assignments such as
// "categories = []" or "cd, x = 1, 2" would be taken for shell commands and commented out.
std::string shell_command_pattern() {
  std::string p = "^(# |#)*(";
  bool first = true;
  for (std::string_view name : kShellCommandNames) {
    if (!first) p += '|';
    p += name;
    first = false;
  }
  p += ")(\\s*$|\\s+([^=,\\s].*))";
  return p;
}

// The assignment pattern allows white space before the comment levels, unlike a pattern anchored
// at the comment: an indented "    y = !ls" is commented as "    # y = !ls", and that form must
// still read as a magic line to be uncommented again.
const PythonPatterns& python_patterns() {
  static const PythonPatterns patterns{
      &regex("^\\s*(# |#)*\\s*(\\?|!)\\s*[A-Za-z\\.\\~\\$\\\\/\\{\\}]"),
      &regex("^\\s*(# |#)*\\s*([a-zA-Z_][a-zA-Z_$0-9]*)\\s*=\\s*(%|%%|%%%|!)[a-zA-Z](.*)"),
      &regex("^\\s*(# )*[^\\s]*\\?\\s*$"),
      &regex(shell_command_pattern()),
      &regex(".*\\\\\\s*$"),
  };
  return patterns;
}

bool matches(const RE2& re, std::string_view line) { return RE2::PartialMatch(line, re); }

// Augmented assignments ("ls += 1", "cp //= 2") are code too, although a character other than "="
// or "," follows the white space after the name.
bool starts_augmented_assignment(std::string_view rest) {
  for (std::string_view op : {"+=", "-=", "*=", "/=", "//=", "%=", "@=", "&=", "|=", "^=", ">>=", "<<=", "**="}) {
    if (rest.starts_with(op)) return true;
  }
  return false;
}

// True when a command name followed by the end of the line or by white space starts `line` after
// its run of "#" and " ": the cheap necessary condition checked before the pattern runs.
bool may_be_shell_command(std::string_view line) {
  size_t start = line.find_first_not_of("# ");
  if (start == std::string_view::npos) return false;
  std::string_view rest = line.substr(start);
  // Every name starts with one of these letters: most lines are ruled out by their first one.
  if (std::string_view("cdelmr").find(rest.front()) == std::string_view::npos) return false;
  for (std::string_view name : kShellCommandNames) {
    if (!rest.starts_with(name)) continue;
    size_t space_length = 0;
    if (rest.size() == name.size() || is_unicode_space_at(rest, name.size(), &space_length)) return true;
  }
  return false;
}

bool is_shell_command(std::string_view line) {
  if (!may_be_shell_command(line)) return false;
  re2::StringPiece arguments;
  if (!RE2::PartialMatch(line, *python_patterns().shell_command, nullptr, nullptr, nullptr, &arguments)) {
    return false;
  }
  return !starts_augmented_assignment(std::string_view(arguments));
}

// Hand-written forms of the two patterns that most magic lines are matched against, for ASCII
// text: an answer, or none where a pattern decides (white space that may be non-ASCII, comments the
// forms below do not read in one way).
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

size_t skip_ascii_space(std::string_view line, size_t i) {
  while (i < line.size() && is_ascii_space(line[i])) ++i;
  return i;
}

// Past the comment levels "C " or "C" that start `line` at `i`.
size_t skip_comment_levels(std::string_view line, size_t i, std::string_view comment) {
  while (line.substr(i, comment.size()) == comment) {
    i += comment.size();
    if (i < line.size() && line[i] == ' ') ++i;
  }
  return i;
}

// Whether `comment` levels are read in one way by hand: no white space nor "%" in them, ASCII.
bool is_plain_magic_comment(std::string_view comment) {
  if (comment.empty()) return false;
  for (char c : comment) {
    if (is_ascii_space(c) || is_non_ascii(c) || c == '%' || c == '?' || c == '!') return false;
  }
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "^\s*(C |C)*(%|%%|%%%)[a-zA-Z]"
std::optional<bool> generic_magic_by_hand(std::string_view line, std::string_view comment) {
  if (!is_plain_magic_comment(comment)) return std::nullopt;
  size_t i = skip_ascii_space(line, 0);
  if (i < line.size() && is_non_ascii(line[i])) return std::nullopt;
  i = skip_comment_levels(line, i, comment);
  size_t percents = 0;
  while (i < line.size() && line[i] == '%') ++i, ++percents;
  return percents >= 1 && percents <= 3 && i < line.size() && is_ascii_letter(line[i]);
}

// "^\s*(# |#)*\s*(\?|!)\s*[A-Za-z\.\~\$\\/\{\}]"
std::optional<bool> help_or_shell_by_hand(std::string_view line) {
  size_t i = skip_ascii_space(line, 0);
  if (i < line.size() && is_non_ascii(line[i])) return std::nullopt;
  i = skip_ascii_space(line, skip_comment_levels(line, i, "#"));
  if (i == line.size()) return false;
  if (is_non_ascii(line[i])) return std::nullopt;
  if (line[i] != '?' && line[i] != '!') return false;
  i = skip_ascii_space(line, i + 1);
  if (i == line.size()) return false;
  if (is_non_ascii(line[i])) return std::nullopt;
  const char c = line[i];
  return is_ascii_letter(c) || std::string_view(".~$\\/{}").find(c) != std::string_view::npos;
}

bool matches_help_or_shell(std::string_view line) {
  if (std::optional<bool> by_hand = help_or_shell_by_hand(line)) return *by_hand;
  return matches(*python_patterns().help_or_shell, line);
}

bool is_python_magic(std::string_view line, unsigned triggers, bool explicitly_code) {
  const PythonPatterns& p = python_patterns();
  if ((triggers & (kQuestion | kBang)) && matches_help_or_shell(line)) return true;
  if ((triggers & kEquals) && (triggers & (kPercent | kBang)) && matches(*p.magic_assignment, line)) return true;
  // A cell known to be code may also hold help queries ("obj?"); its shell commands stay magic.
  if (explicitly_code && (triggers & kQuestion) && matches(*p.help_suffix, line)) return true;
  return is_shell_command(line);
}

bool ends_with_continuation(std::string_view line) {
  return line.find('\\') != std::string_view::npos && matches(*python_patterns().line_continuation, line);
}

// The magic rules of one normalised language, resolved once per call over many lines.
struct MagicRules {
  const LanguageMagics* patterns = nullptr;
  bool never = false;  // languages whose own syntax uses % or ! too freely
  bool python = false;
};

MagicRules resolve_magic_rules(std::string_view language) {
  std::string normalized = normalize_language(language);
  MagicRules rules;
  rules.never = normalized == "SAS" || normalized == "octave" || normalized == "matlab" || normalized == "logtalk";
  rules.python = normalized == "python";
  const MagicTables& tables = magic_tables();
  auto it = tables.find(normalized);
  if (it != tables.end()) rules.patterns = &it->second;
  return rules;
}

// The rules of the last language asked for: lines and cells are asked about one language at a
// time, which need not be normalised and looked up again for each.
MagicRules magic_rules(std::string_view language) {
  thread_local std::string last_language;
  thread_local std::optional<MagicRules> last;
  if (!last || language != last_language) {
    last = resolve_magic_rules(language);
    last_language = language;
  }
  return *last;
}

bool escape_marker_matches(const LazyPattern& re, std::string_view line, unsigned triggers) {
  return (triggers & kPercent) && line.find("escape") != std::string_view::npos && matches(re.get(), line);
}

bool matches_magic(const LanguageMagics& magics, std::string_view line) {
  if (magics.generic) {
    if (std::optional<bool> by_hand = generic_magic_by_hand(line, magics.comment)) return *by_hand;
  }
  return matches(magics.magic.get(), line);
}

bool is_magic(const MagicRules& rules, std::string_view line, bool global_escape, bool explicitly_code) {
  if (rules.never) return false;
  const unsigned triggers = triggers_in(line);
  const LanguageMagics* p = rules.patterns;
  if (p != nullptr && escape_marker_matches(p->force_escape, line, triggers)) return true;
  if (!global_escape) return false;
  if (p != nullptr && escape_marker_matches(p->no_escape, line, triggers)) return false;
  if (p != nullptr && (triggers & p->magic_triggers) && matches_magic(*p, line)) return true;
  if (!rules.python) return false;
  return is_python_magic(line, triggers, explicitly_code);
}

size_t leading_space_length(std::string_view line) {
  size_t i = 0;
  size_t len = 0;
  while (i < line.size() && is_unicode_space_at(line, i, &len)) i += len;
  return i;
}

// ---------------------------------------------------------------------------------------------
// Cell-start escapes of scripts, one entry per extension of the language table, built once.

struct ScriptEscape {
  std::string pattern;  // what `escape.pattern` views
  CellStartEscape escape;
};

using ScriptEscapes = std::unordered_map<std::string_view, ScriptEscape>;

// Fills `escapes` in place: its entries view their own strings.
void build_script_escapes(ScriptEscapes& escapes) {
  for (const ScriptLanguage& row : language_table()) {
    if (escapes.count(row.extension)) continue;  // the first row of an extension rules, as everywhere
    const std::string c = quote_regex(row.comment);
    ScriptEscape& entry = escapes[row.extension];
    // Any white space, as the light reader's start marker takes it ("#\t+" and "#  +" too).
    entry.pattern = "^(" + c + "\\s*)+\\+";
    entry.escape = {"", '+', row.comment};
  }
  // Map nodes never move, so the views into their strings stay valid.
  for (auto& [extension, entry] : escapes) entry.escape.pattern = entry.pattern;
}

bool is_cell_start(const CellStartEscape& escape, const RE2& pattern, std::string_view line) {
  return line.find(escape.trigger) != std::string_view::npos && matches(pattern, line);
}

// ---------------------------------------------------------------------------------------------
// Walking lines: the same algorithm for lines held as views and as strings.

template <class Lines>
struct LineAccess;

template <>
struct LineAccess<EditableLines> {
  static std::string_view get(const EditableLines& lines, size_t i) { return lines[i]; }
  static void set(EditableLines& lines, size_t i, std::string text) { lines.replace(i, std::move(text)); }
};

template <>
struct LineAccess<std::vector<std::string>> {
  static std::string_view get(const std::vector<std::string>& lines, size_t i) { return lines[i]; }
  static void set(std::vector<std::string>& lines, size_t i, std::string text) { lines[i] = std::move(text); }
};

// Which form of a rewritten line the string tracker reads.
enum class Track { Rewritten, Original };

// Calls `rewrite(line)` for every line that begins outside a string; a returned text replaces the
// line. The tracker always reads the form the line has in the text file: the rewritten line when
// writing one (comment, escape), the line as found when reading one (uncomment, unescape). Both
// directions thus see the same strings open and closed, and a line skipped on writing is skipped
// on reading too (a commented magic that held a triple quote opens no string in either direction).
// `rewrite(i, line)` returns a text only for lines `may_rewrite` holds for, or while `pending()` holds (a
// continuation line): strings are tracked no further than that, and not at all in the many cells
// without any such line.
template <class Lines, class MayRewrite, class Pending, class Rewrite>
void rewrite_lines_outside_strings(Lines& lines, std::string_view language, Track track, const MayRewrite& may_rewrite,
                                   const Pending& pending, Rewrite rewrite) {
  using Access = LineAccess<Lines>;
  size_t last = lines.size();
  while (last > 0 && !may_rewrite(Access::get(lines, last - 1))) --last;
  if (last == 0) return;
  QuoteTracker tracker(language);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i >= last && !pending()) return;
    std::string_view line = Access::get(lines, i);
    if (tracker.is_quoted()) {
      tracker.read_line(line);
      continue;
    }
    std::optional<std::string> replacement = rewrite(i, line);
    if (!replacement) {
      tracker.read_line(line);
      continue;
    }
    tracker.read_line(track == Track::Rewritten ? std::string_view(*replacement) : line);
    Access::set(lines, i, std::move(*replacement));
  }
}

std::string comment_line(std::string_view line, std::string_view comment) {
  const size_t indent = leading_space_length(line);
  std::string out;
  out.reserve(line.size() + comment.size() + 1);
  out.append(line.substr(0, indent)).append(comment).append(" ").append(line.substr(indent));
  return out;
}

std::string comment_continuation_line(std::string_view line, std::string_view comment) {
  std::string out;
  out.reserve(line.size() + comment.size() + 1);
  out.append(comment).append(" ").append(line);
  return out;
}

// A line that `comment_magic_lines_of` commented: its index and the line as it stood before.
struct CommentedLine {
  size_t index;
  std::string_view original;
};

// `commented`, when given, receives every line commented; the views stay valid where the lines'
// storage does not move (`EditableLines` keeps replaced lines where they were).
// A line whose commented form `stays` holds is written as it stands.
template <class Lines>
void comment_magic_lines_of(Lines& lines, std::string_view language, bool global_escape, bool explicitly_code,
                            std::vector<CommentedLine>* commented_lines = nullptr,
                            const std::function<bool(std::string_view)>* stays = nullptr) {
  const MagicRules rules = magic_rules(language);
  const std::string_view comment = magic_comment(language);
  const bool exactly_python = language == "python";
  bool continued = false;
  auto may_be_magic = [&](std::string_view line) { return is_magic(rules, line, global_escape, explicitly_code); };
  rewrite_lines_outside_strings(
      lines, language, Track::Rewritten, may_be_magic, [&] { return continued; },
      [&](size_t i, std::string_view line) -> std::optional<std::string> {
        if (!continued && !may_be_magic(line)) return std::nullopt;
        std::string commented = continued ? comment_continuation_line(line, comment) : comment_line(line, comment);
        continued = exactly_python && ends_with_continuation(line);
        if (stays != nullptr && *stays && (*stays)(commented)) return std::nullopt;
        if (commented_lines) commented_lines->push_back({i, line});
        return commented;
      });
}

void comment_text_magic_lines_of(EditableLines& lines, std::string_view language, std::string_view text_comment,
                                 bool global_escape) {
  const MagicRules rules = magic_rules(language);
  const std::string_view comment = magic_comment(language);
  const bool exactly_python = language == "python";
  bool continued = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (!continued && !is_magic(rules, line, global_escape, /*explicitly_code=*/false)) continue;
    std::string commented = comment_continuation_line(line, comment);
    if (!continued && leading_space_length(line) > 0) {
      const std::string in_file = std::string(text_comment) + " " + commented;
      if (!is_magic(rules, in_file, /*global_escape=*/true, /*explicitly_code=*/false)) continue;
    }
    continued = exactly_python && ends_with_continuation(line);
    lines.replace(i, std::move(commented));
  }
}

// Whether a line that begins outside strings loses a comment level on reading: a magic, or the
// continuation of one.
bool uncomments_line(const MagicRules& rules, bool continued, std::string_view line, bool global_escape,
                     bool explicitly_code) {
  return continued || is_magic(rules, line, global_escape, explicitly_code);
}

template <class Lines>
void uncomment_magic_lines_of(Lines& lines, std::string_view language, bool global_escape, bool explicitly_code) {
  const MagicRules rules = magic_rules(language);
  const std::string_view comment = magic_comment(language);
  const bool exactly_python = language == "python";
  bool continued = false;
  auto may_be_magic = [&](std::string_view line) { return is_magic(rules, line, global_escape, explicitly_code); };
  rewrite_lines_outside_strings(
      lines, language, Track::Original, may_be_magic, [&] { return continued; },
      [&](size_t, std::string_view line) -> std::optional<std::string> {
        if (!uncomments_line(rules, continued, line, global_escape, explicitly_code)) return std::nullopt;
        continued = exactly_python && ends_with_continuation(line);
        return uncomment_line(line, comment);
      });
}

template <class Lines>
void escape_cell_starts_of(Lines& lines, const CellStartEscape* escape, std::string_view language) {
  if (escape == nullptr) return;
  const RE2& pattern = regex(escape->pattern);
  auto starts_cell = [&](std::string_view line) { return is_cell_start(*escape, pattern, line); };
  rewrite_lines_outside_strings(
      lines, language, Track::Rewritten, starts_cell, [] { return false; },
      [&](size_t, std::string_view line) -> std::optional<std::string> {
        if (!starts_cell(line)) return std::nullopt;
        return comment_continuation_line(line, escape->comment);
      });
}

// Removes the level that escape_cell_starts added, with the comment it added: the escape's own,
// which need not be the comment of the notebook's language.
template <class Lines>
void unescape_cell_starts_of(Lines& lines, const CellStartEscape* escape, std::string_view language) {
  if (escape == nullptr) return;
  const RE2& pattern = regex(escape->pattern);
  auto starts_cell = [&](std::string_view line) { return is_cell_start(*escape, pattern, line); };
  rewrite_lines_outside_strings(
      lines, language, Track::Original, starts_cell, [] { return false; },
      [&](size_t, std::string_view line) -> std::optional<std::string> {
        if (!starts_cell(line)) return std::nullopt;
        std::string unescaped = uncomment_line(line, escape->comment);
        if (!is_cell_start(*escape, pattern, unescaped)) return std::nullopt;
        return unescaped;
      });
}

template <class Line>
bool needs_explicit_cell_start_of(std::span<const Line> lines, std::string_view language, bool flag) {
  if (language != "python" || !flag) return false;
  const MagicRules rules = magic_rules(language);
  QuoteTracker tracker(language);
  for (const Line& l : lines) {
    std::string_view line = l;
    if (!tracker.is_quoted() && is_magic(rules, line, true, true) && !is_magic(rules, line, true, false)) {
      return true;
    }
    tracker.read_line(line);
  }
  return false;
}

}  // namespace

std::string_view magic_comment(std::string_view language) {
  thread_local std::string last_language;
  thread_local std::optional<std::string_view> last;  // views the never-freed table
  if (!last || language != last_language) {
    last = comment_by_language(normalize_language(language)).value_or("#");
    last_language = language;
  }
  return *last;
}

MagicLineRules::MagicLineRules(std::string_view language, bool global_escape, bool explicitly_code)
    : exactly_python(language == "python"), global_escape(global_escape), explicitly_code(explicitly_code) {
  const MagicRules rules = magic_rules(language);
  patterns = rules.patterns;
  never = rules.never;
  python = rules.python;
}

namespace {

MagicRules rules_of(const MagicLineRules& line_rules) {
  return MagicRules{line_rules.patterns, line_rules.never, line_rules.python};
}

}  // namespace

MagicQuoteTracker::MagicQuoteTracker(QuoteTracker tracker, std::string_view language, bool global_escape,
                                     bool explicitly_code)
    : tracker_(std::move(tracker)), rules_(language, global_escape, explicitly_code) {}

void MagicQuoteTracker::read_line(std::string_view line) {
  if (!tracker_.is_quoted() &&
      (continued_ || is_magic(rules_of(rules_), line, rules_.global_escape, rules_.explicitly_code))) {
    // Written as a comment, the line holds no string delimiter for the code around it.
    continued_ = rules_.exactly_python && ends_with_continuation(line);
    return;
  }
  tracker_.read_line(line);
}

MagicLineReader::MagicLineReader(std::string_view language, bool global_escape, bool explicitly_code)
    : tracker_(language), rules_(language, global_escape, explicitly_code), comment_(magic_comment(language)) {}

bool MagicLineReader::uncomments(std::string_view line) const {
  return !tracker_.is_quoted() &&
         uncomments_line(rules_of(rules_), continued_, line, rules_.global_escape, rules_.explicitly_code);
}

std::optional<std::string> MagicLineReader::uncommented(std::string_view line) const {
  if (!uncomments(line)) return std::nullopt;
  return uncomment_line(line, comment_);
}

void MagicLineReader::read_line(std::string_view line) {
  if (uncomments(line)) continued_ = rules_.exactly_python && ends_with_continuation(line);
  tracker_.read_line(line);
}

bool is_magic_line(std::string_view line, std::string_view language, bool global_escape, bool explicitly_code) {
  return is_magic(magic_rules(language), line, global_escape, explicitly_code);
}

void comment_magic_lines(EditableLines& lines, std::string_view language, bool global_escape, bool explicitly_code) {
  comment_magic_lines_of(lines, language, global_escape, explicitly_code);
}

void comment_text_magic_lines(EditableLines& lines, std::string_view language, std::string_view text_comment,
                              bool global_escape) {
  comment_text_magic_lines_of(lines, language, text_comment, global_escape);
}

void comment_magic_lines(std::vector<std::string>& lines, std::string_view language, bool global_escape,
                         bool explicitly_code) {
  comment_magic_lines_of(lines, language, global_escape, explicitly_code);
}

void uncomment_magic_lines(EditableLines& lines, std::string_view language, bool global_escape, bool explicitly_code) {
  uncomment_magic_lines_of(lines, language, global_escape, explicitly_code);
}

void comment_magic_lines_ignoring_strings(EditableLines& lines, std::string_view language, bool global_escape,
                                          bool explicitly_code) {
  const MagicRules rules = magic_rules(language);
  const std::string_view comment = magic_comment(language);
  bool continued = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (!continued && !is_magic(rules, line, global_escape, explicitly_code)) continue;
    std::string commented = continued ? comment_continuation_line(line, comment) : comment_line(line, comment);
    continued = language == "python" && ends_with_continuation(line);
    lines.replace(i, std::move(commented));
  }
}

void uncomment_magic_lines(std::vector<std::string>& lines, std::string_view language, bool global_escape,
                           bool explicitly_code) {
  uncomment_magic_lines_of(lines, language, global_escape, explicitly_code);
}

namespace {

// Whether each line begins inside a string, as code of `language`, and whether one is open after them.
std::vector<bool> starts_inside_strings(std::span<const std::string_view> lines, std::string_view language) {
  std::vector<bool> inside;
  inside.reserve(lines.size() + 1);
  QuoteTracker tracker(language);
  for (std::string_view line : lines) {
    inside.push_back(tracker.is_quoted());
    tracker.read_line(line);
  }
  inside.push_back(tracker.is_quoted());
  return inside;
}

// Whether `line`, read from outside strings, ends inside one.
bool leaves_string_open(std::string_view line, std::string_view language) {
  return nbw::leaves_string_open(std::span<const std::string_view>(&line, 1), language);
}

}  // namespace

void comment_magic_lines_keeping_strings(EditableLines& body, std::string_view language, bool global_escape,
                                         bool explicitly_code, const std::function<bool(std::string_view)>& ends_cell,
                                         const std::function<bool(std::string_view)>& stays) {
  std::vector<CommentedLine> commented;
  comment_magic_lines_of(body, language, global_escape, explicitly_code, &commented, &stays);
  // A line is commented only where it begins outside strings; without a quote, its commented form
  // opens and closes the same strings as the line did, and the strings of the cell are as written.
  if (std::none_of(commented.begin(), commented.end(),
                   [](const CommentedLine& c) { return c.original.find_first_of("\"'") != std::string_view::npos; })) {
    return;
  }
  std::vector<std::string_view> as_code(body.views().begin(), body.views().end());
  for (const CommentedLine& c : commented) as_code[c.index] = c.original;
  const std::vector<bool> as_read = starts_inside_strings(as_code, language);
  const std::vector<bool> as_written = starts_inside_strings(body.views(), language);
  if (as_read == as_written) return;
  if (as_read.back()) {
    bool line_ends_cell = false;
    for (size_t i = 0; ends_cell && !line_ends_cell && i < as_code.size(); ++i) {
      line_ends_cell = as_read[i] && !as_written[i] && ends_cell(as_code[i]);
    }
    if (!line_ends_cell) return;
  } else if (ends_cell) {
    // Kept as code, the magics would leave outside strings a line that ends the cell, which the
    // commented form holds inside one: the commented form stays unless it ends the cell too. A
    // blank line before indented code ends none.
    bool kept_ends_cell = false;
    bool commented_ends_cell = false;
    bool indented_next = false;  // the next line that is not blank is indented
    for (size_t i = as_code.size(); i-- > 0;) {
      const std::string_view line = body[i];
      const bool blank = is_blank_line(line);
      if (!(blank && indented_next) && ends_cell(line)) {
        kept_ends_cell = kept_ends_cell || (!as_read[i] && as_written[i]);
        commented_ends_cell = commented_ends_cell || (as_read[i] && !as_written[i]);
      }
      if (!blank) indented_next = is_indented_line(line);
    }
    if (kept_ends_cell && !commented_ends_cell) return;
  }
  std::vector<std::string_view> kept(body.views().begin(), body.views().end());
  bool changed = false;
  for (const CommentedLine& c : commented) {
    // A reader leaves the lines inside such a string as they stand, commented magics included.
    // Outside one, only a magic that leaves a string open must stay code to open it, for the lines
    // of the cell after it: a last one is commented, as in a cell of its own.
    const bool opens = c.index + 1 < body.size() && leaves_string_open(c.original, language);
    if (!as_read[c.index] && (!opens || uncomment_magic_line(c.original, language) != c.original)) continue;
    kept[c.index] = c.original;
    changed = true;
  }
  if (!changed) return;
  const std::vector<bool> as_kept = starts_inside_strings(kept, language);
  if (!std::equal(as_read.begin(), as_read.end() - 1, as_kept.begin())) return;
  for (const CommentedLine& c : commented) {
    if (kept[c.index] != body[c.index]) body.replace(c.index, std::string(kept[c.index]));
  }
  // Lines left as they stood inside a string of the commented form can be outside strings as now
  // written, where the reader takes a commented magic among them for one of the cell's: it gets one
  // comment level more, which the reader takes off, and as a comment still opens no string. A magic
  // as code among them that leaves no string open (commented, it leaves the same strings open), or
  // that ends the cell (as a cell of it alone would be written), is commented as it would be outside
  // strings, unless it stays as it stands. A line commented as
  // the continuation of a magic that is inside a string as now written continues nothing for the
  // reader: it is written as it stands where that opens no string, or opens one only at the end.
  std::vector<bool> rewritten(body.size(), false);
  std::vector<std::string_view> original(body.size());
  for (const CommentedLine& c : commented) {
    rewritten[c.index] = true;
    original[c.index] = c.original;
  }
  const MagicRules rules = magic_rules(language);
  const std::string_view comment = magic_comment(language);
  bool continued = false;
  for (size_t i = 0; i < body.size(); ++i) {
    const std::string_view line = body[i];
    if (as_read[i]) continue;
    if (!continued && !is_magic(rules, line, global_escape, explicitly_code)) {
      if (rewritten[i] && line != original[i] && (i + 1 == body.size() || !leaves_string_open(original[i], language))) {
        body.replace(i, std::string(original[i]));
      }
      continue;
    }
    continued = language == "python" && ends_with_continuation(line);
    if (rewritten[i]) continue;
    std::string commented = comment_line(line, comment);
    const bool as_code =
        as_written[i] && !(stays && stays(commented)) && (i + 1 == body.size() || !leaves_string_open(line, language));
    if (as_code || uncomment_line(line, comment) != line) body.replace(i, std::move(commented));
  }
}

std::string uncomment_magic_line(std::string_view line, std::string_view language) {
  return uncomment_line(line, magic_comment(language));
}

std::string uncomment_line(std::string_view line, std::string_view comment) {
  const size_t indent = leading_space_length(line);
  std::string_view rest = line.substr(indent);
  if (comment.empty() || !rest.starts_with(comment)) return std::string(line);
  rest.remove_prefix(comment.size());
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  std::string out;
  out.reserve(indent + rest.size());
  out.append(line.substr(0, indent)).append(rest);
  return out;
}

const CellStartEscape* script_cell_start_escape(std::string_view extension) {
  static const ScriptEscapes* escapes = [] {
    auto* built = new ScriptEscapes();  // never destroyed: the views handed out stay valid at exit
    build_script_escapes(*built);
    return built;
  }();
  // Every cell of a text asks for the same extension: the last answer is kept.
  thread_local std::string last_extension;
  thread_local const CellStartEscape* last = nullptr;
  thread_local bool known = false;
  if (known && extension == last_extension) return last;
  auto it = escapes->find(extension);
  last = it == escapes->end() ? nullptr : &it->second.escape;
  last_extension = extension;
  known = true;
  return last;
}

bool is_escapable_cell_start(std::string_view line, const CellStartEscape* escape) {
  if (escape == nullptr || line.find(escape->trigger) == std::string_view::npos) return false;
  return matches(regex(escape->pattern), line);
}

void escape_cell_starts(EditableLines& lines, const CellStartEscape* escape, std::string_view language) {
  escape_cell_starts_of(lines, escape, language);
}

void escape_cell_starts(std::vector<std::string>& lines, const CellStartEscape* escape, std::string_view language) {
  escape_cell_starts_of(lines, escape, language);
}

void unescape_cell_starts(EditableLines& lines, const CellStartEscape* escape, std::string_view language) {
  unescape_cell_starts_of(lines, escape, language);
}

void unescape_cell_starts(std::vector<std::string>& lines, const CellStartEscape* escape, std::string_view language) {
  unescape_cell_starts_of(lines, escape, language);
}

bool needs_explicit_cell_start(std::span<const std::string_view> lines, std::string_view language, bool flag) {
  return needs_explicit_cell_start_of(lines, language, flag);
}

bool needs_explicit_cell_start(std::span<const std::string> lines, std::string_view language, bool flag) {
  return needs_explicit_cell_start_of(lines, language, flag);
}

}  // namespace nbw
