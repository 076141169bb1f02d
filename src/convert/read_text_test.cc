// Reading text notebooks: format resolution, refusals, header and options, the reading loop, and
// the notebook-wide clean-up.
#include "convert/read_text.h"

#include <gtest/gtest.h>

#include "convert/write_text.h"

namespace nbw {
namespace {

// Fails the running test without stopping it: on an error it prints the message and hands back an
// empty Notebook, so callers that index into `cells` assert the size first. It goes through the
// string overload without a warnings vector, so warnings are dropped.
Notebook read_ok(std::string_view text, std::string_view format) {
  Result<Notebook, NotebookError> nb = read_notebook_text(text, format);
  EXPECT_TRUE(nb.ok()) << format << ": " << (nb.ok() ? "" : nb.error().display());
  return nb.ok() ? std::move(nb).value() : Notebook{};
}

// On failure the empty string returned makes the caller's comparison with the expected text fail
// as well, next to the error printed here.
std::string write_ok(const Notebook& nb, std::string_view format) {
  Result<std::string, NotebookError> text = write_notebook_text(nb, format);
  EXPECT_TRUE(text.ok()) << format << ": " << (text.ok() ? "" : text.error().display());
  return text.ok() ? std::move(text).value() : std::string();
}

// The format is named, so the fallback for empty texts without a format name is not what is
// exercised here. The version is the 4.5 that every notebook read from text gets.
TEST(ReadText, EmptyScriptHasNoCells) {
  Notebook nb = read_ok("", "py:percent");
  EXPECT_TRUE(nb.cells.empty());
  EXPECT_EQ(nb.nbformat, 4u);
  EXPECT_EQ(nb.nbformat_minor, 5u);
}

TEST(ReadText, WindowsLineEndsReadLikeLineFeeds) {
  // The two blank lines between the assignments lie inside one code cell, so a stray carriage
  // return would show in its source, while the metadata comparison covers what is recorded about
  // the layout around cells.
  std::string unix_text = "# %% [markdown]\n# Title\n\n# %%\nx = 1\n\n\ny = 2\n";
  std::string windows_text = "# %% [markdown]\r\n# Title\r\n\r\n# %%\r\nx = 1\r\n\r\n\r\ny = 2\r\n";
  Notebook a = read_ok(unix_text, "py:percent");
  Notebook b = read_ok(windows_text, "py:percent");
  ASSERT_EQ(a.cells.size(), b.cells.size());
  for (size_t i = 0; i < a.cells.size(); ++i) {
    EXPECT_EQ(a.cells[i].source, b.cells[i].source);
    EXPECT_EQ(a.cells[i].metadata, b.cells[i].metadata);
  }
}

// These formats are known, so the lookup of their table row succeeds and the refusal comes at the
// start of reading the cells. That is why the kind is Other, not Format.
TEST(ReadText, FormatsNeedingAnExternalConverterAreRefused) {
  struct Case {
    std::string format, message;
  } cases[] = {
      {"md:myst", "The MyST format requires an external converter"},
      {"md:pandoc", "The 'pandoc' format requires an external converter not yet implemented"},
      {"qmd", "The 'quarto' format requires an external converter not yet implemented"},
      {"py:marimo", "The 'marimo' format requires an external converter not yet implemented"},
  };
  for (const Case& c : cases) {
    Result<Notebook, NotebookError> nb = read_notebook_text("x\n", c.format);
    ASSERT_FALSE(nb.ok()) << c.format;
    EXPECT_EQ(nb.error().kind, NotebookError::Kind::Other) << c.format;
    EXPECT_TRUE(nb.error().display().starts_with(c.message)) << nb.error().display();
    Result<std::string, NotebookError> text = write_notebook_text(Notebook{}, c.format);
    ASSERT_FALSE(text.ok()) << c.format;
    // Reading and writing must refuse in the same words, whichever direction the user tries first.
    EXPECT_EQ(text.error().display(), nb.error().display());
  }
}

// Parsing the string, checking the options and looking up the table row all wrap their error as
// the Format kind, so this holds whichever of them rejects the name.
TEST(ReadText, BadFormatStringsAreFormatErrors) {
  Result<Notebook, NotebookError> nb = read_notebook_text("x", "py:nonsense");
  ASSERT_FALSE(nb.ok());
  EXPECT_EQ(nb.error().kind, NotebookError::Kind::Format);
}

TEST(ReadText, RecordsTheFormatItReadIn) {
  Notebook nb = read_ok("# %%\nx = 1\n", "py:percent");
  // The whole object is compared, so an additional key in the record would fail too.
  EXPECT_EQ(nb.metadata["nbweaver"]["text_representation"], (Json{{"extension", ".py"}, {"format_name", "percent"}}));
}

// What reading records beyond the header: only what a text written back would not show. A
// header stands for itself, so reading adds no format to it, nor a main language that writing
// finds by itself; a text without a header records both (nothing of them is written back).
TEST(ReadText, RecordsNothingTheHeaderWouldShow) {
  struct Case {
    const char* name;
    const char* text;
    const char* format;
    Json nbweaver;  // the nbweaver metadata read; null: none
  };
  // The language that writing finds is python in Markdown when the metadata names none. Python
  // fences therefore leave no main_language, while R fences keep theirs because "R" differs from
  // "python". The R script gets its language from the extension, so nothing is kept, and the
  // emptied section goes too. A text_representation already in the header is completed in place:
  // format_version stays, extension and format_name are added.
  const std::vector<Case> cases = {
      {"header with a kernel", "---\njupyter:\n  kernelspec:\n    language: python\n    name: p\n---\n\nText\n", "md",
       nullptr},
      {"header without a kernel language, script", "# ---\n# jupyter:\n#   tocdepth: 2\n# ---\n\n# %%\nx <- 1\n",
       "R:percent", nullptr},
      {"header without a kernel language, python fences", "---\njupyter:\n  tocdepth: 2\n---\n\n```python\nx\n```\n",
       "md", nullptr},
      {"header without a kernel language, R fences",
       "---\njupyter:\n  tocdepth: 2\n---\n\n```R\nx\n```\n",
       "md",
       {{"main_language", "R"}}},
      {"header recording a format",
       "---\njupyter:\n  nbweaver:\n    text_representation:\n      format_version: '1.3'\n---\n",
       "md",
       {{"text_representation", {{"extension", ".md"}, {"format_name", "markdown"}, {"format_version", "1.3"}}}}},
      {"no header",
       "```R\nx\n```\n",
       "md",
       {{"cell_metadata_filter", "-all"},
        {"main_language", "R"},
        {"notebook_metadata_filter", "-all"},
        {"text_representation", {{"extension", ".md"}, {"format_name", "markdown"}}}}},
  };
  for (const Case& c : cases) {
    Notebook nb = read_ok(c.text, c.format);
    // Looked up with find so that a missing section stays missing; it then counts as null, which
    // is what nullptr in the table stands for.
    auto own = nb.metadata.find("nbweaver");
    EXPECT_EQ(own == nb.metadata.end() ? Json() : *own, c.nbweaver) << c.name;
  }
}

// A bare "py" carries no format name and the text has no header, so the name must come from
// guessing on the `# %%` markers.
TEST(ReadText, GuessesTheFormatWhenNoneIsGiven) {
  Notebook nb = read_ok("# %%\nx = 1\n\n# %%\ny = 2\n", "py");
  EXPECT_EQ(nb.metadata["nbweaver"]["text_representation"]["format_name"], "percent");
  ASSERT_EQ(nb.cells.size(), 2u);
  EXPECT_EQ(nb.cells[1].source, "y = 2");
}

TEST(ReadText, TheFormatRecordedInTheFileWins) {
  std::string text =
      "# ---\n# jupyter:\n#   nbweaver:\n#     text_representation:\n#       extension: .py\n"
      "#       format_name: percent\n# ---\n\n# %%\nx = 1\n\n# %%\ny = 2\n";
  // The header's percent replaces the requested light before the table row is chosen, so it
  // decides both how cells are split and which name is recorded.
  Notebook nb = read_ok(text, "py:light");
  ASSERT_EQ(nb.cells.size(), 2u);
  EXPECT_EQ(nb.cells[0].source, "x = 1");
  EXPECT_EQ(nb.metadata["nbweaver"]["text_representation"]["format_name"], "percent");
}

// The header's options must be merged into the specification before the cell reader's options are
// built from it; otherwise comment_magics would not reach the reader and the line could lose its
// comment sign.
TEST(ReadText, OptionsComeFromTheNotebookMetadataToo) {
  std::string text = "# ---\n# jupyter:\n#   nbweaver:\n#     comment_magics: false\n# ---\n\n# %%\n# %time x\n";
  Notebook nb = read_ok(text, "py:percent");
  ASSERT_EQ(nb.cells.size(), 1u);
  EXPECT_EQ(nb.cells[0].source, "# %time x");
}

TEST(ReadText, IpynbWithAnOldVersionWarns) {
  std::string v3 = R"({"nbformat": 3, "nbformat_minor": 0, "metadata": {}, "cells": []})";
  std::vector<std::string> warnings;
  Result<Notebook, NotebookError> nb = read_notebook_text(v3, "ipynb", &warnings);
  ASSERT_TRUE(nb.ok());
  // The notebook keeps the version it was stored with; only the warning tells the caller.
  EXPECT_EQ(nb->nbformat, 3u);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"Warning: Notebooks in nbformat version 3.0 may not be fully supported."}));
}

