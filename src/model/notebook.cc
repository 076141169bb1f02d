#include "model/notebook.h"

#include <array>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "model/json_io.h"
#include "model/json_scan.h"
#include "model/json_text_value.h"
#include "model/nbformat3.h"
#include "model/tool_metadata.h"

namespace nbw {
namespace {

constexpr std::string_view kCellTypeChoices = "one of `code`, `markdown`, `raw`";

std::string_view type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating-point number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::binary: return is_json_big_integer(v) ? "integer" : "value";
    default: return "value";
  }
}

std::string invalid_type(std::string_view field, const Json& v, std::string_view expected) {
  return "invalid type for `" + std::string(field) + "`: " + std::string(type_name(v)) + ", expected " +
         std::string(expected);
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

// A short, printable rendering of a user-supplied text for an error message.
std::string quoted_excerpt(const std::string& s) {
  constexpr size_t kLimit = 40;
  if (s.size() <= kLimit) return s;
  size_t cut = kLimit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut) + "...";
}

std::optional<uint32_t> as_u32(const Json& v) {
  uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<uint64_t>();
  } else if (v.is_number_integer() && v.get<int64_t>() >= 0) {
    n = static_cast<uint64_t>(v.get<int64_t>());
  } else {
    return std::nullopt;
  }
  if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// A cell's source in any of the forms found in the wild, as one text: a string as it is, a list
// of lines joined without separators, null as nothing, anything else as its compact JSON.
std::string source_text(Json& v) {
  if (v.is_string()) return std::move(*v.get_ptr<std::string*>());
  if (v.is_null()) return {};
  if (!v.is_array()) return to_json_compact(v);
  auto& parts = *v.get_ptr<Json::array_t*>();
  size_t total = 0;
  for (const Json& part : parts) total += part.is_string() ? part.get_ptr<const std::string*>()->size() : 16;
  std::string text;
  text.reserve(total);
  for (const Json& part : parts) {
    if (part.is_string()) {
      text += *part.get_ptr<const std::string*>();
    } else {
      append_json_compact(text, part);
    }
  }
  return text;
}

constexpr std::array<std::string_view, 4> kNotebookFields = {"nbformat", "nbformat_minor", "metadata", "cells"};

// Builds the Notebook while the JSON is parsed: each cell is checked and taken over as soon as
// its object is complete, so errors point at the offending place and big outputs are never copied.
class IpynbReader final : public JsonObserver {
 public:
  size_t watch_depth() const override { return 3; }

  bool rejects_duplicates(std::span<const JsonPathStep> path) const override { return path.empty() || is_cell(path); }

  std::optional<std::string> on_value(std::span<const JsonPathStep> path, Json& value) override {
    switch (path.size()) {
      case 0: return finish_notebook(value);
      case 1: return path[0].is_index ? std::nullopt : notebook_member(path[0].key, value);
      case 2: return is_cell(path) ? finish_cell(value) : std::nullopt;
      case 3: return is_cell(path.first(2)) && !path[2].is_index ? cell_member(path[2].key, value) : std::nullopt;
      default: return std::nullopt;
    }
  }

  // Outputs are only copied as text: converting to text never needs them, writing ipynb copies them.
  // So are the notebook metadata values no writing step reads, when asked.
  bool keeps_text(std::span<const JsonPathStep> path) const override {
    return is_kept_metadata(path) ||
           (path.size() == 3 && is_cell(path.first(2)) && !path[2].is_index && path[2].key == "outputs");
  }

