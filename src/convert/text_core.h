// What reading and writing text notebooks share: the format options a notebook's own `nbweaver`
// metadata fills in.
#pragma once

#include "formats/format_spec.h"
#include "model/json.h"

namespace nbw {

/// Copies into `spec` every format option it does not set itself that the `nbweaver` object of
/// `metadata` holds, then those that `defaults` (the configuration's options, when given) holds: the
/// format's own values win over the notebook's, which win over the configuration's.
void fill_options_from_metadata(FormatSpec& spec, const Json& metadata, const FormatSpec* defaults = nullptr);

}  // namespace nbw
