// Decoding the cells of scripts: the option text after a cell marker and the commented body of a
// cell, shared by every script family's reader.
#pragma once

#include <span>
#include <string_view>

#include "formats/cell_reader.h"
#include "text/magics.h"

namespace nbw {

/// Parses the option text after a script cell marker into `metadata`: JSON detection, title,
/// "[markdown]"/"[raw]"/"[md]"/"[code]" tags (to `cell_type`, `region_name`), `cell_depth`, `title`.
void parse_script_options(ReaderState& state, std::string_view text);

/// Decodes a script cell body: triple-quoted Markdown (".py"), commented-out cells, magic
/// commands, Go cell magics, escaped cell starts, and the comment of Markdown and raw cells.
/// May add `cell_marker` or `comment_questions` to the metadata. The result views `body`'s text
/// and strings kept in `state.retained`.
EditableLines decode_script_body(ReaderState& state, std::span<const std::string_view> body);

}  // namespace nbw
