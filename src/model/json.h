// The JSON value type shared by every layer: objects keep keys in ascending byte order.
#pragma once

#include <nlohmann/json.hpp>

namespace nbw {

/// A JSON value; int64, uint64 and double stay apart, objects are maps sorted by key bytes.
using Json = nlohmann::json;

}  // namespace nbw
