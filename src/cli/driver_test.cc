/*
 * Runs default_output_path over a table of inputs and destinations, comparing exact strings.
 */
#include "cli/driver.h"

#include <gtest/gtest.h>

namespace nbw {
namespace {

TEST(DefaultOutputPath, NamedFromStemSuffixAndDestinationExtension) {
  struct Case {
    std::string input;
    FormatSpec destination;
    std::string expected;
  };
  // Only the last extension is replaced, so "a.b.ipynb" gives "a.b.py". A leading dot starts no
  // extension, so ".hidden" is a whole stem, whereas ".." has none and falls back to "notebook".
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
  // EXPECT_EQ lets later rows run after a failure, and the streamed input tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(default_output_path(c.input, c.destination), c.expected) << c.input;
}

}  // namespace
}  // namespace nbw
