#include "model/json_text_value.h"

#include <new>

#include "model/json_io.h"

namespace nbw {

namespace {

// Calls `keep` with every byte of the validated JSON `text` but the white space between tokens.
template <class Keep>
void for_each_token_byte(std::string_view text, Keep&& keep) {
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      keep(c);
      if (c == '\\') {
        keep(text[++i]);  // validated: an escape has its next byte
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      in_string = c == '"';
      keep(c);
    }
  }
}

}  // namespace

Json json_kept_as_text(std::string_view text) {
  // Counted first, so that the kept text is allocated once at its size (it can be most of a file).
  size_t size = 0;
  for_each_token_byte(text, [&](char) { ++size; });
  Json::binary_t::container_type bytes(size);
  uint8_t* out = bytes.data();
  for_each_token_byte(text, [&](char c) { *out++ = static_cast<uint8_t>(c); });
  return Json::binary(std::move(bytes), kJsonTextSubtype);
}

Json json_built(const Json& v) {
  if (!is_json_kept_as_text(v)) return v;
  Result<Json, std::string> parsed = parse_json(json_kept_text(v));
  // The text was validated when it was kept, so building it can only fail for want of memory.
  if (!parsed) throw std::bad_alloc();
  return std::move(parsed).value();
}

void build_kept_members(Json& object) {
  if (!object.is_object()) return;
  for (auto& [key, value] : object.get_ref<Json::object_t&>()) {
    if (is_json_kept_as_text(value)) value = json_built(value);
  }
}

}  // namespace nbw
