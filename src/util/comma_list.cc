/*
 * Splits text at every comma into owned strings, so the items outlive the input view.
 */
#include "util/comma_list.h"

namespace nbw {

std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      // Reached with start == text.size() after a trailing comma, giving "a," an empty last item.
      items.emplace_back(text.substr(start));
      return items;
    }
    items.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace nbw
