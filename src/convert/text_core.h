// What reading and writing text notebooks share: the refused formats and the format options a
// notebook's own `nbweaver` metadata fills in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format_spec.h"
#include "model/errors.h"
#include "model/json.h"

namespace nbw {

/// The error for a format that needs an external converter ("myst", "pandoc", "quarto",
/// "marimo"); none for every other format name.
std::optional<NotebookError> refuse_external_format(std::string_view format_name);

/// Copies into `spec` every format option it does not set itself that the `nbweaver` object of
/// `metadata` holds, then those that `defaults` (the configuration's options, when given) holds: the
/// format's own values win over the notebook's, which win over the configuration's.
void fill_options_from_metadata(FormatSpec& spec, const Json& metadata, const FormatSpec* defaults = nullptr);

/// The names of a comma-separated list such as `custom_cell_magics` (empty text: no names).
std::vector<std::string> split_name_list(std::string_view text);

}  // namespace nbw
