// R chunk options: the header of an R Markdown code chunk ("r setup, echo=FALSE") and cell metadata.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/json.h"

namespace nbw {

/// The two halves of an R chunk header: the chunk language and the metadata map.
struct ChunkOptions {
  std::string language;
  Json metadata = Json::object();
};

/// Reads an R chunk header without its braces ("r setup, echo=FALSE") into language and metadata.
/// Never fails; R code values are kept verbatim behind the "#R_CODE#" marker.
ChunkOptions parse_chunk_options(std::string_view text);

/// Writes an R chunk header without its braces; `language` absent means R with the "r " dropped.
std::string format_chunk_options(std::optional<std::string_view> language, const Json& metadata);

}  // namespace nbw
