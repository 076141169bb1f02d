// FormatSpec, the format table, and parsing and printing of format strings such as "py:percent".
#pragma once

#include <map>
#include <string>

#include "model/json.h"

namespace nbw {

/// The long form of a format specification: option name -> JSON value, keys in byte order.
using FormatSpec = std::map<std::string, Json, std::less<>>;

}  // namespace nbw
