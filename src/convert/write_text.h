// Writing a Notebook as a text notebook (or as ipynb when the format says so).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/errors.h"
#include "model/notebook.h"
#include "util/result.h"

namespace nbw {

/// The notebook as text in `format` ("py:percent", "md", "ipynb", ...); no final line feed is
/// guaranteed. Version warnings meant for standard error are appended to `warnings` (when given).
Result<std::string, NotebookError> write_notebook_text(const Notebook& nb, std::string_view format,
                                                       std::vector<std::string>* warnings = nullptr);

/// Writes the notebook to `path` in `format` (taken from the path's extension when absent); text
/// files end with a line feed, and keep CR LF line endings when the file they replace has them.
/// Missing parent folders are created; the file is replaced atomically.
Status<NotebookError> write_notebook_file(const Notebook& nb, const std::string& path,
                                          std::optional<std::string_view> format,
                                          std::vector<std::string>* warnings = nullptr);

}  // namespace nbw
