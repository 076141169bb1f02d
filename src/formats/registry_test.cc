// The format registry: every row leads to one family that both reads and writes it.
#include "formats/registry.h"

#include <gtest/gtest.h>

#include <set>

#include "text/languages.h"

namespace nbw {
namespace {

TEST(Registry, EveryRowIsReadAndWrittenByTheFamilyItNames) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const TextFormat& row : text_formats()) {
    EXPECT_TRUE(seen.insert({row.extension, row.format_name}).second)
        << "twice: " << row.extension << ":" << row.format_name;
    EXPECT_TRUE(row.extension.size() > 1 && row.extension.starts_with('.')) << row.extension;
    ASSERT_NE(row.family, nullptr) << row.extension << ":" << row.format_name;
    EXPECT_EQ(row.family->name, row.format_name) << row.extension;
    EXPECT_EQ(find_family(row.format_name), row.family) << row.format_name;
    if (refusal(row)) continue;  // recognised only to be refused

    ReaderOptions options;
    options.extension = std::string(row.extension);
    options.format_name = std::string(row.format_name);
    auto reader = create_cell_reader(row, options, std::nullopt);
    ASSERT_TRUE(reader.ok()) << row.extension << ":" << row.format_name;
    const std::string_view lines[] = {"x = 1"};
    EXPECT_GE((*reader)->read(lines).consumed, 1u) << row.extension << ":" << row.format_name;

    const FormatSpec fmt = {{"extension", std::string(row.extension)}, {"format_name", std::string(row.format_name)}};
    const Cell cell = new_cell(CellType::Code, "x = 1");
    auto exporter = create_cell_exporter(row, cell, "python", fmt);
    ASSERT_TRUE(exporter.ok()) << row.extension << ":" << row.format_name;
    EXPECT_FALSE((*exporter)->cell_to_text().empty()) << row.extension << ":" << row.format_name;
  }
}

TEST(Registry, ScriptRowsCommentTheirHeaderWithTheLanguageComment) {
  for (const TextFormat& row : text_formats()) {
    if (refusal(row) || !find_script_language(row.extension)) continue;
    EXPECT_FALSE(row.header_prefix.empty()) << row.extension << ":" << row.format_name;
  }
}

TEST(Registry, RefusedFormatsGiveAnErrorInsteadOfAReaderOrAnExporter) {
  std::set<std::string_view> refused;
  for (const TextFormat& row : text_formats()) {
    std::optional<NotebookError> why = refusal(row);
    if (!why) continue;
    refused.insert(row.format_name);
    EXPECT_NE(why->display().find("external converter"), std::string::npos) << why->display();
    const FormatSpec fmt = {{"extension", std::string(row.extension)}, {"format_name", std::string(row.format_name)}};
    EXPECT_FALSE(create_cell_reader(row, ReaderOptions{}, std::nullopt).ok()) << row.format_name;
    EXPECT_FALSE(create_cell_exporter(row, new_cell(CellType::Code, "x"), "python", fmt).ok()) << row.format_name;
    EXPECT_EQ(create_text_read_rules(row), nullptr) << row.format_name;
    EXPECT_EQ(create_text_write_rules(row, fmt), nullptr) << row.format_name;
  }
  EXPECT_EQ(refused, (std::set<std::string_view>{"pandoc", "quarto", "marimo", "myst"}));
  EXPECT_EQ(find_family("unknown"), nullptr);
  EXPECT_EQ(find_family("Percent"), nullptr);  // names are exact
}

// The family that reads a text in a format: the row of its extension and name, whatever the
// extension alone would suggest.
TEST(Registry, RowsLeadToTheFamilyOfTheirName) {
  struct Case {
    std::string_view ext;
    std::optional<std::string_view> name;
    std::string_view family;
  } cases[] = {
      {".R", "percent", "percent"},
      {".py", "hydrogen", "hydrogen"},
      {".R", "spin", "spin"},
      {".r", "spin", "spin"},
      {".py", "sphinx", "sphinx"},
      {".py", "nomarker", "nomarker"},
      {".R", "nomarker", "nomarker"},
      {".markdown", std::nullopt, "markdown"},
      {".Rmd", std::nullopt, "rmarkdown"},
      {".R", std::nullopt, "light"},
      {".qmd", std::nullopt, "quarto"},
  };
  for (const Case& c : cases) {
    auto row = find_text_format(c.ext, c.name);
    ASSERT_TRUE(row.ok()) << c.ext << ":" << c.name.value_or("-");
    EXPECT_EQ((*row)->family->name, c.family) << c.ext << ":" << c.name.value_or("-");
  }
}

// The rules a combined text brings into its notebook come with the family of the file's
// extension, exact as written: a Markdown file drops its own format record and, at format version
// 1.0, every cell's metadata; no script family does either.
TEST(Registry, ExtensionsLeadToTheCombiningRulesOfTheirFamily) {
  struct Case {
    std::string_view ext;
    std::string_view family;  // empty: no row has the extension
    std::string_view version_without_cell_metadata;
    bool drops_text_representation;
  } cases[] = {
      {".md", "markdown", "1.0", true},
      {".markdown", "markdown", "1.0", true},
      {".Rmd", "rmarkdown", "1.0", true},
      {".py", "light", "", false},
      {".R", "light", "", false},
      {".qmd", "quarto", "", false},
      {"md", "", "", false},
      {".MD", "", "", false},
      {"", "", "", false},
  };
  for (const Case& c : cases) {
    const FormatFamily* family = find_family_of_extension(c.ext);
    if (c.family.empty()) {
      EXPECT_EQ(family, nullptr) << c.ext;
      continue;
    }
    ASSERT_NE(family, nullptr) << c.ext;
    EXPECT_EQ(family->name, c.family) << c.ext;
    EXPECT_EQ(family->losses.no_cell_metadata_in_version, c.version_without_cell_metadata) << c.ext;
    EXPECT_EQ(family->losses.no_text_representation_in_notebook, c.drops_text_representation) << c.ext;
  }
}

// The bare format writes what the light reader reads, in every language: an R text without
// markers must not be read by the spin rules, which would take its commented lines for text.
TEST(Registry, NomarkerTextsReadLikeLightOnes) {
  const std::string_view lines[] = {"#' A comment", "x <- 1"};
  auto read = [&](std::string_view ext, std::string_view name) {
    ReaderOptions options;
    options.extension = std::string(ext);
    options.format_name = std::string(name);
    auto reader = create_cell_reader(**find_text_format(ext, name), options, std::nullopt);
    EXPECT_TRUE(reader.ok()) << ext << ":" << name;
    return reader.ok() ? (*reader)->read(lines) : CellRead{};
  };
  for (std::string_view ext : {".R", ".r"}) {
    const CellRead bare = read(ext, "nomarker");
    const CellRead light = read(ext, "light");
    const CellRead spin = read(ext, "spin");
    EXPECT_EQ(bare.cell.cell_type, CellType::Code) << ext;
    EXPECT_EQ(bare.cell.source, light.cell.source) << ext;
    EXPECT_EQ(bare.consumed, light.consumed) << ext;
    EXPECT_EQ(spin.cell.cell_type, CellType::Markdown) << ext;
  }
}

}  // namespace
}  // namespace nbw