TEST(ReadText, HeaderlessTextsSeedFiltersWithoutLayoutKeys) {
  // Two blank lines before the second marker are recorded as lines_to_next_cell = 2. The first
  // cell thus carries two keys, but only tags enters the filter, which gives "tags,-all".
  Notebook nb = read_ok("# %% tags=[\"a\"]\nx = 1\n\n\n# %%\ny = 2\n", "py:percent");
  ASSERT_EQ(nb.cells.size(), 2u);
  EXPECT_EQ(nb.cells[0].metadata["lines_to_next_cell"], 2);
  EXPECT_EQ(nb.metadata["nbweaver"]["notebook_metadata_filter"], "-all");
  EXPECT_EQ(nb.metadata["nbweaver"]["cell_metadata_filter"], "tags,-all");

  // The end text of a light cell is the cell's own metadata, listed like any other key.
  Notebook light = read_ok("# + endofcell=\"--\"\nx = 1\n# -\n\ny = 2\n# --\n", "py:light");
  // With "--" as the end text, neither the `# -` line nor the blank line closes the cell; only `#
  // --` does.
  ASSERT_EQ(light.cells.size(), 1u);
  EXPECT_EQ(light.cells[0].metadata, (Json{{"endofcell", "--"}}));
  EXPECT_EQ(light.metadata["nbweaver"]["cell_metadata_filter"], "endofcell,-all");
  EXPECT_EQ(write_ok(light, "py:light"), "# + endofcell=\"--\"\nx = 1\n# -\n\ny = 2\n# --\n");
}

