// Reading JSON text into Json values (bounded nesting, positioned errors) and writing it back exactly.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/json.h"
#include "util/result.h"

namespace nbw {

class PieceSink;

/// Deepest nesting of arrays and objects the reader accepts; real notebooks use about 20.
inline constexpr size_t kMaxJsonDepth = 1000;

/// One step of the path from the document root to a value: an object member or an array element.
struct JsonPathStep {
  bool is_index = false;
  std::string_view key;  // the member's key (object steps); valid during the callback only
  size_t index = 0;      // the element's index (array steps)
};

/// Watches the values of a document while it is read, so a caller can check them where they stand
/// and take them over without copying. Callbacks receive the path from the root to the value.
class JsonObserver {
 public:
  virtual ~JsonObserver() = default;

  /// Longest path whose values are reported to `on_value` (0: the root only).
  virtual size_t watch_depth() const = 0;

  /// True when the object at `path` must not repeat a key; a repeat is then the error
  /// "duplicate field `{}`". Other objects keep the last value of a repeated key.
  virtual bool rejects_duplicates(std::span<const JsonPathStep> path) const = 0;

  /// Called once the value at `path` (no longer than `watch_depth`) is complete. It may change the
  /// value or move it out. A returned text stops the read: it becomes the error at this position.
  virtual std::optional<std::string> on_value(std::span<const JsonPathStep> path, Json& value) = 0;

  /// True when the value at `path` (no longer than `watch_depth`) is wanted as its text only: the
  /// fast reader (`parse_json_fast`) then validates it and hands it to `on_text` without building
  /// it. `parse_json` builds every value and never asks.
  virtual bool keeps_text(std::span<const JsonPathStep>) const { return false; }

  /// Receives a value kept as text, without the white space around it. A returned text stops the read.
  virtual std::optional<std::string> on_text(std::span<const JsonPathStep>, std::string_view) {
    return std::string("unexpected value");
  }
};

/// Parses one JSON document; anything but white space after it is an error. Never throws; deeper
/// nesting than `kMaxJsonDepth` is an error. Errors read "{what} at line L, column C".
Result<Json, std::string> parse_json(std::string_view text);

/// `parse_json` with an observer that checks or takes over values as they complete.
Result<Json, std::string> parse_json(std::string_view text, JsonObserver& observer);

/// "line L, column C" for the byte `offset` of `text` (both from 1; columns count code points).
std::string describe_position(std::string_view text, size_t offset);

/// Appends `s` as a quoted JSON string: `"` and `\` escaped, \n \r \t \b \f, other characters
/// below U+0020 as lowercase \u00xx; everything else (non-ASCII, "/") unescaped.
void append_json_string(std::string& out, std::string_view s);

/// Appends `d` the way Jupyter's files spell numbers: the shortest digits that read back, fixed
/// notation for decimal exponents -4..15 ("0.0001", "1.0"), else "1e-05", "1e+16"; non-finite: null.
void append_json_double(std::string& out, double d);

/// Appends `value` in the indented layout (`unit` blanks per level), its first line at the current
/// position and nested lines indented from `indent` levels; "{}" and "[]" for empty containers.
/// Keys in byte order. Recursive: meant for values that came through the reader or are otherwise of
/// bounded depth.
void append_json_pretty(std::string& out, const Json& value, int indent = 0, int unit = 2);

/// `append_json_pretty(sink.buffer(), value, indent, unit)`, passing the gathered bytes on between
/// members and elements, so that a large value is never held laid out whole.
void append_json_pretty_pieces(PieceSink& sink, const Json& value, int indent = 0, int unit = 2);

/// A generous guess of the bytes `append_json_pretty(out, value, indent)` appends, without
/// scanning string contents; used to allocate an output buffer once.
size_t estimate_pretty_size(const Json& value, int indent = 0);

/// Appends `value` as compact JSON: no blanks at all (`{"a":[1,"x"]}`), strings and numbers as above.
void append_json_compact(std::string& out, const Json& value);

/// `value` as compact JSON text (`{"a":[1,"x"]}`, `"text"`, `1.0`).
std::string to_json_compact(const Json& value);

/// `value` in the indented layout, as one text without a final line feed.
std::string to_json_pretty(const Json& value);

}  // namespace nbw
