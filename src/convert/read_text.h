// Reading a text notebook (script or Markdown family) into a Notebook.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/errors.h"
#include "model/notebook.h"
#include "util/result.h"

namespace nbw {

/// Reads `text` in the format named by `format` ("py:percent", "md", "ipynb", ...). Version
/// warnings meant for standard error are appended to `warnings` (when given), never printed here.
Result<Notebook, NotebookError> read_notebook_text(std::string_view text, std::string_view format,
                                                   std::vector<std::string>* warnings = nullptr);

}  // namespace nbw
