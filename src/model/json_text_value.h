// A JSON value kept as its text: large metadata values are far smaller as text than as a tree of
// small maps, and converting a notebook to text only lays them out again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/json.h"

namespace nbw {

/// The binary subtype that marks a value kept as its JSON text (JSON text never yields binary
/// values otherwise). The text is validated, holds no white space between tokens and is shorter
/// than `kMaxKeptJsonText`.
inline constexpr std::uint64_t kJsonTextSubtype = 0x74;

/// The longest text a value may be kept as: its offsets fit 32 bits.
inline constexpr size_t kMaxKeptJsonText = 0xFFFFFFFFu;

/// True when `v` is a value kept as its text by `json_kept_as_text`.
inline bool is_json_kept_as_text(const Json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kJsonTextSubtype;
}

/// The JSON text of a value made by `json_kept_as_text`; empty for any other value.
inline std::string_view json_kept_text(const Json& v) {
  if (!is_json_kept_as_text(v)) return {};
  const auto& bytes = v.get_binary();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

/// The value that `text` (one JSON value validated by `skip_json_value`, shorter than
/// `kMaxKeptJsonText`) stands for, kept as that text with the white space between its tokens left out.
Json json_kept_as_text(std::string_view text);

/// The value a kept text stands for, built as `parse_json` builds it; any other value as it is.
Json json_built(const Json& v);

/// Builds, in place, every value kept as text among the members of the object `object` (nothing
/// for any other value), so that code reading the members sees ordinary values.
void build_kept_members(Json& object);

}  // namespace nbw
