// What reading and writing text notebooks share.
#include "convert/text_core.h"

#include <array>

#include "model/tool_metadata.h"

namespace nbw {

void fill_options_from_metadata(FormatSpec& spec, const Json& metadata, const FormatSpec* defaults) {
  static constexpr std::array<std::string_view, 13> kInherited = {
      "comment_magics",
      "hide_notebook_metadata",
      "root_level_metadata_as_raw_cell",
      "split_at_heading",
      "rst2md",
      "cell_metadata_json",
      "use_runtools",
      "doxygen_equation_markers",
      "notebook_metadata_filter",
      "root_level_metadata_filter",
      "cell_metadata_filter",
      "cell_markers",
      "custom_cell_magics",
  };
  if (const Json* own = tool_metadata(metadata)) {
    for (std::string_view key : kInherited) {
      if (spec.contains(key)) continue;
      auto value = own->find(key);
      if (value != own->end()) spec.emplace(std::string(key), *value);
    }
  }
  if (!defaults) return;
  for (const auto& [key, value] : *defaults) spec.emplace(key, value);
}

}  // namespace nbw
