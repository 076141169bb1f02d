/*
 * Pins the language table and the functions built on it by feeding small literal inputs and
 * comparing exact results. The checks run from the table and its lookup, through name
 * normalisation and language detection from metadata, to the cell rewriting and commenting that
 * depend on them. Most tests walk a local array of cases and print the failing input. No state is
 * shared between tests, but the cell-magic and settling functions edit their arguments in place,
 * so those tests look at the arguments after the call as well as at any result.
 */
#include "text/languages.h"

#include <gtest/gtest.h>

#include <set>

namespace nbw {
namespace {

TEST(LanguagesTable, EveryRowHasItsOwnExtensionACommentAndALanguage) {
  const auto& table = language_table();
  ASSERT_FALSE(table.empty());
  // The set holds views, not copies, which is fine because the table's text has static storage.
  std::set<std::string_view> extensions;
  // Iterating by reference matters: the lookup below is compared with the address of this very
  // row, which a loop copy would not have.
  for (const ScriptLanguage& row : table) {
    EXPECT_TRUE(row.extension.size() > 1 && row.extension.starts_with('.')) << row.extension;
    EXPECT_FALSE(row.comment.empty()) << row.extension;
    EXPECT_FALSE(row.language.empty()) << row.extension;
    EXPECT_TRUE(extensions.insert(row.extension).second) << "twice: " << row.extension;
    EXPECT_EQ(find_script_language(row.extension), &row) << row.extension;
  }
  // The table's order is part of its contract, so both ends are pinned; a new row goes between
  // them or changes this test.
  EXPECT_EQ(table.front().extension, ".py");
  EXPECT_EQ(table.back().extension, ".go");
}

TEST(LanguagesTable, LookupIsExactAndCaseSensitive) {
  ASSERT_NE(find_script_language(".wolfram"), nullptr);
  EXPECT_EQ(find_script_language(".wolfram")->comment_suffix, "*)");
  // These compare pointers, not text: two lookups of ".R" give the same row, while ".r" does not
  // lead to it.
  EXPECT_EQ(find_script_language(".R"), find_script_language(".R"));
  EXPECT_NE(find_script_language(".R"), find_script_language(".r"));
  EXPECT_EQ(find_script_language(".PY"), nullptr);
  // The leading dot is part of the key, so a bare "py" finds nothing.
  EXPECT_EQ(find_script_language("py"), nullptr);
}

// Membership takes names as they stand, without normalising them: "c#" and "fs" are in the set
// under those spellings, while "r" and "csharp " with its trailing space are not.
TEST(LanguagesKnown, HoldsFixedNamesAndTableLanguages) {
  for (const char* name : {"R", "bash", "wolfram language", "c#", "fs", "c++", "ocaml", "go", "sos"}) {
    EXPECT_TRUE(is_in_known_languages(name)) << name;
  }
  for (const char* name : {"r", "Bash", "foo", "", "csharp "}) EXPECT_FALSE(is_in_known_languages(name)) << name;
}

// Lower-casing reaches beyond ASCII ("É" becomes "é") but leaves the characters next to the letter
// ranges, "@", "[", "`" and "{", alone. The version is dropped from "C++14" yet kept in "Python3",
// which is why python and python3 count as different languages below.
TEST(LanguagesNormalize, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C++14", "c++"}, {"c++", "c++"},         {"C#", "csharp"},   {"cs", "csharp"}, {"F#", "fsharp"},
      {"fs", "fsharp"}, {"Octave", "matlab"},   {"SAS", "SAS"},     {"sas", "SAS"},   {"R", "R"},
      {"r", "R"},       {"Python3", "python3"}, {"ÉCOLE", "école"}, {"", ""},         {"AZ@[`{az", "az@[`{az"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_language(c.in), c.out) << c.in;
  EXPECT_TRUE(is_same_language("Octave", "matlab"));
  EXPECT_FALSE(is_same_language("python", "python3"));
}

// A kernel language of "sage" overrides a ".py" file extension, and an unlisted extension such as
// ".xyz" passes through, while an unlisted language such as "cobol" gives none. Values of the
// wrong type are passed over: with a file extension of 3, the result comes from the main language
// "julia", hence ".jl".
TEST(LanguagesExtensionFromMetadata, Cases) {
  struct Case {
    const char* metadata;
    std::optional<std::string> extension;
  } cases[] = {
      {R"({"language_info": {"file_extension": ".r"}})", ".R"},
      {R"({"language_info": {"file_extension": ".py"}, "kernelspec": {"language": "sage"}})", ".sage"},
      {R"({"language_info": {"file_extension": ".C"}})", ".cpp"},
      {R"({"language_info": {"file_extension": ".xyz"}})", ".xyz"},
      {R"({"kernelspec": {"language": "R"}})", ".R"},
      {R"({"kernelspec": {"language": "scheme"}})", ".ss"},
      {R"({"kernelspec": {"language": "logtalk"}})", ".lgt"},
      {R"({"kernelspec": {"language": "fsharp"}})", ".fsx"},
      {R"({"kernelspec": {"language": "F#"}})", ".fsx"},
      {R"({"kernelspec": {"language": "robotframework"}})", ".robot"},
      {R"({"kernelspec": {"language": "C++17"}})", ".cpp"},
      {R"({"kernelspec": {"language": "cobol"}})", std::nullopt},
      {R"({"language_info": {"file_extension": 3}, "nbweaver": {"main_language": "julia"}})", ".jl"},
      {R"({"language_info": "x", "kernelspec": {"language": 1}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extension_from_metadata(Json::parse(c.metadata)), c.extension) << c.metadata;
}

// The cases fix the precedence: a recorded main language beats the kernel's, which beats the
// extension's row. A kernel language of "r" or "sas" comes back in lower case here, although
// normalize_language turns the same names into "R" and "SAS".
TEST(LanguagesNotebookLanguage, Cases) {
  struct Case {
    const char* metadata;
    const char* extension;
    std::optional<std::string> language;
  } cases[] = {
      {R"({"nbweaver": {"main_language": "R"}, "kernelspec": {"language": "python"}})", ".py", "R"},
      {R"({"kernelspec": {"language": "Python"}})", ".R", "python"},
      {R"({})", ".jl", "julia"},
      {R"({})", ".txt", std::nullopt},
      {R"({"kernelspec": {"language": "C#"}})", ".py", "csharp"},
      {R"({"kernelspec": {"language": "F#"}})", ".py", "fsharp"},
      {R"({"kernelspec": {"language": "C++11"}})", ".py", "c++"},
      {R"({"kernelspec": {"language": "sas"}})", ".py", "sas"},
      {R"({"kernelspec": {"language": "SAS"}})", ".py", "SAS"},
      {R"({"kernelspec": {"language": "r"}})", ".py", "r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notebook_language(Json::parse(c.metadata), c.extension), c.language) << c.metadata << c.extension;
  }
}

TEST(LanguagesCellMagic, DetectsAndRemovesTheMagicLine) {
  std::vector<std::string_view> lines = {"%%bash -e", "ls"};
  auto magic = cell_magic_language(lines, "python", {});
  ASSERT_TRUE(magic);
  EXPECT_EQ(magic->language, "bash");
  EXPECT_EQ(magic->arguments, "-e");
  EXPECT_EQ(lines, (std::vector<std::string_view>{"ls"}));

  // The trailing space ends the language name and leaves empty arguments, so the name is "fsharp"
  // without the space.
  std::vector<std::string> owned = {"#!fsharp ", "let x = 1"};
  magic = cell_magic_language(owned, "csharp", {});
  ASSERT_TRUE(magic);
  EXPECT_EQ(magic->language, "fsharp");
  EXPECT_EQ(magic->arguments, "");
  EXPECT_EQ(owned, (std::vector<std::string>{"let x = 1"}));
}

TEST(LanguagesCellMagic, LeavesOtherCellsUntouched) {
  struct Case {
    std::vector<std::string_view> lines;
    const char* default_language;
  } cases[] = {
      {{}, "python"},         {{"%%foo"}, "python"},  {{"%%"}, "go"},          {{"%% -x", "code"}, "go"},
      {{"%%bash"}, "csharp"},  // csharp only switches with "#!"
      {{"#!foo"}, "csharp"},  {{"#!bash"}, "python"}, {{" %%bash"}, "python"},
      // The notebook's own language: the magic runs the cell another way and stays in it.
      {{"%%python"}, "python"}, {{"%%python", "x = 1"}, "python"}, {{"#!csharp"}, "csharp"}, {{"%%R"}, "R"},
  };
  // The loop variable is a mutable reference because the call may erase a line; the copy taken
  // first shows that a refusal leaves the lines as they were.
  for (Case& c : cases) {
    auto before = c.lines;
    EXPECT_FALSE(cell_magic_language(c.lines, c.default_language, {}));
    EXPECT_EQ(c.lines, before);
  }
  // "foo" is refused above and accepted here only because it is passed as a custom magic. The
  // arguments run from the first space to the end of the line, later spaces included.
  std::vector<std::string_view> custom = {"%%foo a b", "x"};
  auto magic = cell_magic_language(custom, "python", {"foo"});
  ASSERT_TRUE(magic);
  EXPECT_EQ(magic->arguments, "a b");
  std::vector<std::string_view> go_bash = {"%%bash", "ls"};
  EXPECT_TRUE(cell_magic_language(go_bash, "go", {}));
}

// Builds a cell from its source and a JSON literal; every other field, the cell type included,
// keeps its default.
Cell code_cell(std::string source, const char* metadata) {
  Cell c;
  c.source = std::move(source);
  c.metadata = Json::parse(metadata);
  return c;
}

TEST(LanguagesSettle, TurnsSecondLanguageCellsIntoCellMagics) {
  Json metadata = Json::parse(R"({"kernelspec": {"language": "R"}})");
  std::vector<Cell> cells = {
      code_cell("x = 1", R"({"language": "python", "magic_args": "-n 1"})"),
      code_cell("y", R"({"language": "R"})"),
      code_cell("z", R"({"language": "r"})"),
      code_cell("w", R"({"language": "cobol"})"),
      code_cell("v", R"({"language": "foo", "magic_args": 3})"),
      code_cell("u", R"({"language": 7})"),
      code_cell("", R"({"language": "python", "magic_args": "-n 1"})"),
      code_cell("", R"({"language": "foo"})"),
  };
  // The kernel makes "R" the main language, so ".R" and the votes of the cells are not needed to
  // find one. "foo" becomes a magic only through the custom list.
  settle_cell_languages(metadata, cells, ".R", {"foo"});
  EXPECT_EQ(cells[0].source, "%%python -n 1\nx = 1");
  EXPECT_EQ(cells[0].metadata, Json::object());
  EXPECT_EQ(cells[1].metadata, Json::object());
  // "r" is neither the main language "R" nor a known name, since both comparisons are exact, so
  // the key stays in the metadata.
  EXPECT_EQ(cells[2].metadata, Json::parse(R"({"language": "r"})"));
  EXPECT_EQ(cells[3].metadata, Json::parse(R"({"language": "cobol"})"));
  // The numeric magic_args adds nothing to the magic line, but the key is removed all the same.
  EXPECT_EQ(cells[4].source, "%%foo\nv");
  EXPECT_EQ(cells[4].metadata, Json::object());
  EXPECT_EQ(cells[5].metadata, Json::parse(R"({"language": 7})"));
  EXPECT_EQ(cells[6].source, "%%python -n 1");  // a magic without a body gains no line
  EXPECT_EQ(cells[7].source, "%%foo");
  EXPECT_FALSE(metadata.contains("nbweaver"));  // the kernel names the language
}

TEST(LanguagesSettle, VotesAndRecordsTheMainLanguage) {
  Json metadata = Json::object();
  std::vector<Cell> cells = {
      code_cell("a", R"({"language": "bash"})"),
      code_cell("b", R"({"language": "bash"})"),
      code_cell("c", R"({"language": "python"})"),
  };
  // ".txt" has no row in the table and the metadata is empty, so the cells vote: bash has two,
  // python one. The bash cells then keep their source, and only the python cell gains a magic
  // line.
  settle_cell_languages(metadata, cells, ".txt", {});
  EXPECT_EQ(metadata["nbweaver"]["main_language"], "bash");
  EXPECT_EQ(cells[0].source, "a");
  EXPECT_EQ(cells[2].source, "%%python\nc");

  Json csharp = Json::parse(R"({"nbweaver": {"main_language": "csharp"}})");
  std::vector<Cell> fs = {code_cell("let x = 1", R"({"language": "fsharp"})")};
  settle_cell_languages(csharp, fs, ".cs", {});
  // Under a csharp main language the switch is written with "#!" instead of "%%", the form that
  // cell_magic_language reads back.
  EXPECT_EQ(fs[0].source, "#!fsharp\nlet x = 1");

  Json nothing_named = Json::object();
  std::vector<Cell> plain = {code_cell("1", "{}")};
  settle_cell_languages(nothing_named, plain, ".txt", {});
  EXPECT_EQ(nothing_named["nbweaver"]["main_language"], "python");

  // A record that is not an object is left as it is, not replaced to make room for a main
  // language.
  Json foreign = Json::parse(R"({"nbweaver": "not an object"})");
  settle_cell_languages(foreign, plain, ".py", {});
  EXPECT_EQ(foreign["nbweaver"], "not an object");

  // Without cells nothing is recorded, even though ".py" names a language.
  Json empty = Json::object();
  std::vector<Cell> none;
  settle_cell_languages(empty, none, ".py", {});
  EXPECT_EQ(empty, Json::object());
}

// A line of only carriage returns gets no space after "#" when there is no suffix, but is spaced
// like ordinary text when there is one. With an empty comment the suffix is ignored too.
TEST(LanguagesComments, PrefixAndStrip) {
  std::vector<std::string_view> lines = {"a", "", "\r\r"};
  EXPECT_EQ(prefix_lines_with_comment(lines, "(*", "*)"),
            (std::vector<std::string>{"(* a *)", "(* *)", "(* \r\r *)"}));
  EXPECT_EQ(prefix_lines_with_comment(lines, "#", ""), (std::vector<std::string>{"# a", "#", "#\r\r"}));
  EXPECT_EQ(prefix_lines_with_comment(lines, "", "*)"), (std::vector<std::string>{"a", "", "\r\r"}));

  struct Case {
    const char* line;
    const char* comment;
    const char* suffix;
    const char* out;
  } cases[] = {
      {"#  x", "#", "", " x"},      {"#x", "#", "", "x"},      {" # x", "#", "", " # x"},
      {"(* a *)", "(*", "*)", "a"}, {"(* *)", "(*", "*)", ""}, {"(*a*)", "(*", "*)", "a"},
      {"a *)", "(*", "*)", "a"},    {"// x", "", "", "// x"},  {"#", "#", "", ""},
  };
  // At most one space goes with the comment, so "#  x" keeps one, and an indented comment is not
  // touched. The two ends are handled independently: "a *)" loses its suffix without having a
  // prefix.
  for (const Case& c : cases) EXPECT_EQ(strip_comment_from_line(c.line, c.comment, c.suffix), c.out) << c.line;

  std::vector<std::string> owned = {"# a", "b"};
  EXPECT_EQ(strip_comment_from_lines(owned, "#", ""), (std::vector<std::string_view>{"a", "b"}));
  auto commented = prefix_lines_with_comment(owned, "/*", "*/");
  EXPECT_EQ(strip_comment_from_lines(commented, "/*", "*/"), (std::vector<std::string_view>{"# a", "b"}));
}

}  // namespace
}  // namespace nbw
