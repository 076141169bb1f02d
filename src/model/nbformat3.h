// Upgrading nbformat 3 documents (cells grouped in `worksheets`) to nbformat 4, the way Jupyter's
// own library upgrades them on reading.
#pragma once

#include <string>

#include "model/json.h"
#include "util/result.h"

namespace nbw {

/// True when `document` (a parsed ipynb object) is an nbformat 3 notebook.
bool is_nbformat3_document(const Json& document);

/// `document` as an nbformat 4.5 document: worksheets flattened into `cells`, `input` ->
/// `source`, `prompt_number` -> `execution_count`, `collapsed` into the cell metadata, the code
/// cell `language` dropped, heading cells -> Markdown headings, v3 outputs (pyout, pyerr, stream,
/// short data keys) -> their nbformat 4 forms; the notebook metadata loses v3's `name` and `signature`.
/// Fails with a message naming the misplaced field when the structure is not a notebook's.
Result<Json, std::string> upgrade_nbformat3(Json document);

}  // namespace nbw
