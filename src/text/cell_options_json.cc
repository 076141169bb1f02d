/*
 * Accepts a JSON value only when nothing but white space follows it, and otherwise reports where
 * reading stopped.
 */
#include "text/cell_options_json.h"

#include <algorithm>

#include "model/json_scan.h"

namespace nbw {

OptionJson read_option_json(std::string_view text) {
  JsonPrefix read = read_json_prefix(text);
  OptionJson out;
  size_t stop = read.stop;
  if (read.value) {
    while (stop < text.size() && (text[stop] == ' ' || text[stop] == '\t' || text[stop] == '\n' || text[stop] == '\r'))
      ++stop;
    if (stop == text.size()) {
      out.value = std::move(read.value);
      out.bytes_read = text.size();
      return out;
    }
  }
  // Counts the stopping byte too: offset 4 gives 5, capped at the text's length.
  out.bytes_read = std::min(stop + 1, text.size());
  return out;
}

}  // namespace nbw
