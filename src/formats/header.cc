#include "formats/header.h"

#include <algorithm>
#include <cstring>

#include "formats/yaml.h"
#include "model/json_io.h"
#include "model/metadata_filter.h"
#include "model/tool_metadata.h"
#include "text/code_scan.h"
#include "text/languages.h"
#include "util/lines.h"
#include "util/regex.h"

namespace nbw {

namespace {

constexpr std::string_view HEADER_DELIMITER_RE = "^---\\s*$";
constexpr std::string_view JUPYTER_KEY_RE = "^jupyter\\s*:\\s*$";
constexpr std::string_view INDENTED_RE = "^\\s";
void store_in_nbweaver(Json& metadata, const char* key, const std::optional<std::string>& value) {
  if (!value) return;
  if (Json* nbw = tool_metadata_for_update(metadata)) (*nbw)[key] = *value;
}

// The pattern of an encoding declaration behind `comment`; "#'" (R spin) declares it with "#".
std::string encoding_pattern(std::string_view comment) {
  std::string_view c = comment == "#'" ? std::string_view("#") : comment;
  return "^[ \\t\\f]*" + quote_regex(c) + ".*?coding[:=][ \\t]*([-_.a-zA-Z0-9]+)";
}

// The state of the walk over the top lines of a text.
struct HeaderWalk {
  std::span<const std::string_view> lines;
  std::string_view comment, suffix;
  bool started = false, closed = false, in_comment = false, in_jupyter = false;
  std::vector<std::string_view> jupyter_lines, root_lines;
  std::optional<std::string> executable, encoding;
  size_t consumed = 0;

  enum class Step { Next, Stop, Finish };

  // Shebang and encoding lines, which only scripts carry. Returns the index of the first line
  // left for the header walk.
  size_t read_leading_lines() {
    if (comment.empty()) return 0;
    size_t i = 0;
    if (!lines.empty() && lines[0].starts_with("#!")) {
      executable = std::string(lines[0].substr(2));
      consumed = i = 1;
    }
    // Only the first line that is not a shebang may declare the encoding, so a line of code or
    // an ordinary comment before a coding line is never swallowed.
    if (i < lines.size() && i <= 1 && regex_search(lines[i], encoding_pattern(comment))) {
      encoding = std::string(lines[i]);
      consumed = i = i + 1;
    }
    return i;
  }

  Step step(std::string_view line) {
    if (!comment.empty() && !line.starts_with(comment)) return Step::Stop;
    std::string_view u = strip_comment_from_line(line, comment, suffix);
    // HTML comment markers are looked for in the uncommented line, so a hidden header reads back
    // in scripts too (with no comment string the two are the same).
    std::string_view trimmed = trim_ascii(u);
    if (trimmed.size() > 3 && trimmed.starts_with("<!--") && !started) {
      in_comment = true;
      return Step::Next;
    }
    if (in_comment) {
      if (closed && u.find("-->") != std::string_view::npos) return Step::Finish;
      if (!started && is_blank_line(u)) return Step::Next;
    }
    if (regex_search(u, HEADER_DELIMITER_RE)) {
      if (started) {
        closed = true;
        if (!in_comment) return Step::Finish;
        return Step::Next;
      }
      started = true;
      return Step::Next;
    }
    if (!started && !is_blank_line(u)) return Step::Stop;
    classify(u);
    return Step::Next;
  }

