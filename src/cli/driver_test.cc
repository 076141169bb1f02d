#include "cli/driver.h"

#include <gtest/gtest.h>

namespace nbw {
namespace {

TEST(FormatOptions, ValuesBecomeBooleansIntegersOrText) {
  struct Case {
    std::string entry;
    Json expected;
  };
  const Case cases[] = {
      {"k=true", true},
      {"k=True", true},
      {"k=false", false},
      {"k=False", false},
      {"k=TRUE", "TRUE"},
      {"k=42", 42},
      {"k=+7", 7},
      {"k=-12", -12},
      {"k=9223372036854775807", INT64_MAX},
      {"k=-9223372036854775808", INT64_MIN},
      {"k=9223372036854775808", "9223372036854775808"},  // does not fit: stays text
      {"k=+", "+"},
      {"k=-", "-"},
      {"k=1.5", "1.5"},
      {"k=0x10", "0x10"},
      {"k=", ""},
      {"k=a=b", "a=b"},  // only the first "=" splits
      {"k=.nb", ".nb"},
      {" k \t= \u00a0 x y \u3000", "x y"},  // Unicode white space trimmed on both sides
  };
  for (const Case& c : cases) {
    FormatOptions options = parse_format_options({c.entry});
    ASSERT_EQ(options.size(), 1u) << c.entry;
    EXPECT_EQ(options.begin()->first, "k") << c.entry;
    EXPECT_EQ(options.begin()->second, c.expected) << c.entry;
    EXPECT_EQ(options.begin()->second.type(), c.expected.type()) << c.entry;
  }
}

TEST(FormatOptions, LaterKeysReplaceEarlierOnesAndEntriesWithoutEqualsAreIgnored) {
  FormatOptions options = parse_format_options({"b=1", "noequals", "a=x", "b=two", ""});
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options.at("a"), "x");
  EXPECT_EQ(options.at("b"), "two");
  EXPECT_EQ(options.begin()->first, "a");  // sorted by key
}

TEST(DefaultOutputPath, NamedFromStemSuffixAndDestinationExtension) {
  struct Case {
    std::string input;
    TextFormatSpec destination;
    std::string expected;
  };
  const Case cases[] = {
      {"a.ipynb", {{"extension", ".py"}, {"format_name", "percent"}}, "a.py"},  // no "./" in front
      {"dir/a.ipynb", {{"extension", ".py"}}, "dir/a.py"},
      {"./a.ipynb", {{"extension", ".md"}}, "./a.md"},
      {"/a.ipynb", {{"extension", ".md"}}, "/a.md"},
      {"x/y/a.b.ipynb", {{"extension", ".py"}}, "x/y/a.b.py"},
      {"a.ipynb", {{"extension", ".py"}, {"suffix", ".nb"}}, "a.nb.py"},
      {"a.py", {}, "a.ipynb"},  // no extension in the destination: ipynb
      {"dir/a", {{"extension", ".py"}}, "dir/a.py"},
      {"dir/.hidden", {{"extension", ".py"}}, "dir/.hidden.py"},
      {"dir/..", {{"extension", ".py"}}, "dir/notebook.py"},
      {"dir/\xff\xfe.ipynb", {{"extension", ".py"}}, "dir/notebook.py"},  // stem is not text
  };
  for (const Case& c : cases) EXPECT_EQ(default_output_path(c.input, c.destination), c.expected) << c.input;
}

}  // namespace
}  // namespace nbw
