// Writing a Notebook as a text notebook (or as ipynb when the format says so).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format_spec.h"
#include "formats/guess.h"
#include "model/errors.h"
#include "model/notebook.h"
#include "util/result.h"

namespace nbw {

/// The notebook as text in `format` (an ".auto" extension is resolved from the notebook's language, and a
/// format without an extension stands for ipynb);
/// no final line feed is guaranteed. Version warnings meant for standard error are appended to
/// `warnings` (when given).
/// `defaults` (the configuration's format options) apply where neither the format nor the notebook sets one.
/// `formats`, when given, receives what was made of the notebook's `formats` text (or supplies it,
/// when it holds that same text), so that reading the written text back parses nothing again.
Result<std::string, NotebookError> write_notebook_text(const Notebook& nb, const FormatSpec& format,
                                                       std::vector<std::string>* warnings = nullptr,
                                                       const FormatSpec* defaults = nullptr,
                                                       ParsedFormats* formats = nullptr);

/// `write_notebook_text` with the format given as a specification string ("py:percent", "md", "ipynb").
Result<std::string, NotebookError> write_notebook_text(const Notebook& nb, std::string_view format,
                                                       std::vector<std::string>* warnings = nullptr);

/// Writes the notebook to `path` in `format` (taken from the path's extension when null); text
/// files end with a line feed, and keep CR LF line endings when the file they replace has them.
/// The file is replaced atomically. `formats` as for write_notebook_text.
Status<NotebookError> write_notebook_file(const Notebook& nb, const std::string& path, const FormatSpec* format,
                                          std::vector<std::string>* warnings = nullptr,
                                          const FormatSpec* defaults = nullptr, ParsedFormats* formats = nullptr);

/// `write_notebook_file` with the format given as a specification string (from the path when absent).
Status<NotebookError> write_notebook_file(const Notebook& nb, const std::string& path,
                                          std::optional<std::string_view> format,
                                          std::vector<std::string>* warnings = nullptr);

}  // namespace nbw
