// The files a run replaced: shown as unified diffs (--show-changes) and listed for --pre-commit-mode.
#pragma once

#include <string>
#include <vector>

namespace nbw {

/// From now on, every file the run writes whose content changes is recorded, and its unified diff
/// is printed on standard output when `show_diffs`. Call once, before the first write.
void watch_file_changes(bool show_diffs);

/// The files whose content a write changed since `watch_file_changes`, in the order written, each once.
const std::vector<std::string>& changed_files();

}  // namespace nbw
