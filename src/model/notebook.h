// The in-memory notebook, its cells, and the exact ipynb (nbformat 4) file form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/errors.h"
#include "model/json.h"
#include "model/lazy_json_array.h"
#include "util/files.h"
#include "util/result.h"

namespace nbw {

/// The kind of a cell.
enum class CellType { Code, Markdown, Raw };

/// "code", "markdown" or "raw".
std::string_view cell_type_name(CellType t);

/// One notebook cell; `metadata` is always an object (empty when absent).
struct Cell {
  CellType cell_type = CellType::Code;
  std::string source;
  Json metadata = Json::object();
  std::optional<Json> execution_count;   // never holds null after read_ipynb
  std::optional<LazyJsonArray> outputs;  // kept as read until looked into
  std::optional<std::string> id;
  std::optional<Json> attachments;  // images pasted into markdown cells, kept as read

  /// Field-by-field equality (JSON numbers compare by value).
  bool operator==(const Cell&) const = default;
};

/// A notebook: version, metadata (an object) and cells.
struct Notebook {
  uint32_t nbformat = 4;
  uint32_t nbformat_minor = 5;
  Json metadata = Json::object();
  std::vector<Cell> cells;

  /// Field-by-field equality of versions, metadata and cells.
  bool operator==(const Notebook&) const = default;
};

/// A fresh cell as text readers make it: empty metadata, no id; a code cell gets `execution_count`
/// present as null and `outputs` present as an empty list, other cells get neither.
Cell new_cell(CellType type, std::string source);

/// Parses an ipynb document; errors are `Json` errors naming the field or the line and column.
Result<Notebook, NotebookError> read_ipynb(std::string_view text);

/// How `read_ipynb` keeps what it reads.
struct IpynbReadOptions {
  /// Non-empty arrays and objects under the top-level metadata keys that no writing step reads
  /// (all but `kWorkingMetadataKeys`) stay their JSON text (`json_kept_as_text`): for a caller
  /// that only lays the notebook out again (ipynb, or text with its header), never one that
  /// compares, merges or edits metadata (`build_kept_members` turns them into values).
  bool keep_metadata_text = false;
};

/// Same, with cell outputs viewing `text` (kept alive by the notebook while they do) instead of
/// holding copies of their text.
Result<Notebook, NotebookError> read_ipynb(std::shared_ptr<const std::string> text,
                                           const IpynbReadOptions& options = {});

/// Same, for `text` that `owner` keeps in place (a mapped file, say).
Result<Notebook, NotebookError> read_ipynb(std::string_view text, std::shared_ptr<const void> owner,
                                           const IpynbReadOptions& options = {});

/// The notebook in the exact ipynb layout (two-space indent, sorted keys, no final line feed).
/// Code cells always carry `execution_count` and `outputs`; from nbformat 4.5 on, a cell without
/// an id gets one derived from its content, unique in the notebook, the same on every run.
std::string write_ipynb(const Notebook& nb);

/// Hands `write_ipynb(nb)` to `sink`, cell by cell.
void write_ipynb_pieces(PieceSink& sink, const Notebook& nb);

/// The ids `write_ipynb` gives cells that lack one: per cell, empty when it has an id or the
/// notebook's version (below 4.5) wants none, else an id derived from its content, unique in the notebook.
std::vector<std::string> fresh_cell_ids(const Notebook& nb);

/// A generous guess of the bytes either ipynb layout takes for `nb` (`source_lines` when sources
/// are written as lists of lines), used to allocate the output once.
size_t estimate_notebook_size(const Notebook& nb, bool source_lines);

/// Appends a cell's outputs as a JSON array laid out like `append_json_pretty(out, array, indent,
/// unit)`; outputs still kept as text are copied from it.
void append_outputs_pretty(std::string& out, const LazyJsonArray& outputs, int indent, int unit);

/// Writes `write_ipynb(nb)` to `path` (atomic replace of an existing file, written as it is laid out).
Status<IoError> write_ipynb_file(const std::string& path, const Notebook& nb);

}  // namespace nbw
