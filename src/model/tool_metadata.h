// The tool's own object in a notebook's metadata (`metadata["nbweaver"]`): the paired `formats`,
// the `text_representation` of a text file, the metadata filters and the main language.
#pragma once

#include <string>
#include <string_view>

#include "model/json.h"

namespace nbw {

/// The key of the tool's own object in a notebook's metadata.
inline constexpr std::string_view TOOL_METADATA_KEY = "nbweaver";

/// The top-level notebook metadata keys that the writing steps read or change: the tool's object,
/// the older spellings of its entries that are gathered into it, and the language keys. Every other
/// key is only ever laid out again, so it may stay as the text it was read from.
inline constexpr std::string_view kWorkingMetadataKeys[] = {
    TOOL_METADATA_KEY, "nbweaver_formats",     "nbweaver_format_version",
    "qwelt_formats",   "qwelt_format_version", "main_language",
    "encoding",        "executable",           "kernelspec",
    "language_info",
};

/// True when `key` is one of `kWorkingMetadataKeys`.
bool is_working_metadata_key(std::string_view key);

/// The tool's object in `notebook_metadata`; nullptr when absent or not an object.
const Json* tool_metadata(const Json& notebook_metadata);

/// The tool's object in `notebook_metadata`, for changing it; nullptr when absent or not an object.
Json* tool_metadata(Json& notebook_metadata);

/// The tool's object, added empty when absent; nullptr when `notebook_metadata` is not an object or
/// the key holds something other than an object (left as it is).
Json* tool_metadata_for_update(Json& notebook_metadata);

/// Removes the tool's object when it is an empty object.
void drop_empty_tool_metadata(Json& notebook_metadata);

/// The text entry `key` of the tool's object; nullptr when the object, the entry or its text is missing.
const std::string* tool_metadata_text(const Json& notebook_metadata, std::string_view key);

/// The tool's `text_representation` object (how a text file recorded its own format); nullptr when
/// absent or not an object.
const Json* text_representation(const Json& notebook_metadata);

}  // namespace nbw