  std::optional<std::string> on_text(std::span<const JsonPathStep> path, std::string_view text) override {
    if (is_kept_metadata(path)) {
      keep_metadata_value(path[1].key, text);
      return std::nullopt;
    }
    if (!keeps_text(path)) return "unexpected value";
    if (text == "null") return std::nullopt;
    if (text.empty() || text[0] != '[') return "outputs are not an array";  // the precise reader says more
    size_t first = text.find_first_not_of(" \t\r\n", 1);
    if (text[first] == ']')
      cell_.outputs = LazyJsonArray();
    else if (buffer_ && text.data() >= buffer_text_.data() &&
             text.data() + text.size() <= buffer_text_.data() + buffer_text_.size())
      cell_.outputs = LazyJsonArray::from_shared_text(buffer_, text);
    else
      cell_.outputs = LazyJsonArray::from_text(std::string(text));
    return std::nullopt;
  }

  /// Outputs read from inside `text`, which `owner` holds, keep it alive and view it instead of
  /// copying their text.
  void share(std::string_view text, std::shared_ptr<const void> owner) {
    buffer_text_ = text;
    buffer_ = std::move(owner);
  }

  /// Non-empty arrays and objects under the notebook metadata keys no writing step reads are kept
  /// as their text (`json_kept_as_text`).
  void keep_metadata_text() { keep_metadata_text_ = true; }

  Notebook take() { return std::move(nb_); }

  /// True when the document read is an nbformat 3 notebook still to be upgraded.
  bool needs_upgrade() const { return needs_upgrade_; }

 private:
  std::string_view buffer_text_;        // the text read, when outputs may view it
  std::shared_ptr<const void> buffer_;  // what holds it
  bool keep_metadata_text_ = false;
  std::vector<std::pair<std::string, Json>> kept_metadata_;  // in the order read: the last of a key wins

  bool is_kept_metadata(std::span<const JsonPathStep> path) const {
    return keep_metadata_text_ && path.size() == 2 && !path[0].is_index && path[0].key == "metadata" &&
           !path[1].is_index && !is_working_metadata_key(path[1].key);
  }

  // A scalar or an empty collection is as small built as kept, and the metadata filter reads
  // whether a value is empty: only the others stay text.
  void keep_metadata_value(std::string_view key, std::string_view text) {
    const size_t inner = text.find_first_not_of(" \t\r\n", 1);
    const bool collection = text[0] == '{' || text[0] == '[';
    if (collection && inner != std::string_view::npos && text[inner] != '}' && text[inner] != ']' &&
        text.size() < kMaxKeptJsonText) {
      kept_metadata_.emplace_back(key, json_kept_as_text(text));
      return;
    }
    std::optional<Json> value = parse_json_fast(text, nullptr);
    kept_metadata_.emplace_back(key, value ? std::move(*value) : Json(nullptr));
  }

  // The path of an element of the top-level "cells" array.
  static bool is_cell(std::span<const JsonPathStep> path) {
    return path.size() == 2 && !path[0].is_index && path[0].key == "cells" && path[1].is_index;
  }

  std::optional<std::string> notebook_member(std::string_view key, Json& value) {
    for (size_t i = 0; i < kNotebookFields.size(); ++i) {
      if (key == kNotebookFields[i]) seen_[i] = true;
    }
    if (key == "nbformat" || key == "nbformat_minor") {
      std::optional<uint32_t> n = as_u32(value);
      if (!n) return invalid_type(key, value, "a non-negative 32-bit integer");
      (key == "nbformat" ? nb_.nbformat : nb_.nbformat_minor) = *n;
    } else if (key == "metadata") {
      if (!value.is_object()) return invalid_type(key, value, "an object");
      nb_.metadata = std::move(value);
      for (auto& [name, kept] : kept_metadata_) nb_.metadata[name] = std::move(kept);
      kept_metadata_.clear();
    } else if (key == "cells") {
      if (!value.is_array()) return invalid_type(key, value, "an array of cells");
    }
    return std::nullopt;
  }

  std::optional<std::string> finish_notebook(const Json& value) {
    if (!value.is_object()) return "invalid type: " + std::string(type_name(value)) + ", expected a notebook object";
    // Cells of an nbformat 3 notebook live in worksheets, which the upgrade reads afterwards.
    if (seen_[0] && nb_.nbformat == 3 && !seen_[3] && seen_[2]) {
      needs_upgrade_ = true;
      return std::nullopt;
    }
    for (size_t i = 0; i < kNotebookFields.size(); ++i) {
      if (!seen_[i]) return missing_field(kNotebookFields[i]);
    }
    return std::nullopt;
  }

