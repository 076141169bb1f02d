#include "cli/file_changes.h"

#include <algorithm>

#include "util/files.h"
#include "util/unified_diff.h"

namespace nbw {

namespace {

bool show_diffs_of_changes = false;

std::vector<std::string>& recorded() {
  static std::vector<std::string> files;
  return files;
}

void on_file_replaced(const std::string& path, std::string_view before, std::string_view after) {
  if (before == after) return;
  std::vector<std::string>& files = recorded();
  if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
  // The diff is what the user asked to see, so it is data: standard output, not the message stream.
  if (show_diffs_of_changes) (void)write_stdout(unified_diff(before, after, path, path));
}

}  // namespace

void watch_file_changes(bool show_diffs) {
  show_diffs_of_changes = show_diffs;
  set_file_replaced_hook(&on_file_replaced);
}

const std::vector<std::string>& changed_files() { return recorded(); }

}  // namespace nbw
