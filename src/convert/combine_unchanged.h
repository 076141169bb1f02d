// Combining a notebook read from text with an existing notebook while leaving alone every cell
// the text did not change (what --sync, --update and --pipe do).
#pragma once

#include "formats/format_spec.h"
#include "formats/guess.h"
#include "model/notebook.h"

namespace nbw {

/// `combine_text_with_notebook(text_nb, nb, fmt)`, except that a text cell that reads exactly as
/// its matched notebook cell reads when `nb` itself is written in the text's format keeps that
/// cell's source and metadata byte for byte; a cell whose text changed but whose visible metadata
/// did not keeps the notebook cell's metadata. Likewise the notebook metadata stays `nb`'s when the
/// text's header reads as `nb`'s own. So a format that cannot carry a detail (a source's final line
/// feed, say) never takes it from cells nobody edited. Never fails: without a known text format, or
/// when `nb` cannot be written in it, this is the plain combination. `formats`, when given, is a
/// caller's reading of `nb`'s `formats` text, used and updated as write_notebook_text does.
Notebook combine_keeping_unchanged_cells(Notebook text_nb, const Notebook& nb, const FormatSpec* fmt = nullptr,
                                         ParsedFormats* formats = nullptr);

}  // namespace nbw