// A headerless script goes to ipynb and back to the very same text: the layout keys the reader
// records never come back as cell options.
TEST(ReadText, HeaderlessScriptSurvivesIpynb) {
  // The gaps before a marker are three, two and zero blank lines, so the layout has to survive the
  // JSON for the texts to match. An added header would break the match as well.
  for (const std::string text : {"# %%\nx = 1\n\n\n\n# %%\ny = 2\n", "# %%\nx = 1\n\n\n# %%\ny = 2\n",
                                 "# %% [markdown]\n# a\n\n\n# %%\ndef f():\n    pass\n# %%\nf()\n"}) {
    Notebook nb = read_ok(text, "py:percent");
    Result<Notebook, NotebookError> via_ipynb = read_ipynb(write_ipynb(nb));
    ASSERT_TRUE(via_ipynb.ok());
    EXPECT_EQ(write_ok(*via_ipynb, "py:percent"), text);
  }
}

TEST(ReadText, RootLevelHeaderKeysBecomeARawCell) {
  std::string text =
      "# ---\n# title: A title\n# jupyter:\n#   kernelspec:\n#     name: python3\n# ---\n\n# %%\nx = 1\n";
  Notebook nb = read_ok(text, "py:percent");
  // The title stands outside the jupyter section, so it becomes a raw cell placed ahead of the
  // cells read from the body. The kernelspec still goes to the notebook metadata.
  ASSERT_EQ(nb.cells.size(), 2u);
  EXPECT_EQ(nb.cells[0].cell_type, CellType::Raw);
  EXPECT_EQ(nb.cells[0].source, "---\ntitle: A title\n---");
  EXPECT_EQ(nb.metadata["kernelspec"]["name"], "python3");
}

