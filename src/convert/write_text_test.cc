// Writing text notebooks: version checks, format resolution, the header, the blank lines between
// cells, and files.
#include "convert/write_text.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "convert/read_text.h"
#include "convert/round_trip_support.h"
#include "model/json_io.h"
#include "model/json_text_value.h"
#include "util/files.h"

namespace nbw {
namespace {

// The given metadata replaces whatever new_cell put there, so a cell made without the third
// argument has an empty object, not null. The expected texts below rely on that: a cell without
// lines_to_next_cell gets the spacing the writer picks itself.
Cell cell_with(CellType type, std::string source, Json metadata = Json::object()) {
  Cell c = new_cell(type, std::move(source));
  c.metadata = std::move(metadata);
  return c;
}

// The version numbers stay at the defaults of Notebook, which VersionChecks shows to pass without
// a warning. A test that needs another version sets it on the returned notebook.
Notebook notebook_of(std::vector<Cell> cells, Json metadata = Json::object()) {
  Notebook nb;
  nb.cells = std::move(cells);
  nb.metadata = std::move(metadata);
  return nb;
}

// Writes and returns the text, recording a test failure when the write fails. A function that
// returns a string can't use ASSERT_TRUE, which returns void, so a failed write yields an empty
// string and the caller carries on. Tests that expect an error therefore call write_notebook_text
// themselves.
std::string write_ok(const Notebook& nb, std::string_view format, std::vector<std::string>* warnings = nullptr) {
  Result<std::string, NotebookError> text = write_notebook_text(nb, format, warnings);
  EXPECT_TRUE(text.ok()) << format << ": " << (text.ok() ? "" : text.error().display());
  return text.ok() ? std::move(text).value() : std::string();
}

// Walks through three outcomes: the default version is silent, 4.6 is written with a warning, and
// 3.0 is refused with an error.
TEST(WriteText, VersionChecks) {
  Notebook nb = notebook_of({cell_with(CellType::Code, "x")});
  std::vector<std::string> warnings;
  write_ok(nb, "py:percent", &warnings);
  EXPECT_TRUE(warnings.empty());

  nb.nbformat_minor = 6;
  // The vector is still empty from the first write, so the comparison with a one-element list also
  // proves that the warning is appended exactly once.
  write_ok(nb, "py:percent", &warnings);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Warning: Notebooks in nbformat version 4.6 have not been tested."}));

  // Both numbers are set because the message prints both: 3 and 0 give "3.0".
  nb.nbformat = 3;
  nb.nbformat_minor = 0;
  Result<std::string, NotebookError> text = write_notebook_text(nb, "py:percent");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().display(), "Unsupported nbformat version 3.0");
}

// An extension alone is enough: "py" and "R" both resolve to percent. The Markdown source is
// commented out line by line, the code is left as it stands, and the cell markers are the same for
// both languages.
TEST(WriteText, ScriptsWithoutAFormatNameArePercent) {
  Notebook nb = notebook_of({cell_with(CellType::Markdown, "Title"), cell_with(CellType::Code, "x = 1")});
  EXPECT_EQ(write_ok(nb, "py"), "# %% [markdown]\n# Title\n\n# %%\nx = 1\n");
  EXPECT_EQ(write_ok(nb, "R"), "# %% [markdown]\n# Title\n\n# %%\nx = 1\n");
}

TEST(WriteText, BlankLinesBetweenCells) {
  // Three gaps are under test: before the function, after it, and after f(), whose metadata asks
  // for zero lines.
  Notebook nb =
      notebook_of({cell_with(CellType::Code, "import os"), cell_with(CellType::Code, "def f():\n    return 1"),
                   cell_with(CellType::Code, "f()", {{"lines_to_next_cell", 0}}), cell_with(CellType::Code, "g()")});
  // In Python the gaps on both sides of the function are two blank lines, so "import os" is
  // followed by three line feeds. The explicit 0 after f() wins over any default, and the next
  // marker follows on the very next line.
  EXPECT_EQ(write_ok(nb, "py:percent"),
            "# %%\nimport os\n\n\n# %%\ndef f():\n    return 1\n\n\n# %%\nf()\n# %%\ng()\n");
  // PEP 8 spacing is for python only.
  EXPECT_EQ(write_ok(nb, "jl:percent"), "# %%\nimport os\n\n# %%\ndef f():\n    return 1\n\n# %%\nf()\n# %%\ng()\n");
}

// The header holds the notebook's own metadata and nothing the writer makes up; a format the
// notebook already records is renamed to the one written. Reading the text and writing it again
// gives the same bytes.
TEST(WriteText, HeaderHoldsTheNotebookMetadata) {
  const Json kernel = {{"display_name", "Python 3"}, {"language", "python"}, {"name", "python3"}};
  struct Case {
    const char* name;
    Json metadata;
    const char* format;
    const char* text;
  };
  // Each expected text is written out in full, so a change in key order, indentation or quoting
  // shows up here. In the last case only format_version is recorded: extension and format_name are
  // added beside it, and '1.3' is quoted because bare 1.3 would be a number in YAML.
  const std::vector<Case> cases = {
      {"kernelspec only, script",
       {{"kernelspec", kernel}},
       "py:percent",
       "# ---\n# jupyter:\n#   kernelspec:\n#     display_name: Python 3\n#     language: python\n"
       "#     name: python3\n# ---\n\n# %%\nx = 1\n"},
      {"kernelspec only, Markdown",
       {{"kernelspec", kernel}},
       "md",
       "---\njupyter:\n  kernelspec:\n    display_name: Python 3\n    language: python\n    name: python3\n"
       "---\n\n```python\nx = 1\n```\n"},
      {"no kernel language: no main language either",
       {{"language_info", {{"name", "R"}}}, {"tocdepth", 2}},
       "R:percent",
       "# ---\n# jupyter:\n#   language_info:\n#     name: R\n#   tocdepth: 2\n# ---\n\n# %%\nx = 1\n"},
      {"a recorded format names the format written",
       {{"nbweaver", {{"text_representation", {{"extension", ".py"}, {"format_name", "light"}}}}}},
       "py:percent",
       "# ---\n# jupyter:\n#   nbweaver:\n#     text_representation:\n#       extension: .py\n"
       "#       format_name: percent\n# ---\n\n# %%\nx = 1\n"},
      {"a recorded format keeps its other entries",
       {{"nbweaver", {{"text_representation", {{"format_version", "1.3"}}}}}},
       "md:markdown",
       "---\njupyter:\n  nbweaver:\n    text_representation:\n      extension: .md\n      format_name: markdown\n"
       "      format_version: '1.3'\n---\n\n```python\nx = 1\n```\n"},
  };
  for (const Case& c : cases) {
    Notebook nb = notebook_of({cell_with(CellType::Code, "x = 1")}, c.metadata);
    std::string text = write_ok(nb, c.format);
    EXPECT_EQ(text, c.text) << c.name;
    // The format is passed again on reading, so this tests the header and cells alone. Guessing
    // the format is left to the next test.
    Result<Notebook, NotebookError> back = read_notebook_text(text, c.format);
    ASSERT_TRUE(back.ok()) << c.name;
    EXPECT_EQ(write_ok(*back, c.format), text) << c.name;
  }
}

// A header does not name the format, so a script read without a format name is guessed: it must be
// guessed as the format it was written in (magics of indented code are commented in percent too).
TEST(WriteText, ScriptsReadBackInTheirFormatWithoutBeingTold) {
  const Json kernel = {{"display_name", "Python 3"}, {"language", "python"}, {"name", "python3"}};
  // The magics sit inside an if block, and one stands at the start of its own cell. Left
  // uncommented they would not be Python, and the reader must restore the sources exactly.
  Notebook nb = notebook_of({cell_with(CellType::Code, "if x:\n    !ls\n    %pip install a"),
                             cell_with(CellType::Markdown, "Text"), cell_with(CellType::Code, "%time f()")},
                            {{"kernelspec", kernel}});
  for (const char* format : {"py:percent", "py:light", "py:hydrogen"}) {
    std::string text = write_ok(nb, format);
    // The bare extension makes the reader work out the format from the text, although three
    // different formats are written in this loop.
    Result<Notebook, NotebookError> back = read_notebook_text(text, "py");
    ASSERT_TRUE(back.ok()) << format;
    // Must stop the test on a mismatch, since the loop below indexes both lists up to the size of
    // the original.
    ASSERT_EQ(back->cells.size(), nb.cells.size()) << format;
    for (size_t i = 0; i < nb.cells.size(); ++i) EXPECT_EQ(back->cells[i].source, nb.cells[i].source) << format;
    EXPECT_EQ(write_ok(*back, format), text) << format;
  }
}

// Integers beyond 64 bits in the notebook metadata go into the header with all their digits and
// come back exactly, as they do through an .ipynb file.
TEST(WriteText, HeaderKeepsIntegersBeyondSixtyFourBits) {
  // The first number has 30 digits and the second is about -9.9e19, while 64-bit integers end near
  // 1.8e19 and -9.2e18. The second also lies inside a list in an object, so nested values are
  // covered too.
  Result<Notebook, NotebookError> nb = read_ipynb(std::string_view(
      R"({"cells": [], "metadata": {"kernelspec": {"display_name": "Python 3", "language": "python",)"
      R"( "name": "python3"}, "big": 123456789012345678901234567890, "deep": {"n": [-98765432109876543210]}},)"
      R"( "nbformat": 4, "nbformat_minor": 5})"));
  ASSERT_TRUE(nb.ok());
  for (const char* format : {"py:percent", "py:light", "md", "Rmd", "R:spin"}) {
    Result<std::string, NotebookError> text = write_notebook_text(*nb, format);
    ASSERT_TRUE(text.ok()) << format;
    Result<Notebook, NotebookError> back = read_notebook_text(*text, format);
    ASSERT_TRUE(back.ok()) << format;
    // Compared as JSON text, because a detour through a double would round the number and change
    // its digits.
    EXPECT_EQ(to_json_compact(back->metadata["big"]), "123456789012345678901234567890") << format << "\n" << *text;
    EXPECT_EQ(to_json_compact(back->metadata["deep"]), R"({"n":[-98765432109876543210]})") << format;
  }
}

// Empty metadata gives no header at all, not an empty one, and a notebook without cells gives an
// empty string, not a lone line feed.
TEST(WriteText, NoMetadataNoHeader) {
  Notebook nb = notebook_of({cell_with(CellType::Code, "x = 1")});
  EXPECT_EQ(write_ok(nb, "py:percent"), "# %%\nx = 1\n");
  EXPECT_EQ(write_ok(notebook_of({}), "py:percent"), "");
}

// The executable gets "#!" in front of it, while the encoding is written as the complete comment
// line it already is. The order matters: a shebang works only on the first line, and Python looks
// for the encoding in the first two.
TEST(WriteText, LeadingLinesComeFirst) {
  Json metadata = {{"nbweaver", {{"executable", "/usr/bin/env python"}, {"encoding", "# -*- coding: utf-8 -*-"}}}};
  Notebook nb = notebook_of({cell_with(CellType::Code, "x = 1")}, metadata);
  std::string text = write_ok(nb, "py:percent");
  EXPECT_TRUE(text.starts_with("#!/usr/bin/env python\n# -*- coding: utf-8 -*-\n")) << text;
  Result<Notebook, NotebookError> back = read_notebook_text(text, "py:percent");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(write_ok(*back, "py:percent"), text);
}

// A value ending in a carriage return keeps it and gets another before the line feed: "/bin/py\r"
// becomes "#!/bin/py\r\r\n". The cell lines after it still end in a plain line feed. The "-all"
// filter suppresses the header; in the case with an encoding there is no filter, but nothing is
// left to put in one.
TEST(WriteText, LeadingLinesHeaderAndCellsJoinWithTheirOwnCarriageReturnsKept) {
  struct Case {
    Json tool;
    const char* expected;
  };
  const Case cases[] = {
      {{{"executable", "/bin/py"}, {"notebook_metadata_filter", "-all"}}, "#!/bin/py\n# %%\nx = 1\n"},
      {{{"executable", "/bin/py\r"}, {"notebook_metadata_filter", "-all"}}, "#!/bin/py\r\r\n# %%\nx = 1\n"},
      {{{"executable", "/bin/py\r"}, {"encoding", "# coding: utf-8\r"}},
       "#!/bin/py\r\r\n# coding: utf-8\r\r\n# %%\nx = 1\n"},
      {{{"notebook_metadata_filter", "-all"}}, "# %%\nx = 1\n"},
      // No shebang, and an empty record left, which reads back as none.
      {{{"executable", nullptr}}, "# %%\nx = 1\n"},
      {Json::object(), "# %%\nx = 1\n"},
  };
  for (const Case& c : cases) {
    Notebook nb = notebook_of({cell_with(CellType::Code, "x = 1")}, {{"nbweaver", c.tool}});
    EXPECT_EQ(write_ok(nb, "py:percent"), c.expected) << c.tool.dump();
  }
}

// Once text_representation is removed the tool's object is empty, so it goes as well. In the
// second notebook formats keeps the object alive, and text_representation is dropped even though
// it is a number instead of an object.
TEST(WriteText, IpynbDropsTheTextRepresentation) {
  Notebook nb =
      notebook_of({cell_with(CellType::Code, "x")}, {{"nbweaver", {{"text_representation", {{"extension", ".py"}}}}}});
  std::string json = write_ok(nb, "ipynb");
  EXPECT_EQ(json.find("nbweaver"), std::string::npos) << json;
  Notebook kept = notebook_of({}, {{"nbweaver", {{"formats", "ipynb,py:percent"}, {"text_representation", 1}}}});
  std::string kept_json = write_ok(kept, "ipynb");
  EXPECT_NE(kept_json.find("\"formats\": \"ipynb,py:percent\""), std::string::npos) << kept_json;
  EXPECT_EQ(kept_json.find("text_representation"), std::string::npos) << kept_json;
}

// Entries that older versions kept at the top level are gathered into the tool's object, among
// keys that are written as they stand, in key order.
TEST(WriteText, OlderTopLevelEntriesGatherIntoTheToolsObject) {
  // The two outputs treat these entries differently. In the script the executable becomes the
  // shebang and "ipynb,py" becomes "ipynb,py:percent"; in ipynb the executable stays an entry and
  // the formats keep their wording. In both, nbweaver_formats turns into formats inside the tool's
  // object.
  const Json metadata = {{"a_first", 1},
                         {"executable", "/usr/bin/python3"},
                         {"kernelspec", {{"display_name", "Python 3"}, {"language", "python"}, {"name", "python3"}}},
                         {"main_language", "python"},
                         {"nbweaver_formats", "ipynb,py"},
                         {"zz", {{"k", "v"}}}};
  Notebook nb = notebook_of({cell_with(CellType::Code, "x = 1")}, metadata);
  EXPECT_EQ(write_ok(nb, "py:percent"),
            "#!/usr/bin/python3\n# ---\n# jupyter:\n#   a_first: 1\n#   kernelspec:\n#     display_name: Python 3\n"
            "#     language: python\n#     name: python3\n#   nbweaver:\n#     formats: ipynb,py:percent\n"
            "#     main_language: python\n#   zz:\n#     k: v\n# ---\n\n# %%\nx = 1\n");
  // Writing takes the notebook by const reference, so the gathering must happen on something other
  // than its own metadata.
  EXPECT_EQ(nb.metadata, metadata) << "the notebook itself is left as it was";

  Result<Notebook, NotebookError> back = read_ipynb(write_ok(nb, "ipynb"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(
      back->metadata,
      Json({{"a_first", 1},
            {"kernelspec", metadata["kernelspec"]},
            {"nbweaver", {{"executable", "/usr/bin/python3"}, {"formats", "ipynb,py"}, {"main_language", "python"}}},
            {"zz", {{"k", "v"}}}}));
  ASSERT_EQ(back->cells.size(), 1u);
  EXPECT_EQ(back->cells[0].source, "x = 1");
}

// Writing as plain "py" means percent, and the pairing text is completed to say so.
TEST(WriteText, PairedFormatsRecordTheFormatName) {
  Notebook nb = notebook_of({cell_with(CellType::Code, "x")}, {{"nbweaver", {{"formats", "ipynb,py"}}}});
  std::string text = write_ok(nb, "py");
  EXPECT_NE(text.find("formats: ipynb,py:percent"), std::string::npos) << text;
}

// Honouring this request would take a terabyte of line feeds, so the writer must return an error
// instead of trying to build the text.
TEST(WriteText, HostileBlankLineRequestsAreRefused) {
  Notebook nb = notebook_of(
      {cell_with(CellType::Code, "x", {{"lines_to_next_cell", 1'000'000'000'000}}), cell_with(CellType::Code, "y")});
  Result<std::string, NotebookError> text = write_notebook_text(nb, "py:percent");
  EXPECT_FALSE(text.ok());
}

// One blank line may also occur inside a Markdown cell, so two are needed to mark the border
// between "a" and "b". Before the code block one is enough, because the fence itself starts a new
// cell.
TEST(WriteText, MarkdownCellsAreKeptApart) {
  Notebook nb = notebook_of(
      {cell_with(CellType::Markdown, "a"), cell_with(CellType::Markdown, "b"), cell_with(CellType::Code, "x = 1")});
  std::string text = write_ok(nb, "md");
  EXPECT_TRUE(text.starts_with("a\n\n\nb\n\n```")) << text;

  // With split_at_heading a heading starts a cell by itself.
  Notebook headings = notebook_of(
      {cell_with(CellType::Markdown, "a"), cell_with(CellType::Markdown, "# H"), cell_with(CellType::Markdown, "b")},
      {{"nbweaver", {{"split_at_heading", true}}}});
  // The heading needs one blank line before it, but "b" is not a heading and still gets two. The
  // search looks for "a" on a line of its own, not at the start, because split_at_heading puts a
  // header in front.
  std::string split = write_ok(headings, "md");
  EXPECT_NE(split.find("\na\n\n# H\n\n\nb\n"), std::string::npos) << split;
}

// The matplotlib cell leaves no trace. The two remaining code cells would otherwise run together,
// so a line with an empty string literal stands between them.
TEST(WriteText, SphinxDropsTheMatplotlibCellAndSeparatesCodeCells) {
  Notebook nb = notebook_of({cell_with(CellType::Code, "%matplotlib inline"), cell_with(CellType::Code, "x = 1"),
                             cell_with(CellType::Code, "y = 2")});
  std::string text = write_ok(nb, "py:sphinx");
  EXPECT_EQ(text, "x = 1\n\n\"\"\ny = 2\n") << text;
}

// Gives each test its own path below the temporary directory, with the test name in it so that
// tests do not share files.
class WriteFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("nbweaver_write_text_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left. The directory is not created here, so a test
    // must create it or have the writer do so.
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(WriteFile, TextFilesEndWithALineFeedAndFoldersAreCreated) {
  // The last cell asks for zero lines after it, which must not cost the file its final line feed.
  Notebook nb = notebook_of({cell_with(CellType::Code, "x = 1", {{"lines_to_next_cell", 0}})});
  std::string path = (dir_ / "sub" / "a.py").string();
  ASSERT_TRUE(write_notebook_file(nb, path, std::nullopt).ok());
  EXPECT_EQ(*read_file(path), "# %%\nx = 1\n");

  // Zero cells in, zero cells out (a line feed alone would be an empty cell), read in the format
  // it was written in.
  for (auto [extension, format_name] : {std::pair{"py", "percent"}, {"md", "markdown"}, {"R", "percent"}}) {
    std::string empty = (dir_ / ("empty." + std::string(extension))).string();
    ASSERT_TRUE(write_notebook_file(notebook_of({}), empty, std::nullopt).ok());
    // The rule about the final line feed gives way here: an empty file is the one text that reads
    // back as zero cells.
    EXPECT_EQ(*read_file(empty), "") << extension;
    Result<Notebook, NotebookError> back = read_notebook_text(*read_file(empty), extension);
    ASSERT_TRUE(back.ok()) << extension;
    EXPECT_TRUE(back->cells.empty()) << extension;
    EXPECT_EQ(back->metadata["nbweaver"]["text_representation"]["format_name"], format_name) << extension;
  }

  std::string ipynb = (dir_ / "a.ipynb").string();
  ASSERT_TRUE(write_notebook_file(nb, ipynb, std::nullopt).ok());
  // The final line feed is for text files; ipynb output stops at the closing brace.
  EXPECT_TRUE(read_file(ipynb)->ends_with("}"));
}

TEST_F(WriteFile, IoErrorsAreReported) {
  std::filesystem::create_directories(dir_);
  // The target is an existing directory, which can't be replaced by a file. The format is spelled
  // out because this path has no extension to take it from.
  Status<NotebookError> written = write_notebook_file(notebook_of({}), dir_.string(), "py:percent");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind, NotebookError::Kind::Io);
}

// A notebook read with its metadata kept as text writes the bytes of the same notebook read
// whole, in every format and with the filters that pick header keys.
TEST(WriteNotebookText, MetadataKeptAsTextWritesTheSameBytes) {
  // Picks values that could come out differently when copied as text than when parsed: an escaped
  // key, strings with line feeds or leading spaces, "1.0" beside 1.0, 1e-400, which is too small
  // for a double, an integer beyond 64 bits, empty containers, and "no", which YAML may read as a
  // boolean.
  const std::string tricky =
      R"({"cells": [{"cell_type": "code", "execution_count": null, "metadata": {}, "outputs": [], "source": "x = 1"}],)"
      R"( "metadata": {"kernelspec": {"display_name": "Python 3", "language": "python", "name": "python3"},)"
      R"( "language_info": {"name": "python"}, "runs": [{"run": 0, "ok": true, "tag": "t0"}, {"run": 1, "tag": null}],)"
      R"( "widgets": {"\u00e9t\u00e9": ["multi\nline\n", "  lead", "", "1.0", 1.0, 1e-400, 123456789012345678901234567890],)"
      R"( "b": {}, "a": [[], {"yes": "no"}]}, "tags": [], "toc": {"number": true, "title": "a: b"}},)"
      R"( "nbformat": 4, "nbformat_minor": 5})";
  std::vector<std::pair<std::string, std::string>> notebooks = {{"tricky", tricky}};
  for (const std::filesystem::path& path : round_trip::corpus_notebooks()) {
    Result<std::string, IoError> text = read_file(path.string());
    ASSERT_TRUE(text.ok()) << path;
    notebooks.emplace_back(path.filename().string(), std::move(text).value());
  }
  const char* formats[] = {"py:percent", "py:light", "md", "Rmd", "ipynb"};
  const char* filters[] = {nullptr, "-all", "runs,widgets,-toc", "-widgets"};
  for (const auto& [name, text] : notebooks) {
    Result<Notebook, NotebookError> built = read_ipynb(std::string_view(text));
    Result<Notebook, NotebookError> kept =
        read_ipynb(std::make_shared<const std::string>(text), IpynbReadOptions{.keep_metadata_text = true});
    ASSERT_TRUE(built.ok() && kept.ok()) << name;
    // Makes sure the comparison means something: if widgets had been parsed after all, both sides
    // would take the same path.
    if (name == "tricky") {
      ASSERT_TRUE(is_json_kept_as_text(kept->metadata["widgets"]));
    }
    for (const char* filter : filters) {
      // Fresh copies for each filter, so that the null filter and the others start from the
      // metadata as it was read.
      Notebook whole = *built;
      Notebook lazy = *kept;
      if (filter) {
        whole.metadata["nbweaver"]["notebook_metadata_filter"] = filter;
        lazy.metadata["nbweaver"]["notebook_metadata_filter"] = filter;
      }
      for (const char* format : formats) {
        // Neither side is checked against a literal; the notebook read whole serves as the
        // reference. That lets the corpus grow without new expected texts, at 20 comparisons per
        // notebook (4 filters times 5 formats).
        EXPECT_EQ(write_ok(lazy, format), write_ok(whole, format))
            << name << " as " << format << " with the filter " << (filter ? filter : "none");
      }
    }
  }
}

}  // namespace
}  // namespace nbw
