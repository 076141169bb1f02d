/*
 * Looks up and maintains the tool's own object inside a notebook's metadata. Everything goes
 * through the entry under `TOOL_METADATA_KEY`, and a missing or wrongly typed value gives a null
 * pointer, not an error. The pointers returned lead into the caller's JSON, so they last only as
 * long as that element does.
 */
#include "model/tool_metadata.h"

namespace nbw {

bool is_working_metadata_key(std::string_view key) {
  for (std::string_view working : kWorkingMetadataKeys) {
    if (key == working) return true;
  }
  return false;
}

const Json* tool_metadata(const Json& notebook_metadata) {
  if (!notebook_metadata.is_object()) return nullptr;
  auto it = notebook_metadata.find(TOOL_METADATA_KEY);
  return it != notebook_metadata.end() && it->is_object() ? &*it : nullptr;
}

Json* tool_metadata(Json& notebook_metadata) {
  if (!notebook_metadata.is_object()) return nullptr;
  auto it = notebook_metadata.find(TOOL_METADATA_KEY);
  return it != notebook_metadata.end() && it->is_object() ? &*it : nullptr;
}

Json* tool_metadata_for_update(Json& notebook_metadata) {
  if (!notebook_metadata.is_object()) return nullptr;
  auto it = notebook_metadata.find(TOOL_METADATA_KEY);
  // Only a missing entry is created. One that exists but is not an object is left alone and gives
  // null, so callers must check the result.
  if (it == notebook_metadata.end()) return &(notebook_metadata[std::string(TOOL_METADATA_KEY)] = Json::object());
  return it->is_object() ? &*it : nullptr;
}

void drop_empty_tool_metadata(Json& notebook_metadata) {
  const Json* own = tool_metadata(notebook_metadata);
  // Removes the entry only when it is an empty object; a value of another type stays. `own`
  // dangles after the erase.
  if (own && own->empty()) notebook_metadata.erase(std::string(TOOL_METADATA_KEY));
}

const std::string* tool_metadata_text(const Json& notebook_metadata, std::string_view key) {
  const Json* own = tool_metadata(notebook_metadata);
  if (!own) return nullptr;
  auto it = own->find(key);
  return it != own->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const Json* text_representation(const Json& notebook_metadata) {
  const Json* own = tool_metadata(notebook_metadata);
  if (!own) return nullptr;
  auto it = own->find("text_representation");
  return it != own->end() && it->is_object() ? &*it : nullptr;
}

}  // namespace nbw
