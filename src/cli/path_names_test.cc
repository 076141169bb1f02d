/*
 * Checks the path helpers against a table of paths, each run through all four splitting functions,
 * and then checks joining on its own. The table concentrates on edge cases such as trailing
 * slashes, leading or final dots and paths without a file name.
 */
#include "cli/path_names.h"

#include <gtest/gtest.h>

namespace nbw {
namespace {

TEST(PathNames, SplitsFileNames) {
  struct Case {
    std::string path;
    // A missing part is nullopt, which differs from an empty string.
    std::optional<std::string> name, extension, stem;
    std::string directory;
  };
  const Case cases[] = {
      {"a.ipynb", "a.ipynb", "ipynb", "a", ""},
      {"dir/a.nb.py", "a.nb.py", "py", "a.nb", "dir"},
      {"/a.md", "a.md", "md", "a", "/"},
      {"x/y/", "y", std::nullopt, "y", "x"},
      {"a", "a", std::nullopt, "a", ""},
      {".bashrc", ".bashrc", std::nullopt, ".bashrc", ""},
      {"a.", "a.", std::nullopt, "a", ""},
      {"d.x/a", "a", std::nullopt, "a", "d.x"},
      {"..", std::nullopt, std::nullopt, std::nullopt, ""},
      {"", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // Copies the view into an owned string, the type of the expected columns, and keeps none as
    // none.
    auto opt = [](std::optional<std::string_view> v) {
      return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    EXPECT_EQ(opt(path_file_name(c.path)), c.name) << c.path;
    EXPECT_EQ(opt(path_extension(c.path)), c.extension) << c.path;
    EXPECT_EQ(opt(path_stem(c.path)), c.stem) << c.path;
    EXPECT_EQ(path_directory(c.path), c.directory) << c.path;
  }
}

TEST(PathNames, JoinNeverAddsDotSlash) {
  EXPECT_EQ(join_path("", "a.py"), "a.py");
  EXPECT_EQ(join_path("dir", "a.py"), "dir/a.py");
  EXPECT_EQ(join_path("/", "a.py"), "/a.py");
}

}  // namespace
}  // namespace nbw
