// Reading a text notebook (script or Markdown family) into a Notebook.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/format_spec.h"
#include "formats/guess.h"
#include "model/errors.h"
#include "model/notebook.h"
#include "util/result.h"

namespace nbw {

/// Reads `text` in the format `format` (its options override those the text's header records; a
/// format without an extension stands for ipynb). Warnings meant for standard error (an old nbformat
/// version, a header whose YAML does not read, naming `source_name`) are appended to `warnings` (when
/// given), never printed here. `defaults` (the configuration's format options) apply where neither
/// the format nor the notebook sets one. `formats`, when given, is what a caller already made of a
/// `formats` text (a notebook just written as this text, say); it is used where the header holds
/// that same text, and filled with the header's otherwise.
Result<Notebook, NotebookError> read_notebook_text(std::string_view text, const FormatSpec& format,
                                                   std::vector<std::string>* warnings = nullptr,
                                                   const FormatSpec* defaults = nullptr,
                                                   std::string_view source_name = "the text",
                                                   ParsedFormats* formats = nullptr);

/// `read_notebook_text` with the format given as a specification string ("py:percent", "md", "ipynb").
Result<Notebook, NotebookError> read_notebook_text(std::string_view text, std::string_view format,
                                                   std::vector<std::string>* warnings = nullptr,
                                                   std::string_view source_name = "the text");

}  // namespace nbw