  std::optional<std::string> cell_member(std::string_view key, Json& value) {
    Cell& c = cell_;
    if (key == "cell_type") {
      has_cell_type_ = true;
      if (!value.is_string()) return invalid_type(key, value, kCellTypeChoices);
      const std::string& name = *value.get_ptr<const std::string*>();
      if (name == "code")
        c.cell_type = CellType::Code;
      else if (name == "markdown")
        c.cell_type = CellType::Markdown;
      else if (name == "raw")
        c.cell_type = CellType::Raw;
      else
        return "unknown cell type `" + quoted_excerpt(name) + "`, expected " + std::string(kCellTypeChoices);
    } else if (key == "source") {
      has_source_ = true;
      c.source = source_text(value);
    } else if (key == "metadata") {
      if (!value.is_object()) return invalid_type(key, value, "an object");
      c.metadata = std::move(value);
    } else if (key == "execution_count") {
      if (!value.is_null()) c.execution_count = std::move(value);
    } else if (key == "outputs") {
      if (value.is_array())
        c.outputs = LazyJsonArray(std::move(*value.get_ptr<Json::array_t*>()));
      else if (!value.is_null())
        return invalid_type(key, value, "an array");
    } else if (key == "id") {
      if (value.is_string())
        c.id = std::move(*value.get_ptr<std::string*>());
      else if (!value.is_null())
        return invalid_type(key, value, "a string");
    } else if (key == "attachments") {
      if (!value.is_null()) c.attachments = std::move(value);
    }
    return std::nullopt;
  }

  std::optional<std::string> finish_cell(Json& value) {
    if (!value.is_object()) return "invalid type: " + std::string(type_name(value)) + ", expected a cell object";
    if (!has_cell_type_) return missing_field("cell_type");
    if (!has_source_) return missing_field("source");
    nb_.cells.push_back(std::move(cell_));
    cell_ = Cell{};
    has_cell_type_ = has_source_ = false;
    value = nullptr;  // everything worth keeping has moved into the cell
    return std::nullopt;
  }

  Notebook nb_;
  std::array<bool, 4> seen_{};
  Cell cell_;
  bool has_cell_type_ = false;
  bool has_source_ = false;
  bool needs_upgrade_ = false;
};

bool wants_cell_ids(const Notebook& nb) { return nb.nbformat > 4 || (nb.nbformat == 4 && nb.nbformat_minor >= 5); }

uint64_t fnv1a(std::string_view s, uint64_t h = 14695981039346656037ULL) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string hex8(uint64_t h) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(8, '0');
  h ^= h >> 32;
  for (int i = 7; i >= 0; --i, h >>= 4) id[static_cast<size_t>(i)] = kHex[h & 15];
  return id;
}

}  // namespace

// Ids for the cells that lack one, when the notebook's version requires ids: derived from the
// cell's type and source, so the same notebook always gets the same ids and a cell keeps its id
// when others are inserted around it; a clash with any other id of the notebook is resolved by
// rehashing with a counter.
std::vector<std::string> fresh_cell_ids(const Notebook& nb) {
  std::vector<std::string> ids(nb.cells.size());
  if (!wants_cell_ids(nb)) return ids;
  std::unordered_set<std::string_view> used;  // views into the cells and into `ids`, which never grow
  used.reserve(nb.cells.size());
  for (const Cell& c : nb.cells) {
    if (c.id) used.insert(*c.id);
  }
  // Cells with the same type and source share a hash; each resumes the rehash counter where the
  // previous one stopped (every earlier attempt is taken), so many equal cells stay linear.
  std::unordered_map<uint64_t, uint64_t> next_attempt;
  next_attempt.reserve(nb.cells.size());
  for (size_t i = 0; i < nb.cells.size(); ++i) {
    const Cell& c = nb.cells[i];
    if (c.id) continue;
    uint64_t h = fnv1a(c.source, fnv1a(cell_type_name(c.cell_type)));
    std::string id = hex8(h);
    uint64_t& attempt = next_attempt[h];
    if (attempt == 0)
      attempt = 1;
    else
      id = hex8(fnv1a(std::to_string(attempt++), h));
    while (used.contains(std::string_view(id))) id = hex8(fnv1a(std::to_string(attempt++), h));
    ids[i] = std::move(id);
    used.insert(ids[i]);
  }
  return ids;
}

