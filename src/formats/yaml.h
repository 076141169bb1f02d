// YAML documents as JSON values: reading with libyaml's event parser under the YAML 1.2 core schema,
// and writing with our own block-style emitter whose layout is fixed byte for byte.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "model/json.h"
#include "util/result.h"

namespace nbw {

/// Why a YAML text could not be read; `message` says what and, where known, the line and column.
struct YamlError {
  std::string message;
};

/// Bounds that keep hostile documents (deep nesting, alias bombs) from exhausting time or memory.
/// Anchored nodes are kept as copies for their aliases; those copies are bounded too (100 times
/// the alias node limit, 4 times the alias byte limit).
struct YamlLimits {
  size_t max_depth = 100;              // nested mappings and sequences, aliases expanded
  size_t max_alias_nodes = 10000;      // nodes copied by all alias expansions together
  size_t max_alias_bytes = 16u << 20;  // text bytes copied by all alias expansions together
};

/// Reads one YAML document into a JSON value: plain scalars resolve to null, booleans, integers and
/// floats by the YAML 1.2 core schema, everything else is text; mapping keys become their text.
/// A repeated key keeps its last value; a float literal beyond the range of a double stays text.
/// An empty stream gives null. Never throws; exceeding a limit, an unsupported tag, a complex key,
/// an unknown alias or more than one document is an error.
Result<Json, YamlError> parse_yaml(std::string_view text, const YamlLimits& limits = {});

/// The value in our block layout: keys in map order, two-space indentation, "- " items of a list
/// under a key at that key's indentation, "{}"/"[]" for empty collections, no folding, non-ASCII
/// unescaped. Texts are plain when they read back as the same text, single-quoted when they would
/// read as another type (or are empty), literal blocks when multi-line, double-quoted otherwise.
/// Non-finite floats are written ".inf", "-.inf", ".nan". The result ends with a line feed and
/// reads back with `parse_yaml` to an equal value (when no deeper than its depth limit). The
/// value must have passed a reader's depth limit.
std::string emit_yaml(const Json& value);

/// One member of a mapping written by `emit_yaml_nested_mapping`; `value` outlives the call.
struct YamlMember {
  std::string_view key;
  const Json* value;
};

/// `emit_yaml` of the one-key mapping {`key`: the mapping of `members`} without building it:
/// `members` are written in the order given (a map's order when they come from one).
std::string emit_yaml_nested_mapping(std::string_view key, std::span<const YamlMember> members);

/// True when `text`, written as a plain YAML scalar, would read back as something other than this
/// text (null, boolean, number), or when it is empty: such texts must be quoted.
bool yaml_text_needs_quotes(std::string_view text);

}  // namespace nbw
