// JSON text at memory speed: validating skips, values built without a lexer per character, and
// validated text laid out again without building it. Any fault or doubt in reading gives none, so
// callers fall back to `parse_json` for its message.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/json.h"
#include "model/json_io.h"

namespace nbw {

/// The offset just past the JSON value that starts at or after `pos` (white space skipped) when it
/// is one that `parse_json` accepts, nesting at most `max_depth` arrays and objects; none otherwise.
std::optional<size_t> skip_json_value(std::string_view text, size_t pos, size_t max_depth);

/// The characters of the JSON string whose contents (between the quotes) are `body`, which must
/// have been validated by `skip_json_value`: escapes decoded, surrogate pairs joined.
std::string decode_json_string(std::string_view body);

/// The document `parse_json(text, observer)` gives when `text` is well-formed and the observer
/// accepts it; values the observer `keeps_text` for are handed over as text instead of being built.
/// None on any fault: the observer may then hold a partial state and must not be used further.
std::optional<Json> parse_json_fast(std::string_view text, JsonObserver* observer);

/// The JSON value at the start of a text and where reading it stopped.
struct JsonPrefix {
  std::optional<Json> value;  // as `parse_json_fast` builds it; none on a fault
  size_t stop = 0;            // just past the value, or the offset of the byte that broke it
};

/// Reads the one JSON value at the start of `text` (white space before it skipped), leaving what
/// follows it unread; linear in the bytes read, never recursing past `kMaxJsonDepth`.
JsonPrefix read_json_prefix(std::string_view text);

/// Appends the JSON `text` (validated by `skip_json_value`) exactly as `append_json_pretty` lays
/// out the value it stands for, in one pass that copies strings and integers (beyond 64 bits too)
/// rather than building them; only an object with unsorted or escaped keys is built to sort it.
/// With `sink` (whose buffer `out` is), the bytes are passed on between elements wherever no
/// member before them may still have to be laid out again in another order.
void append_json_text_pretty(std::string& out, std::string_view text, int indent = 0, int unit = 2,
                             PieceSink* sink = nullptr);

}  // namespace nbw
