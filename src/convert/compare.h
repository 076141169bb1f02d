// Judging whether a notebook that went through a text format still says what the original said.
#pragma once

#include <optional>
#include <string>

#include "formats/format_spec.h"
#include "model/json.h"
#include "model/notebook.h"

namespace nbw {

/// Compares `candidate` with `reference` cell by cell (types, metadata, non-blank lines, whole
/// sources), then by notebook metadata. Nothing when they agree; otherwise, with `stop_at_first`,
/// the message of the first difference, else one summary of all differences ("Cells 2,3 differ
/// (2/5) | Cell metadata 'tags' differ | Notebook metadata differ"). `fmt` (its `format_name` and
/// `extension`) and `allow_expected_differences` let through what that text format cannot keep.
std::optional<std::string> compare_notebook_pair(const Notebook& candidate, const Notebook& reference,
                                                 const FormatSpec* fmt, bool allow_expected_differences,
                                                 bool stop_at_first);

/// The notebook metadata a round trip must keep: `nb`'s metadata through its own notebook filter and
/// the default, without `kernelspec` when `drop_kernelspec`, and never with the `nbweaver` section.
Json comparable_notebook_metadata(const Notebook& nb, bool drop_kernelspec);

}  // namespace nbw
