#include "model/ipynb_layout.h"

#include <algorithm>
#include <array>
#include <vector>

#include "model/json_io.h"

namespace nbw {
namespace {

// Jupyter indents by one blank per level.
constexpr int kUnit = 1;

// Levels of the fixed part of the document.
constexpr int kCellLevel = 2;
constexpr int kCellMemberLevel = 3;
constexpr int kOutputLevel = 4;

constexpr std::array<std::string_view, 3> kTransientNotebookKeys = {"orig_nbformat", "orig_nbformat_minor",
                                                                    "signature"};
constexpr std::array<std::string_view, 1> kTransientCellKeys = {"trusted"};

void append_indent(std::string& out, int level) { out.append(static_cast<size_t>(level * kUnit), ' '); }

void append_member_key(std::string& out, int level, std::string_view key) {
  append_indent(out, level);
  append_json_string(out, key);
  out += ": ";
}

// The length of the line break starting at `s[i]` when there is one, else 0. These are the breaks
// Python's str.splitlines knows, which is how Jupyter cuts texts into lines: \n, \r, \r\n, \v, \f,
// the separators \x1c-\x1e, NEL (U+0085) and U+2028 / U+2029.
size_t line_break_at(std::string_view s, size_t i) {
  switch (static_cast<unsigned char>(s[i])) {
    case '\r': return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    case '\n':
    case 0x0b:
    case 0x0c:
    case 0x1c:
    case 0x1d:
    case 0x1e: return 1;
    case 0xc2: return i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85 ? 2 : 0;
    case 0xe2:
      return i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(s[i + 2]) == 0xa8 || static_cast<unsigned char>(s[i + 2]) == 0xa9)
                 ? 3
                 : 0;
    default: return 0;
  }
}

// `text` as a list of its lines, each keeping its line break; an empty text is "[]".
void append_lines(std::string& out, std::string_view text, int level) {
  if (text.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    size_t width = line_break_at(text, i);
    if (width == 0) {
      ++i;
      continue;
    }
    i += width;
    if (start > 0) out += ",\n";
    append_indent(out, level + 1);
    append_json_string(out, text.substr(start, i - start));
    start = i;
  }
  if (start < text.size()) {
    if (start > 0) out += ",\n";
    append_indent(out, level + 1);
    append_json_string(out, text.substr(start));
  }
  out.push_back('\n');
  append_indent(out, level);
  out.push_back(']');
}

bool all_strings(const Json& value) {
  return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
}

std::string joined(const Json& lines) {
  std::string text;
  for (const Json& line : lines) text += *line.get_ptr<const std::string*>();
  return text;
}

// JSON payloads keep their structure; Jupyter never joins or splits them.
bool is_json_mime(std::string_view mime) {
  return mime == "application/json" || (mime.starts_with("application/") && mime.ends_with("+json"));
}

bool is_split_mime(std::string_view mime) {
  return mime.starts_with("text/") || mime == "application/javascript" || mime == "image/svg+xml";
}

// A text that Jupyter holds as one string in memory: a string, or a list of strings it joins on
// reading. `joins` says whether lists are joined at all.
std::optional<std::string> held_text(const Json& value, bool joins) {
  if (value.is_string()) return *value.get_ptr<const std::string*>();
  if (joins && all_strings(value)) return joined(value);
  return std::nullopt;
}

// A textual entry as Jupyter writes it: a held text as a list of its lines when `split`, else as
// one string; anything else as it is.
void append_text_entry(std::string& out, const Json& value, bool joins, bool split, int level) {
  std::optional<std::string> text = held_text(value, joins);
  if (!text)
    append_json_pretty(out, value, level, kUnit);
  else if (split)
    append_lines(out, *text, level);
  else
    append_json_string(out, *text);
}

// An object with its members in key order, each written by `member(key, value, level)` after its
// key, those `kept(key)` refuses left out; anything but an object as it is.
template <class Kept, class Member>
void append_object(std::string& out, const Json& object, int level, Kept kept, Member member) {
  if (!object.is_object()) {
    append_json_pretty(out, object, level, kUnit);
    return;
  }
  bool first = true;
  for (const auto& [key, value] : object.items()) {
    if (!kept(key)) continue;
    out += first ? "{\n" : ",\n";
    first = false;
    append_member_key(out, level + 1, key);
    member(key, value, level + 1);
  }
  if (first) {
    out += "{}";
    return;
  }
  out.push_back('\n');
  append_indent(out, level);
  out.push_back('}');
}

constexpr auto kEveryKey = [](std::string_view) { return true; };

// A mime bundle of an output or an attachment: textual entries as lists of lines, other entries
// that were split into lines joined back into one string.
void append_mime_bundle(std::string& out, const Json& bundle, int level) {
  append_object(out, bundle, level, kEveryKey, [&](std::string_view mime, const Json& value, int at) {
    append_text_entry(out, value, !is_json_mime(mime), is_split_mime(mime), at);
  });
}

std::string_view output_type_of(const Json& output) {
  auto type = output.find("output_type");
  return type != output.end() && type->is_string() ? std::string_view(*type->get_ptr<const std::string*>())
                                                   : std::string_view();
}

void append_output(std::string& out, const Json& output, int level) {
  std::string_view type = output.is_object() ? output_type_of(output) : std::string_view();
  bool has_bundle = type == "execute_result" || type == "display_data";
  append_object(out, output, level, kEveryKey, [&](std::string_view key, const Json& value, int at) {
    if (key == "data" && has_bundle) append_mime_bundle(out, value, at);
    // Jupyter joins the text of every output but results and displays, and splits a stream's.
    else if (key == "text" && !type.empty() && !has_bundle)
      append_text_entry(out, value, true, type == "stream", at);
    else
      append_json_pretty(out, value, at, kUnit);
  });
}

template <size_t N>
bool is_one_of(std::string_view key, const std::array<std::string_view, N>& keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// An object with the given top-level keys left out.
template <size_t N>
void append_object_without(std::string& out, const Json& object, int level,
                           const std::array<std::string_view, N>& left_out) {
  append_object(
      out, object, level, [&](std::string_view key) { return !is_one_of(key, left_out); },
      [&](std::string_view, const Json& value, int at) { append_json_pretty(out, value, at, kUnit); });
}

void append_attachments(std::string& out, const Json& attachments, int level) {
  append_object(out, attachments, level, kEveryKey,
                [&](std::string_view, const Json& bundle, int at) { append_mime_bundle(out, bundle, at); });
}

// The members of a cell in sorted key order: attachments, cell_type, execution_count, id,
// metadata, outputs, source.
void append_cell(std::string& out, const Cell& c, const std::string& fresh_id) {
  constexpr int kLevel = kCellMemberLevel;
  bool is_code = c.cell_type == CellType::Code;
  append_indent(out, kCellLevel);
  out += "{\n";
  if (c.attachments) {
    append_member_key(out, kLevel, "attachments");
    append_attachments(out, *c.attachments, kLevel);
    out += ",\n";
  }
  append_member_key(out, kLevel, "cell_type");
  append_json_string(out, cell_type_name(c.cell_type));
  // The nbformat 4 schema requires both execution_count and outputs on every code cell.
  if (c.execution_count || is_code) {
    out += ",\n";
    append_member_key(out, kLevel, "execution_count");
    if (c.execution_count)
      append_json_pretty(out, *c.execution_count, kLevel, kUnit);
    else
      out += "null";
  }
  const std::string* id = c.id ? &*c.id : (fresh_id.empty() ? nullptr : &fresh_id);
  if (id) {
    out += ",\n";
    append_member_key(out, kLevel, "id");
    append_json_string(out, *id);
  }
  out += ",\n";
  append_member_key(out, kLevel, "metadata");
  append_object_without(out, c.metadata, kLevel, kTransientCellKeys);
  if (c.outputs || is_code) {
    out += ",\n";
    append_member_key(out, kLevel, "outputs");
    if (!c.outputs || c.outputs->empty()) {
      out += "[]";
    } else if (!is_code) {
      // Jupyter only rewrites the outputs of code cells.
      append_outputs_pretty(out, *c.outputs, kLevel, kUnit);
    } else {
      out += "[\n";
      bool first = true;
      for (const Json& output : *c.outputs) {
        if (!first) out += ",\n";
        first = false;
        append_indent(out, kOutputLevel);
        append_output(out, output, kOutputLevel);
      }
      out.push_back('\n');
      append_indent(out, kLevel);
      out.push_back(']');
    }
  }
  out += ",\n";
  append_member_key(out, kLevel, "source");
  append_lines(out, c.source, kLevel);
  out.push_back('\n');
  append_indent(out, kCellLevel);
  out.push_back('}');
}

}  // namespace

std::string_view ipynb_layout_name(IpynbLayout layout) {
  return layout == IpynbLayout::Jupyter ? "jupyter" : "nbweaver";
}

std::optional<IpynbLayout> parse_ipynb_layout(std::string_view name) {
  if (name == "nbweaver") return IpynbLayout::Nbweaver;
  if (name == "jupyter") return IpynbLayout::Jupyter;
  return std::nullopt;
}

IpynbLayout detect_ipynb_layout(std::string_view head) {
  static_assert(kIpynbLayoutProbeBytes == 4);
  return head.starts_with("{\n \"") ? IpynbLayout::Jupyter : IpynbLayout::Nbweaver;
}

std::optional<IpynbLayout> existing_ipynb_layout(const std::string& path) {
  std::optional<std::string> head = read_regular_file_head(path, kIpynbLayoutProbeBytes);
  if (!head) return std::nullopt;
  return detect_ipynb_layout(*head);
}

void write_ipynb_jupyter_pieces(PieceSink& sink, const Notebook& nb) {
  std::vector<std::string> fresh_ids = fresh_cell_ids(nb);
  std::string& out = sink.buffer();
  sink.expect(estimate_notebook_size(nb, true));
  out += "{\n";
  append_member_key(out, 1, "cells");
  if (nb.cells.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < nb.cells.size(); ++i) {
      if (i > 0) out += ",\n";
      append_cell(out, nb.cells[i], fresh_ids[i]);
      sink.pass_on();
    }
    out.push_back('\n');
    append_indent(out, 1);
    out.push_back(']');
  }
  out += ",\n";
  append_member_key(out, 1, "metadata");
  append_object(
      out, nb.metadata, 1, [](std::string_view key) { return !is_one_of(key, kTransientNotebookKeys); },
      [&](std::string_view, const Json& value, int at) { append_json_pretty_pieces(sink, value, at, kUnit); });
  out += ",\n";
  append_member_key(out, 1, "nbformat");
  out += std::to_string(nb.nbformat);
  out += ",\n";
  append_member_key(out, 1, "nbformat_minor");
  out += std::to_string(nb.nbformat_minor);
  out += "\n}\n";
}

std::string write_ipynb_jupyter(const Notebook& nb) {
  PieceSink sink;
  write_ipynb_jupyter_pieces(sink, nb);
  return std::move(sink.buffer());
}

std::string write_ipynb(const Notebook& nb, IpynbLayout layout) {
  return layout == IpynbLayout::Jupyter ? write_ipynb_jupyter(nb) : write_ipynb(nb);
}

Status<IoError> write_ipynb_file(const std::string& path, const Notebook& nb, IpynbLayout layout) {
  return write_file_in_pieces(path, [&nb, layout](PieceSink& sink) {
    if (layout == IpynbLayout::Jupyter)
      write_ipynb_jupyter_pieces(sink, nb);
    else
      write_ipynb_pieces(sink, nb);
  });
}

}  // namespace nbw
