// What reading and writing text notebooks share.
#include "convert/text_core.h"

#include "model/tool_metadata.h"

namespace nbw {

// Keys are only added, never overwritten, so the order of the two passes decides which source
// wins.
void fill_options_from_metadata(FormatSpec& spec, const Json& metadata, const FormatSpec* defaults) {
  if (const Json* own = tool_metadata(metadata)) {
    for (std::string_view key : conversion_option_names()) {
      if (spec.contains(key)) continue;
      auto value = own->find(key);
      if (value != own->end()) spec.emplace(std::string(key), *value);
    }
  }
  if (!defaults) return;
  // Takes every key, not just the conversion options; emplace leaves one already set unchanged.
  for (const auto& [key, value] : *defaults) spec.emplace(key, value);
}

}  // namespace nbw
