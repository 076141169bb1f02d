// Lists written as one text with commas between the items ("a,b,c").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nbw {

/// The items of `text` between its commas, as written (no trimming; "a,,b" has an empty middle
/// item); an empty text is an empty list.
std::vector<std::string> split_comma_list(std::string_view text);

}  // namespace nbw