TEST(ReadText, SecondLanguagesBecomeCellMagics) {
  Notebook nb = read_ok("# %% language=\"bash\" magic_args=\"-e\"\n# ls\n", "py:percent");
  ASSERT_EQ(nb.cells.size(), 1u);
  // The magic line is built from both options, which then leave the metadata, and the body loses
  // its comment prefix: `# ls` becomes `ls`.
  EXPECT_EQ(nb.cells[0].source, "%%bash -e\nls");
  EXPECT_EQ(nb.cells[0].metadata, Json::object());
}

// A paired-formats list parsed while writing serves reading the written text back, and only a text
// whose header holds that list for the same language: an "auto" list made for Python must not
// steer an R text.
TEST(ReadText, AFormatsListParsedOnWritingServesOnlyTheTextThatHoldsIt) {
  // Both notebooks hold the same formats string and differ only in language, so a cache matched on
  // the string alone would be wrongly reused.
  auto notebook_in = [](const char* language, const char* extension) {
    Notebook nb;
    nb.metadata = Json::parse(std::string(R"({"nbweaver": {"formats": "ipynb,auto:percent"},
        "kernelspec": {"name": "k", "display_name": "k", "language": ")") +
                              language + R"("}, "language_info": {"name": ")" + language + R"(", "file_extension": ")" +
                              extension + R"("}})");
    nb.cells = {new_cell(CellType::Code, "x = 1")};
    return nb;
  };
  const Notebook python = notebook_in("python", ".py");
  const Notebook r = notebook_in("R", ".R");
  FormatSpec py_percent = *parse_format("py:percent");
  FormatSpec r_percent = *parse_format("R:percent");

  ParsedFormats parsed;
  Result<std::string, NotebookError> py_text = write_notebook_text(python, py_percent, nullptr, nullptr, &parsed);
  ASSERT_TRUE(py_text.ok());
  ASSERT_TRUE(parsed.filled);
  // Copied before the next read, because reading may refill the object it is given.
  ParsedFormats from_python = parsed;
  Result<Notebook, NotebookError> shared = read_notebook_text(*py_text, py_percent, nullptr, nullptr, "t", &parsed);
  ASSERT_TRUE(shared.ok());
  EXPECT_EQ(shared->metadata, read_ok(*py_text, "py:percent").metadata);

  const std::string r_text = write_ok(r, "R:percent");
  // The list handed over was resolved for Python; the result must equal a read without any list.
  Result<Notebook, NotebookError> stale = read_notebook_text(r_text, r_percent, nullptr, nullptr, "t", &from_python);
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(stale->metadata, read_ok(r_text, "R:percent").metadata);
  EXPECT_EQ(stale->cells.size(), 1u);
}

// Only finishing without an error is checked, not the cells. Each cell reader is given all the
// remaining lines, so work proportional to that remainder would grow quadratically over the 20000
// markers, whose options never close their brackets and whose triple quotes open and close across
// cells.
TEST(ReadText, HostileTextsFinish) {
  std::string one_line(5 << 20, 'x');
  std::string blank_lines(100000, '\n');
  std::string markers;
  for (int i = 0; i < 20000; ++i) markers += "# %% [markdown] {\"a\":[[[[\n\"\"\"\n";
  for (const std::string* text : {&one_line, &blank_lines, &markers}) {
    Result<Notebook, NotebookError> nb = read_notebook_text(*text, "py:percent");
    EXPECT_TRUE(nb.ok());
  }
}

}  // namespace
}  // namespace nbw
