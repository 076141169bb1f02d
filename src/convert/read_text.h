// Reading a text notebook (script or Markdown family) into a Notebook.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/errors.h"
#include "model/notebook.h"
#include "util/result.h"

namespace nbw {

/// Reads `text` in the format named by `format` ("py:percent", "md", "ipynb", ...). Warnings meant
/// for standard error (an old nbformat version, a header whose YAML does not read, naming
/// `source_name`) are appended to `warnings` (when given), never printed here.
Result<Notebook, NotebookError> read_notebook_text(std::string_view text, std::string_view format,
                                                   std::vector<std::string>* warnings = nullptr,
                                                   std::string_view source_name = "the text");

}  // namespace nbw
