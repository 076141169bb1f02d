// Combining a notebook read from text (inputs) with an existing notebook (outputs and hidden metadata).
#pragma once

#include "formats/format_spec.h"
#include "model/notebook.h"

namespace nbw {

/// The notebook that `text_nb` describes, with the outputs, execution counts, ids, attachments and
/// filtered-out metadata of the matching cells of `nb`, and `nb`'s nbformat version. Cells and
/// sources come from `text_nb` in its order; cells of `nb` that no text cell matches are dropped.
/// `fmt` is the format of the text file (its `extension` and `format_name` count), when known;
/// otherwise the text's recorded text_representation is used. Never fails.
Notebook combine_text_with_notebook(Notebook text_nb, const Notebook& nb, const FormatSpec* fmt = nullptr);

}  // namespace nbw