  void classify(std::string_view u) {
    if (regex_search(u, JUPYTER_KEY_RE)) {
      jupyter_lines.push_back(u);
      in_jupyter = true;
    } else if (u.empty()) {
      (in_jupyter ? jupyter_lines : root_lines).push_back(u);
    } else if (in_jupyter && regex_search(u, INDENTED_RE)) {
      jupyter_lines.push_back(u);
    } else {
      root_lines.push_back(u);
      in_jupyter = false;
    }
  }
};

bool all_blank(const std::vector<std::string_view>& lines) {
  for (auto l : lines)
    if (!is_blank_line(l)) return false;
  return true;
}

// The metadata of the `jupyter` mapping, or nothing when the YAML does not read (`error` then says
// why, when it is a YAML fault).
std::optional<Json> jupyter_metadata(const std::vector<std::string_view>& jupyter_lines, std::string& error) {
  // The final line feed keeps a literal block at the end of the document whole. The depth bound is
  // the notebook reader's, so any metadata a notebook can hold reads back from the header written
  // for it.
  auto yaml = parse_yaml(join_lines(jupyter_lines) + "\n", YamlLimits{.max_depth = kMaxJsonDepth});
  if (!yaml.ok()) error = std::move(yaml.error().message);
  if (!yaml.ok() || !yaml->is_object()) return std::nullopt;
  auto it = yaml->find("jupyter");
  if (it == yaml->end() || !it->is_object()) return std::nullopt;
  return std::move(*it);
}

// The header's lines made of `yaml` in place: "<!--" and a blank line when `hidden`, "---", the
// YAML's lines (a CR before a line feed dropped), "---", then a blank line and "-->" when
// `hidden`, each commented with `comment`/`suffix` and joined by line feeds. A header can run to
// millions of lines, so the text is laid out from its end backwards in the YAML's own buffer:
// no line ever lands before where it was read, and no second copy of the header is made.
std::string commented_header(std::string yaml, bool hidden, std::string_view comment, std::string_view suffix) {
  const std::string_view trimmed = trim_ascii(yaml);
  size_t n = trimmed.size();
  std::memmove(yaml.data(), trimmed.data(), n);
  size_t kept = 0;
  for (size_t r = 0; r < n; ++r) {
    if (yaml[r] == '\r' && r + 1 < n && yaml[r + 1] == '\n') continue;
    yaml[kept++] = yaml[r];
  }
  n = kept;

  auto commented_size = [&](size_t size) {
    if (comment.empty()) return size;
    return comment.size() + (size ? size + 1 : 0) + (suffix.empty() ? 0 : suffix.size() + 1);
  };
  const std::vector<std::string_view> before =
      hidden ? std::vector<std::string_view>{"<!--", "", "---"} : std::vector<std::string_view>{"---"};
  const std::vector<std::string_view> after =
      hidden ? std::vector<std::string_view>{"---", "", "-->"} : std::vector<std::string_view>{"---"};
  size_t total = 0;
  size_t count = 0;
  for (std::string_view line : before) total += commented_size(line.size()), ++count;
  for (std::string_view line : after) total += commented_size(line.size()), ++count;
  for (size_t start = 0; n > 0;) {
    size_t nl = std::string_view(yaml.data(), n).find('\n', start);
    size_t end = nl == std::string_view::npos ? n : nl;
    total += commented_size(end - start);
    ++count;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  total += count - 1;
  yaml.resize(std::max(total, n));
  char* data = yaml.data();

  // Writes the line whose text is at `from` (`size` bytes, possibly inside the space written)
  // so that it ends at `end`, followed by a line feed unless it is the last; returns its start.
  size_t at = total;
  auto put = [&](const char* from, size_t size) {
    const bool last = at == total;
    if (!last) data[--at] = '\n';
    const size_t start = at - commented_size(size);
    size_t text = comment.empty() ? start : start + comment.size() + 1;
    if (size) std::memmove(data + text, from, size);  // first: the text may lie where the comment goes
    if (!comment.empty()) {
      std::memcpy(data + start, comment.data(), comment.size());
      if (size) data[start + comment.size()] = ' ';
      if (!suffix.empty()) {
        size_t tail = at - suffix.size();
        std::memcpy(data + tail, suffix.data(), suffix.size());
        data[tail - 1] = ' ';
      }
    }
    at = start;
  };
  for (size_t k = after.size(); k-- > 0;) put(after[k].data(), after[k].size());
  for (size_t end = n; n > 0;) {
    size_t nl = std::string_view(data, end).rfind('\n');
    size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    put(data + start, end - start);
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  for (size_t k = before.size(); k-- > 0;) put(before[k].data(), before[k].size());
  yaml.resize(total);
  return yaml;
}

}  // namespace

std::vector<std::string> script_leading_lines(Json& metadata, std::string_view extension) {
  std::vector<std::string> out;
  const ScriptLanguage* row = find_script_language(extension);
  if (!row) return out;
  Json* own = tool_metadata(metadata);
  if (!own) return out;
  Json& nbw = *own;
  if (auto e = nbw.find("executable"); e != nbw.end()) {
    if (e->is_string()) out.push_back("#!" + e->get<std::string>());
    nbw.erase(e);
  }
  // Only a line the reader takes for an encoding declaration goes first: any other value would read
  // back as a line of the first cell, and stays in the header instead.
  if (auto e = nbw.find("encoding"); e != nbw.end()) {
    const std::string* line = e->get_ptr<const std::string*>();
    const bool declares = line && line->find('\n') == std::string::npos &&
                          regex_search(*line, encoding_pattern(row->comment));
    if (declares) out.push_back(*line);
    if (declares || !line) nbw.erase(e);
  }
  return out;
}

std::string header_text(std::span<const YamlMember> metadata, const FormatSpec& spec, std::string_view comment,
                        std::string_view comment_suffix) {
  const MetadataKeyFilter filter(spec_text(spec, "notebook_metadata_filter"), NOTEBOOK_DEFAULT_FILTER);
  std::vector<YamlMember> shown;
  for (const YamlMember& member : metadata) {
    if (filter.passes(member.key, *member.value)) shown.push_back(member);
  }
  if (shown.empty()) return {};
  std::string yaml = emit_yaml_nested_mapping("jupyter", shown);

  return commented_header(std::move(yaml), spec_bool(spec, "hide_notebook_metadata", false), comment, comment_suffix);
}

std::vector<std::string> header_lines(const Json& metadata, const FormatSpec& spec, std::string_view comment,
                                      std::string_view comment_suffix) {
  std::vector<YamlMember> members;
  if (metadata.is_object()) {
    for (const auto& [key, value] : metadata.get_ref<const Json::object_t&>()) members.push_back({key, &value});
  }
  std::string text = header_text(members, spec, comment, comment_suffix);
  if (text.empty()) return {};
  std::vector<std::string_view> views = split_lines(text);
  return std::vector<std::string>(views.begin(), views.end());
}

HeaderReadResult read_header(std::span<const std::string_view> lines, std::string_view comment,
                             std::string_view comment_suffix, std::string_view extension,
                             bool root_level_metadata_as_raw_cell) {
  HeaderWalk walk{.lines = lines, .comment = comment, .suffix = comment_suffix};
  HeaderReadResult result;
  size_t i = walk.read_leading_lines();
  std::optional<size_t> end;
  for (; i < lines.size(); ++i) {
    auto s = walk.step(lines[i]);
    if (s == HeaderWalk::Step::Finish) {
      end = i;
      break;
    }
    if (s == HeaderWalk::Step::Stop) break;
  }
  result.lines_examined = std::min(i + 1, lines.size());

  store_in_nbweaver(result.metadata, "executable", walk.executable);
  store_in_nbweaver(result.metadata, "encoding", walk.encoding);
  // An unclosed header, or a hidden one whose HTML comment never ends, is no header: its lines
  // are left to the cells rather than swallowed.
  if (!end) {
    result.start_line = walk.consumed;
    return result;
  }

  if (!walk.jupyter_lines.empty()) {
    if (auto meta = jupyter_metadata(walk.jupyter_lines, result.yaml_error)) {
      result.metadata = std::move(*meta);
      store_in_nbweaver(result.metadata, "executable", walk.executable);
      store_in_nbweaver(result.metadata, "encoding", walk.encoding);
    }
  }

  size_t after = *end + 1;
  size_t blank_count = 0;
  if (after < lines.size() && is_blank_line(strip_comment_from_line(lines[after], comment, ""))) {
    blank_count = 1;
    ++after;
  }
  result.start_line = after;
  result.lines_examined = std::min(*end + 2, lines.size());

  if (!walk.root_lines.empty() && !all_blank(walk.root_lines)) {
    std::string root = join_lines(walk.root_lines);
    if (root_level_metadata_as_raw_cell) {
      Cell cell = new_cell(CellType::Raw, "---\n" + root + "\n---");
      static constexpr std::string_view delimiter[] = {"---"};
      unsigned expected = pep8_blank_lines(delimiter, lines.subspan(after), extension);
      // At the end of the text no blank line is missing: a last cell has none after it.
      if (*end + 1 < lines.size() && blank_count != expected) cell.metadata["lines_to_next_cell"] = blank_count;
      result.first_cell = std::move(cell);
    } else if (auto value = parse_yaml(root + "\n"); value.ok()) {
      if (Json* nbw = tool_metadata_for_update(result.metadata))
        (*nbw)["root_level_metadata"] = std::move(value.value());
    }
  }
  result.has_header = !walk.jupyter_lines.empty();
  return result;
}

}  // namespace nbw
