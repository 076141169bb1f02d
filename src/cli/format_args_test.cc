#include "cli/format_args.h"

#include <gtest/gtest.h>

namespace nbw {
namespace {

TEST(FormatArgs, OptionTextsBecomeTextSpecs) {
  EXPECT_EQ(format_from_option("py:percent"), (TextFormatSpec{{"extension", ".py"}, {"format_name", "percent"}}));
  EXPECT_EQ(format_from_option(".nb.py"), (TextFormatSpec{{"extension", ".py"}, {"suffix", ".nb"}}));
  EXPECT_EQ(format_from_option("ipynb"), (TextFormatSpec{{"extension", ".ipynb"}}));
  // No valid format: the text stands for an extension.
  EXPECT_EQ(format_from_option("xyz"), (TextFormatSpec{{"extension", ".xyz"}}));
  EXPECT_EQ(format_from_option(".xyz"), (TextFormatSpec{{"extension", ".xyz"}}));
}

TEST(FormatArgs, JsonValuesAreHeldAsText) {
  FormatSpec spec{{"a", nullptr}, {"b", true}, {"c", false}, {"d", -3}, {"e", "text"}, {"f", Json::array({1, "x"})}};
  EXPECT_EQ(to_text_spec(spec), (TextFormatSpec{{"a", ""}, {"b", "true"}, {"c", "false"}, {"d", "-3"},
                                                 {"e", "text"}, {"f", "[1,\"x\"]"}}));
}

TEST(FormatArgs, AutoExtensionFollowsTheNotebookLanguage) {
  Json python = {{"kernelspec", {{"language", "python"}, {"name", "python3"}}}};
  Result<TextFormatSpec, CliError> resolved = format_from_option_for("auto:percent", python);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->at("extension"), ".py");
  Result<TextFormatSpec, CliError> unknown = format_from_option_for("auto", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "Format error: No language information in this notebook. Please replace 'auto' with an actual script "
            "extension.");
}

TEST(FormatArgs, ShortFormatStringKeepsOnlyExtensionAndName) {
  EXPECT_EQ(short_format_string({{"extension", ".py"}, {"format_name", "percent"}, {"suffix", ".nb"}}), "py:percent");
  EXPECT_EQ(short_format_string({{"extension", ".md"}}), "md");
  EXPECT_EQ(short_format_string({{"extension", ".md"}, {"format_name", ""}}), "md");
  EXPECT_EQ(short_format_string({}), "ipynb");
  EXPECT_EQ(short_format_string({{"extension", "."}}), "ipynb");
}

TEST(FormatArgs, PathsNameTheirFormat) {
  EXPECT_EQ(format_from_path("nb/a.md"), (TextFormatSpec{{"extension", ".md"}}));
  EXPECT_EQ(format_from_path("nb.d/a"), std::nullopt);
  EXPECT_EQ(format_from_path("a.\xff"), std::nullopt);
  EXPECT_EQ(extension_or_ipynb({}), ".ipynb");
  for (const char* path : {"a.ipynb", "a", "dir.x/a", "a.\xff"}) EXPECT_TRUE(is_ipynb_path(path)) << path;
  for (const char* path : {"a.py", "a.IPYNB", "a.md"}) EXPECT_FALSE(is_ipynb_path(path)) << path;
}

}  // namespace
}  // namespace nbw