namespace {

void append_member_key(std::string& out, int indent, std::string_view key) {
  out.append(static_cast<size_t>(indent) * 2, ' ');
  out.push_back('"');
  out.append(key);
  out += "\": ";
}

void append_cell(std::string& out, const Cell& c, const std::string& fresh_id) {
  constexpr int kIndent = 3;
  out += "    {\n";
  append_member_key(out, kIndent, "cell_type");
  append_json_string(out, cell_type_name(c.cell_type));
  out += ",\n";
  append_member_key(out, kIndent, "source");
  append_json_string(out, c.source);
  out += ",\n";
  append_member_key(out, kIndent, "metadata");
  append_json_pretty(out, c.metadata, kIndent);
  if (c.attachments) {
    out += ",\n";
    append_member_key(out, kIndent, "attachments");
    append_json_pretty(out, *c.attachments, kIndent);
  }
  // The nbformat 4 schema requires both keys on every code cell.
  if (c.execution_count || c.cell_type == CellType::Code) {
    out += ",\n";
    append_member_key(out, kIndent, "execution_count");
    if (c.execution_count)
      append_json_pretty(out, *c.execution_count, kIndent);
    else
      out += "null";
  }
  if (c.outputs || c.cell_type == CellType::Code) {
    out += ",\n";
    append_member_key(out, kIndent, "outputs");
    append_outputs_pretty(out, c.outputs ? *c.outputs : LazyJsonArray(), kIndent, 2);
  }
  const std::string* id = c.id ? &*c.id : (fresh_id.empty() ? nullptr : &fresh_id);
  if (id) {
    out += ",\n";
    append_member_key(out, kIndent, "id");
    append_json_string(out, *id);
  }
  out += "\n    }";
}

}  // namespace

size_t estimate_notebook_size(const Notebook& nb, bool source_lines) {
  size_t n = 256 + estimate_pretty_size(nb.metadata, 1);
  for (const Cell& c : nb.cells) {
    // Each line of a source costs its indent, quotes, comma and line feed besides its text.
    n += 160 + c.source.size() + c.source.size() / (source_lines ? 4 : 16) + estimate_pretty_size(c.metadata, 3);
    if (c.attachments) n += estimate_pretty_size(*c.attachments, 3);
    if (c.execution_count) n += estimate_pretty_size(*c.execution_count, 3);
    if (!c.outputs) continue;
    // Text kept as read grows at most by the deeper indent of each of its lines.
    if (std::optional<std::string_view> text = c.outputs->text())
      n += text->size() + text->size() / 4;
    else
      for (const Json& o : *c.outputs) n += 12 + estimate_pretty_size(o, 4);
  }
  return n;
}

