// Percent marker lines ("# %%", "# %% [markdown] title", "# <codecell>", "# In[3]:") and the
// family of lines that would read as one under extra comment levels.
#pragma once

#include <string_view>

namespace nbw {

/// What a line is to the percent family: a marker with option text after "%%" and a white-space
/// character, a marker with nothing after it ("%%", "<codecell>", "In[12]:"), or no marker.
enum class PercentMarkerKind { None, Start, Plain };

/// The kind of `line` for scripts whose comment is `comment`; white space is Unicode white space.
PercentMarkerKind percent_marker_kind(std::string_view line, std::string_view comment);

/// True when `line` is a marker under one or more comment levels ("# %%", "# # %%", "#  #%% x").
bool in_percent_marker_family(std::string_view line, std::string_view comment);

}  // namespace nbw
