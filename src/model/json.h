// The JSON value type shared by every layer: objects keep keys in ascending byte order.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nbw {

/// A JSON value; int64, uint64 and double stay apart, objects are maps sorted by key bytes.
using Json = nlohmann::json;

/// The binary subtype that marks an integer too large for 64 bits, held as its exact decimal text
/// (JSON text never yields binary values otherwise, and Python keeps such integers exactly).
inline constexpr std::uint64_t kJsonBigIntegerSubtype = 0x6e;

/// An integer beyond 64 bits from its decimal text (an optional "-" and digits, as read).
inline Json json_big_integer(std::string_view digits) {
  return Json::binary(Json::binary_t::container_type(digits.begin(), digits.end()), kJsonBigIntegerSubtype);
}

/// True when `v` is an integer beyond 64 bits made by `json_big_integer`.
inline bool is_json_big_integer(const Json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kJsonBigIntegerSubtype;
}

/// The decimal text of an integer made by `json_big_integer`; empty for any other value.
inline std::string_view json_big_integer_text(const Json& v) {
  if (!is_json_big_integer(v)) return {};
  const auto& bytes = v.get_binary();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace nbw