void append_outputs_pretty(std::string& out, const LazyJsonArray& outputs, int indent, int unit) {
  if (std::optional<std::string_view> text = outputs.text()) {
    append_json_text_pretty(out, *text, indent, unit);
    return;
  }
  if (outputs.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  bool first = true;
  for (const Json& output : outputs) {
    if (!first) out += ",\n";
    first = false;
    out.append(static_cast<size_t>((indent + 1) * unit), ' ');
    append_json_pretty(out, output, indent + 1, unit);
  }
  out.push_back('\n');
  out.append(static_cast<size_t>(indent * unit), ' ');
  out.push_back(']');
}

std::string_view cell_type_name(CellType t) {
  switch (t) {
    case CellType::Code: return "code";
    case CellType::Markdown: return "markdown";
    case CellType::Raw: return "raw";
  }
  return "code";
}

Cell new_cell(CellType type, std::string source) {
  Cell c;
  c.cell_type = type;
  c.source = std::move(source);
  if (type == CellType::Code) {
    c.execution_count = Json(nullptr);
    c.outputs = LazyJsonArray();
  }
  return c;
}

namespace {

// Reads `text`; outputs view `buffer` (which holds `text`) when given, else copy their text.
Result<Notebook, NotebookError> read_ipynb_in(std::string_view text, const std::shared_ptr<const void>& buffer,
                                              const IpynbReadOptions& options) {
  // Well-formed notebooks take the fast reader; anything it doubts goes to the precise one, whose
  // messages place every fault.
  IpynbReader fast;
  if (buffer) fast.share(text, buffer);
  if (options.keep_metadata_text) fast.keep_metadata_text();
  std::optional<Json> quick = parse_json_fast(text, &fast);
  if (quick && !fast.needs_upgrade()) return fast.take();
  IpynbReader reader;
  if (buffer) reader.share(text, buffer);
  Result<Json, std::string> parsed = parse_json(text, reader);
  if (!parsed.ok()) return NotebookError::json(std::move(parsed).error());
  if (!reader.needs_upgrade()) return reader.take();
  Json document = std::move(parsed).value();
  document["metadata"] = reader.take().metadata;
  Result<Json, std::string> upgraded = upgrade_nbformat3(std::move(document));
  if (!upgraded) return NotebookError::json("cannot upgrade this nbformat 3 notebook: " + upgraded.error());
  // The upgraded document goes through the same checks as any nbformat 4 file.
  return read_ipynb(to_json_compact(*upgraded));
}

}  // namespace

Result<Notebook, NotebookError> read_ipynb(std::string_view text) { return read_ipynb_in(text, nullptr, {}); }

Result<Notebook, NotebookError> read_ipynb(std::shared_ptr<const std::string> text, const IpynbReadOptions& options) {
  if (!text) return read_ipynb_in({}, nullptr, options);
  std::string_view view = *text;
  return read_ipynb_in(view, std::move(text), options);
}

Result<Notebook, NotebookError> read_ipynb(std::string_view text, std::shared_ptr<const void> owner,
                                           const IpynbReadOptions& options) {
  return read_ipynb_in(text, owner, options);
}

void write_ipynb_pieces(PieceSink& sink, const Notebook& nb) {
  std::vector<std::string> fresh_ids = fresh_cell_ids(nb);
  std::string& out = sink.buffer();
  sink.expect(estimate_notebook_size(nb, false));
  out += "{\n  \"nbformat\": ";
  out += std::to_string(nb.nbformat);
  out += ",\n  \"nbformat_minor\": ";
  out += std::to_string(nb.nbformat_minor);
  out += ",\n  \"metadata\": ";
  append_json_pretty_pieces(sink, nb.metadata, 1);
  out += ",\n  \"cells\": ";
  if (nb.cells.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < nb.cells.size(); ++i) {
      if (i > 0) out += ",\n";
      append_cell(out, nb.cells[i], fresh_ids[i]);
      sink.pass_on();
    }
    out += "\n  ]";
  }
  out += "\n}";
}

std::string write_ipynb(const Notebook& nb) {
  PieceSink sink;
  write_ipynb_pieces(sink, nb);
  return std::move(sink.buffer());
}

Status<IoError> write_ipynb_file(const std::string& path, const Notebook& nb) {
  return write_file_in_pieces(path, [&nb](PieceSink& sink) { write_ipynb_pieces(sink, nb); });
}

}  // namespace nbw
