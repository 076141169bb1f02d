#include "text/cell_options_json.h"

#include <gtest/gtest.h>

#include <string>

#include "model/json_io.h"

namespace nbw {
namespace {

// The option reader is a fast path: on every text it must agree with the model's JSON reader,
// both on whether the text is JSON and on the value (including integer versus float).
TEST(OptionJson, AgreesWithTheModelReader) {
  const std::string texts[] = {
      "0",
      "-0",
      "1",
      "-1",
      "007",
      "1.",
      ".5",
      "+1",
      "1e5",
      "1E+5",
      "1e-5",
      "-1.25e-3",
      "1e400",
      "-1e400",
      "1e-400",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "0.1",
      "2.5",
      "1.7976931348623157e308",
      "-",
      "1e",
      "01",
      "true",
      "false",
      "null",
      "tru",
      "nul",
      "True",
      "truex",
      R"("")",
      R"("a b")",
      R"("é日本")",
      R"("\"\\\/\b\f\n\r\t")",
      R"("\u00e9\u65e5")",
      R"("\ud83d\ude00")",
      R"("\ud83d")",
      R"("\ude00")",
      R"("\ud83dx")",
      R"("\u12")",
      R"("\x")",
      "\"tab\there\"",
      "\"a",
      "\"\xff\"",
      "\"\xed\xa0\x80\"",
      "[]",
      "{}",
      " [ 1 , 2 ] ",
      "[1,]",
      "[,1]",
      "[1 2]",
      R"({"a":1,"a":2})",
      R"({"a" 1})",
      R"({"a":})",
      R"({1:2})",
      R"({"a":[{"b":null}],"c":{}})",
      "[1] x",
      "",
      "   ",
      "[",
      "{",
      "\n\r\t1\t",
      std::string(1000, '[') + std::string(1000, ']'),
      std::string(1001, '[') + std::string(1001, ']'),
  };
  for (const auto& text : texts) {
    const OptionJson fast = read_option_json(text);
    const auto model = parse_json(text);
    ASSERT_EQ(fast.value.has_value(), model.ok()) << text;
    if (!model.ok()) {
      EXPECT_LE(fast.bytes_read, text.size()) << text;
      continue;
    }
    EXPECT_EQ(fast.bytes_read, text.size());
    // Compare the value and its number types through the exact writer.
    EXPECT_EQ(to_json_compact(*fast.value), to_json_compact(*model)) << text;
    EXPECT_EQ(fast.value->type(), model->type()) << text;
  }
}

TEST(OptionJson, StopsAtTheFirstError) {
  const std::string text = "[1, x" + std::string(100000, ' ') + "]";
  const OptionJson read = read_option_json(text);
  EXPECT_FALSE(read.value);
  EXPECT_EQ(read.bytes_read, 5u);
}

}  // namespace
}  // namespace nbw
