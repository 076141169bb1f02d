// A fast JSON value reader for the short values of cell options, reporting how far it read.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "model/json.h"

namespace nbw {

/// The outcome of reading one JSON document: the value, or none and the offset of the error.
struct OptionJson {
  std::optional<Json> value;
  size_t bytes_read = 0;  // the whole text on success; up to and including the offending byte otherwise
};

/// Reads `text` as one JSON document (white space around it allowed) with the values the model's
/// JSON reader would give: integers as int64 (negative) or uint64, else double; the last of
/// repeated keys wins; nesting deeper than kMaxJsonDepth, invalid UTF-8 and number overflow fail.
/// Never throws, never recurses past the depth limit; linear in the bytes read.
OptionJson read_option_json(std::string_view text);

}  // namespace nbw
