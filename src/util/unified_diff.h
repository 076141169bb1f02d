// Line differences between two texts, printed as a unified diff.
#pragma once

#include <string>
#include <string_view>

namespace nbw {

/// The unified diff (three lines of context, "---"/"+++" headers naming `old_name` and `new_name`)
/// that turns `old_text` into `new_text`; empty when the texts are equal. A text that does not end
/// with a line feed gets the usual "\ No newline at end of file" marker. Runs in O((N+M)·D) time for
/// D differing lines.
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_name,
                         std::string_view new_name);

}  // namespace nbw
