/*
 * Checks the comma splitter against a table of inputs, covering empty text, empty items and kept
 * spaces.
 */
#include "util/comma_list.h"

#include <gtest/gtest.h>

namespace nbw {
namespace {

TEST(CommaList, ItemsAreKeptAsWritten) {
  using Items = std::vector<std::string>;
  const std::pair<std::string_view, Items> cases[] = {
      {"", {}}, {"a", {"a"}}, {"a,b", {"a", "b"}}, {"a,,b", {"a", "", "b"}}, {",", {"", ""}}, {" a , b", {" a ", " b"}},
  };
  // Streaming the text names the failing case.
  for (const auto& [text, items] : cases) EXPECT_EQ(split_comma_list(text), items) << text;
}

}  // namespace
}  // namespace nbw
