/*
 * Pins down the behaviour of the format specification layer: the table of text formats, the
 * parsing, printing and checking of specs, and the choice and recording of format names for a
 * notebook. Expected specs are written as JSON and built by spec_of, while error_of and
 * check_error reduce a result to its message so that wording can be compared directly. Each test
 * builds its own inputs, so they can run in any order. Many expectations rest on the order of the
 * format and language tables, so a reordered or added row can change error texts and default names
 * as well.
 */
#include "formats/format_spec.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "formats/registry.h"
#include "text/languages.h"
#include "util/utf8.h"

namespace nbw {
namespace {

// Copies the members without checking them, so a test can build specs with unknown keys or wrongly
// typed values and hand them to check_format or use them as overrides.
FormatSpec spec_of(const char* json) {
  FormatSpec spec;
  // The parsed value needs a name of its own: items() refers into it, and before C++23 a temporary
  // in the loop header would be destroyed before the first step.
  const Json parsed = Json::parse(json);
  for (const auto& [k, v] : parsed.items()) spec[k] = v;
  return spec;
}

// A parse that succeeds gives the marker "(no error)", so an unexpected success shows up as a text
// mismatch instead of reading an error that isn't there. `require` makes an ".auto" extension that
// can't be resolved an error.
std::string error_of(std::string_view text, const Json* metadata = nullptr, bool require = false) {
  auto parsed = parse_format(text, metadata, nullptr, require);
  return parsed ? "(no error)" : parsed.error().message;
}

// Goes to check_format directly, without the parser, to reach specs such as a numeric extension.
std::string check_error(const char* json) {
  auto checked = check_format(spec_of(json));
  return checked ? "(no error)" : checked.error().message;
}

TEST(FormatTable, RowsAreInTheirFixedOrder) {
  const auto& rows = text_formats();
  const auto& languages = language_table();
  const size_t per_language_rows = 4 * languages.size();
  // Fatal on mismatch, since the indexes below count on this size. With 20 languages, for example,
  // it would be 3 + 80 + 7 = 90 rows.
  ASSERT_EQ(rows.size(), 3 + per_language_rows + 7);
  EXPECT_EQ(rows[0].extension, ".md");
  EXPECT_EQ(rows[1].extension, ".markdown");
  EXPECT_EQ(rows[2].format_name, "rmarkdown");
  const char* families[] = {"light", "nomarker", "percent", "hydrogen"};
  for (size_t f = 0; f < 4; ++f) {
    for (size_t i = 0; i < languages.size(); ++i) {
      // Each family is one block holding every language in table order. With 20 languages, the
      // percent row (f = 2) of language 5 would be row 3 + 40 + 5 = 48.
      const TextFormat& row = rows[3 + f * languages.size() + i];
      EXPECT_EQ(row.format_name, families[f]);
      EXPECT_EQ(row.extension, languages[i].extension);
      EXPECT_EQ(row.header_prefix, languages[i].comment);
      EXPECT_EQ(row.header_suffix, languages[i].comment_suffix);
    }
  }
  std::vector<std::string_view> tail;
  for (size_t i = 3 + per_language_rows; i < rows.size(); ++i) tail.push_back(rows[i].format_name);
  EXPECT_EQ(tail, (std::vector<std::string_view>{"spin", "spin", "sphinx", "pandoc", "quarto", "marimo", "myst"}));
  // Both spin rows open the tail; the first of them takes "#'" as its header prefix.
  EXPECT_EQ(rows[3 + per_language_rows].header_prefix, "#'");
}

TEST(FormatTable, DerivedLists) {
  const auto& extensions = notebook_extensions();
  ASSERT_FALSE(extensions.empty());
  EXPECT_EQ(extensions[0], ".ipynb");
  EXPECT_EQ(extensions[1], ".md");
  EXPECT_EQ(extensions[3], ".Rmd");
  EXPECT_EQ(extensions[4], ".py");
  // The rows after quarto's bring no new extension, so ".qmd" ends the list.
  EXPECT_EQ(extensions.back(), ".qmd");
  // Each extension of the table once, at its first row.
  std::vector<std::string_view> expected = {".ipynb"};
  // Rebuilds the list independently: ".py" has rows in several families but is added just once, at
  // its light row, which also fixes its place in the order.
  for (const TextFormat& row : text_formats()) {
    if (std::find(expected.begin(), expected.end(), row.extension) == expected.end()) expected.push_back(row.extension);
  }
  EXPECT_EQ(extensions, expected);
  EXPECT_EQ(format_names(),
            (std::vector<std::string_view>{"markdown", "rmarkdown", "light", "nomarker", "percent", "hydrogen", "spin",
                                           "sphinx", "pandoc", "quarto", "marimo", "myst"}));
  for (std::string_view key : boolean_format_options()) {
    EXPECT_NE(std::find(format_option_names().begin(), format_option_names().end(), key), format_option_names().end())
        << key;
  }
  // The conversion options are the known keys less the four that name the file: each boolean
  // option among them, no naming key, none twice.
  const std::vector<std::string_view> naming = {"extension", "format_name", "suffix", "prefix"};
  std::vector<std::string_view> conversion(conversion_option_names().begin(), conversion_option_names().end());
  // The sizes rule out a conversion option that isn't a known key; the counts below then show that
  // each known key falls on the right side exactly once.
  EXPECT_EQ(conversion.size() + naming.size(), format_option_names().size());
  for (std::string_view key : naming) EXPECT_EQ(std::count(conversion.begin(), conversion.end(), key), 0) << key;
  for (std::string_view key : format_option_names()) {
    bool names_file = std::find(naming.begin(), naming.end(), key) != naming.end();
    EXPECT_EQ(std::count(conversion.begin(), conversion.end(), key), names_file ? 0 : 1) << key;
  }
  // Aliases are kept in lower case although input such as "MARKDOWN" or "C++" matches them too.
  // Each replacement has to parse by itself, or the alias would lead to an error.
  for (const auto& [alias, replacement] : format_aliases()) {
    EXPECT_EQ(alias, to_lower(alias));
    EXPECT_TRUE(parse_format(replacement).ok()) << alias << " -> " << replacement;
  }
}

// Specification strings that parse and print back, with their long forms.
TEST(FormatParse, ParsesAndPrintsBack) {
  // `spec` is the full expected content and `printed` the canonical form, which may differ from
  // `text`. The last slash only separates the prefix: "notebooks///py:percent" has the prefix
  // "notebooks//", and "nb/.py" has "nb" and prints as "nb/py".
  struct Case {
    const char* text;
    const char* spec;
    const char* printed;
  } cases[] = {
      {"py:percent", R"({"extension": ".py", "format_name": "percent"})", "py:percent"},
      {"notebooks///py:percent", R"({"extension": ".py", "format_name": "percent", "prefix": "notebooks//"})",
       "notebooks///py:percent"},
      {"Markdown", R"({"extension": ".md"})", "md"},
      {"MARKDOWN", R"({"extension": ".md"})", "md"},
      {"Rmd", R"({"extension": ".Rmd"})", "Rmd"},
      {"RMarkdown", R"({"extension": ".Rmd"})", "Rmd"},
      {"myst", R"({"extension": ".md", "format_name": "myst"})", "md:myst"},
      {"pandoc", R"({"extension": ".md", "format_name": "pandoc"})", "md:pandoc"},
      {"md:markdown", R"({"extension": ".md", "format_name": "markdown"})", "md"},
      {"Rmd:rmarkdown", R"({"extension": ".Rmd", "format_name": "rmarkdown"})", "Rmd"},
      // A name the extension does not imply is printed, so that the printed form reads back.
      {"md:percent", R"({"extension": ".md", "format_name": "percent"})", "md:percent"},
      {"o///md:percent", R"({"extension": ".md", "format_name": "percent", "prefix": "o//"})", "o///md:percent"},
      {"md:quarto", R"({"extension": ".md", "format_name": "quarto"})", "md:quarto"},
      {"py:bare", R"({"extension": ".py", "format_name": "nomarker"})", "py:nomarker"},
      {".nb.py", R"({"extension": ".py", "suffix": ".nb"})", ".nb.py"},
      {"nb.py", R"({"extension": ".py", "suffix": "nb"})", "nb.py"},
      {"ipynb", R"({"extension": ".ipynb"})", "ipynb"},
      {"notebook", R"({"extension": ".ipynb"})", "ipynb"},
      {"C++", R"({"extension": ".cpp"})", "cpp"},
      {"quarto", R"({"extension": ".qmd"})", "qmd"},
      {"marimo", R"({"extension": ".py"})", "py"},
      {"script", R"({"extension": ".auto"})", "auto"},
      {"auto:percent", R"({"extension": ".auto", "format_name": "percent"})", "auto:percent"},
      {"R:spin", R"({"extension": ".R", "format_name": "spin"})", "R:spin"},
      {"nb/.py", R"({"extension": ".py", "prefix": "nb"})", "nb/py"},
      // An extension spelt like an alias keeps its dot: "markdown" alone would read as ".md".
      {".markdown", R"({"extension": ".markdown"})", ".markdown"},
      {"markdown:markdown", R"({"extension": ".markdown", "format_name": "markdown"})", ".markdown"},
      {"nb/.markdown", R"({"extension": ".markdown", "prefix": "nb"})", "nb/markdown"},
      // A colon in the path would start the name: the implied name is printed after it.
      {"/md:ma.md:markdown", R"({"extension": ".md", "format_name": "markdown", "suffix": "/md:ma"})",
       "/md:ma.md:markdown"},
      {"", R"({})", ""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_format(c.text);
    // Stops the test at the first row that fails to parse, because the lines below dereference the
    // result.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, spec_of(c.spec)) << c.text;
    EXPECT_EQ(format_to_string(*parsed), c.printed) << c.text;
    auto back = parse_format(c.printed);
    ASSERT_TRUE(back) << c.printed;
    // The format name is left out of this comparison because printing may drop an implied one:
    // "md:markdown" prints as "md", which reads back with no name.
    EXPECT_EQ(spec_text(*back, "extension"), spec_text(*parsed, "extension")) << c.printed;
    EXPECT_EQ(spec_text(*back, "prefix"), spec_text(*parsed, "prefix")) << c.printed;
  }
}

TEST(FormatParse, Errors) {
  EXPECT_TRUE(
      error_of("/py").starts_with("'/py' is not a notebook extension (one of .ipynb, .md, .markdown, .Rmd, .py, "));
  // The supported extensions end with ".go" here, so a language appended after it in the table
  // changes this text. Formats that are recognised but not supported are listed apart.
  EXPECT_TRUE(error_of("/py").ends_with(
      ".go), nor a notebook format (one of markdown, rmarkdown, light, nomarker, percent, hydrogen, spin, "
      "sphinx); recognised but not supported: .qmd, pandoc, quarto, marimo, myst"))
      << error_of("/py");
  EXPECT_TRUE(error_of("FOO").starts_with("'FOO' is not a notebook extension (one of .ipynb, .md,"));

  // "percent" is a format name that implies no extension, unlike "myst", so the extension stays
  // empty and the message shows just its dot.
  std::string lone_dot = error_of("percent");
  EXPECT_TRUE(lone_dot.starts_with("Extension '.' is not a notebook extension. Please use one of '.ipynb', '.md', "))
      << lone_dot;
  EXPECT_TRUE(lone_dot.ends_with("', '.go' (recognised but not supported: '.qmd').")) << lone_dot;

  EXPECT_TRUE(error_of("py:foo").starts_with("foo is not a valid format name. Please choose one of markdown, "));
  EXPECT_TRUE(error_of("xyz:percent").starts_with("Extension '.xyz' is not a notebook extension."));
  // A colon with nothing after it counts as an empty name, not as a missing one; the message
  // therefore starts with a blank.
  EXPECT_EQ(error_of("py:"),
            " is not a valid format name. Please choose one of markdown, rmarkdown, light, nomarker, "
            "percent, hydrogen, spin, sphinx (recognised but not supported: pandoc, quarto, marimo, "
            "myst)");
}

TEST(FormatParse, AutoResolvesFromMetadata) {
  Json r_kernel = Json::parse(R"({"kernelspec": {"language": "R"}})");
  Json nothing = Json::object();
  auto r = parse_format("script", &r_kernel, nullptr, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(format_to_string(*r), "R");
  // With the last argument true, metadata that names no language is an error; with false, as
  // below, the spec keeps ".auto".
  EXPECT_EQ(error_of("script", &nothing, true),
            "No language information in this notebook. Please replace 'auto' with an actual script extension.");
  EXPECT_EQ(spec_text(*parse_format("auto:percent", &nothing, nullptr, false), "extension"), ".auto");

  // Overrides are laid over the parsed spec: "hydrogen" replaces the "percent" of the text, and
  // comment_magics is added.
  FormatSpec overrides = spec_of(R"({"format_name": "hydrogen", "comment_magics": false})");
  auto o = parse_format("py:percent", nullptr, &overrides);
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, spec_of(R"({"extension": ".py", "format_name": "hydrogen", "comment_magics": false})"));
  // Override keys are checked too, so an unknown one fails a text that would parse alone.
  FormatSpec bad = spec_of(R"({"zzz": 1})");
  EXPECT_FALSE(parse_format("py", nullptr, &bad));
}

TEST(FormatParse, ResolveAutoExtensionForOutputNames) {
  Json julia = Json::parse(R"({"language_info": {"file_extension": ".jl"}})");
  FormatSpec spec = parse_format_or_extension("auto:percent");
  // Changes the spec in place and touches only the extension: the name "percent" survives from
  // "auto:percent" to "jl:percent".
  ASSERT_TRUE(resolve_auto_extension(spec, julia));
  EXPECT_EQ(format_to_string(spec), "jl:percent");

  // On failure the spec must keep ".auto", so the caller still holds what it passed in.
  FormatSpec unresolved = parse_format_or_extension("script");
  auto status = resolve_auto_extension(unresolved, Json::object());
  ASSERT_FALSE(status);
  EXPECT_EQ(spec_text(unresolved, "extension"), ".auto");

  // An extension that is already concrete succeeds unchanged, even though the metadata points to
  // Julia.
  FormatSpec concrete = parse_format_or_extension("md");
  EXPECT_TRUE(resolve_auto_extension(concrete, julia));
  EXPECT_EQ(format_to_string(concrete), "md");
}

TEST(FormatCheck, ErrorsInOrder) {
  // The offending value is shown as JSON, hence the double quotes inside the single ones.
  EXPECT_EQ(check_error(R"({"extension": ".py", "rst2md": "yes"})"),
            "Format option 'rst2md' should be a bool, not '\"yes\"'");
  // The number 1 isn't taken as a bool. Only one error is reported, and here the wrong type comes
  // before the unknown key.
  EXPECT_EQ(check_error(R"({"extension": ".py", "rst2md": 1, "zzz": true})"),
            "Format option 'rst2md' should be a bool, not '1'");
  EXPECT_EQ(check_error(R"({"extension": ".py", "zzz": true})"),
            "Unknown format option 'zzz' - should be one of 'comment_magics', 'hide_notebook_metadata', "
            "'root_level_metadata_as_raw_cell', 'split_at_heading', 'rst2md', 'cell_metadata_json', 'use_runtools', "
            "'doxygen_equation_markers', 'notebook_metadata_filter', 'root_level_metadata_filter', "
            "'cell_metadata_filter', 'cell_markers', 'custom_cell_magics'");
  // A bad format name is reported ahead of both the unknown option and the missing extension.
  EXPECT_EQ(check_error(R"({"format_name": "nope", "zzz": 1})").substr(0, 30), "nope is not a valid format nam");
  // A name that isn't a string is passed over as if absent, while an extension that isn't a string
  // counts as missing.
  EXPECT_EQ(check_error(R"({"format_name": 3, "extension": ".py"})"), "(no error)");
  EXPECT_EQ(check_error(R"({"format_name": "percent"})"), "Missing format extension");
  EXPECT_EQ(check_error(R"({"extension": 5})"), "Missing format extension");
  // ".auto" passes without being resolved, and the number given for cell_markers is accepted: it
  // isn't held to a type the way rst2md is.
  EXPECT_EQ(check_error(R"({"extension": ".auto", "comment_magics": true, "cell_markers": 1})"), "(no error)");
  // Extensions are matched with their case, unlike aliases.
  EXPECT_EQ(check_error(R"({"extension": ".PY"})").substr(0, 58),
            "Extension '.PY' is not a notebook extension. Please use on");
}

// A text that parse_format rejects becomes the extension itself, with a dot put in front when it
// has none.
TEST(FormatOrExtension, NeverFails) {
  EXPECT_EQ(parse_format_or_extension("xyz"), spec_of(R"({"extension": ".xyz"})"));
  EXPECT_EQ(parse_format_or_extension(".xyz"), spec_of(R"({"extension": ".xyz"})"));
  EXPECT_EQ(parse_format_or_extension("py:percent"), spec_of(R"({"extension": ".py", "format_name": "percent"})"));
}

TEST(FormatList, DropsEmptyAndFailingPieces) {
  // Four pieces give two entries: the empty one and the unknown "foo" are dropped without failing
  // the list, and " md " is read without its blanks.
  auto list = parse_format_list("py:percent,,foo, md ");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(format_list_to_string(list), "py:percent,md");
  EXPECT_TRUE(parse_format_list("").empty());
  EXPECT_TRUE(parse_format_list(",,").empty());
  EXPECT_EQ(format_list_to_string(parse_format_list("\t, ,md")), "md");  // blank pieces print as nothing
  // An unresolved ".auto" entry is dropped here and also when the metadata names no language. Of
  // these three calls, only the one with null metadata and a true flag keeps it.
  EXPECT_EQ(format_list_to_string(parse_format_list("ipynb,auto:percent")), "ipynb");
  Json nothing = Json::object();
  EXPECT_EQ(format_list_to_string(parse_format_list("ipynb,auto:percent", &nothing, true)), "ipynb");
  EXPECT_EQ(format_list_to_string(parse_format_list("ipynb,auto:percent", nullptr, true)), "ipynb,auto:percent");
  EXPECT_EQ(format_list_to_string(parse_format_list("notebooks//ipynb,scripts//py:percent")),
            "notebooks//ipynb,scripts//py:percent");
}

TEST(FormatFind, Rows) {
  auto light = find_text_format("py", "light");
  ASSERT_TRUE(light);
  EXPECT_EQ((*light)->format_name, "light");
  EXPECT_EQ((*light)->extension, ".py");
  // Only the part after the last dot counts, and without a name the first row of that extension
  // wins, which is light for ".py".
  EXPECT_EQ((*find_text_format("nb.py"))->format_name, "light");
  EXPECT_EQ((*find_text_format(".md"))->format_name, "markdown");
  EXPECT_EQ((*find_text_format(".R"))->format_name, "light");
  EXPECT_EQ((*find_text_format(".R", "spin"))->header_prefix, "#'");
  // The choices are the names that have a row for this extension, in table order.
  EXPECT_EQ(find_text_format(".py", "quarto").error().message,
            "Format 'quarto' is not associated to extension '.py'. Please choose one of: light, nomarker, percent, "
            "hydrogen, sphinx, marimo.");
  EXPECT_EQ(find_text_format("txt").error().message, "No format associated to extension '.txt'");
  // An unknown extension is reported before the name is looked at.
  EXPECT_EQ(find_text_format(".txt", "light").error().message, "No format associated to extension '.txt'");
}

// The format name plays no part, so two specs that differ only in it share a path, while a suffix
// on one side alone makes them differ.
TEST(FormatSamePath, ComparesExtensionPrefixSuffix) {
  EXPECT_TRUE(same_format_path(spec_of(R"({"extension": ".py", "format_name": "percent"})"),
                               spec_of(R"({"extension": ".py"})")));
  EXPECT_FALSE(
      same_format_path(spec_of(R"({"extension": ".py", "suffix": ".nb"})"), spec_of(R"({"extension": ".py"})")));
  EXPECT_FALSE(same_format_path(spec_of(R"({"extension": ".py", "prefix": "a/"})"),
                                spec_of(R"({"extension": ".py", "prefix": "b/"})")));
  EXPECT_TRUE(same_format_path({}, {}));
}

TEST(FormatDefaultName, Cases) {
  struct Case {
    const char* metadata;
    const char* extension;
    // Used only when the metadata has no formats of its own: a recorded "ipynb" hides the default
    // "py:percent", and the answer is then "light".
    std::optional<std::string_view> defaults;
    // When true, an unnamed entry is passed over, so "ipynb,py,py:hydrogen" gives "hydrogen", and
    // a script extension with nothing recorded falls back to its first format. When false, the
    // plain "py" entry settles it and no name is given.
    bool explicit_default;
    // Empty when there is no name to give, as for ".md" and the unknown ".txt" even with
    // explicit_default set.
    std::optional<std::string> name;
  } cases[] = {
      {R"({"nbweaver": {"text_representation": {"extension": ".nb.py", "format_name": "percent"}}})", "py",
       std::nullopt, true, "percent"},
      {R"({"nbweaver": {"text_representation": {"extension": ".R", "format_name": "spin"}}})", ".py", std::nullopt,
       true, "light"},
      {R"({"nbweaver": {"formats": "ipynb,py:hydrogen"}})", ".py", std::nullopt, true, "hydrogen"},
      {R"({"nbweaver": {"formats": "ipynb,py,py:hydrogen"}})", ".py", std::nullopt, true, "hydrogen"},
      {R"({"nbweaver": {"formats": "ipynb,py,py:hydrogen"}})", ".py", std::nullopt, false, std::nullopt},
      {R"({})", ".py", "ipynb,py:percent", false, "percent"},
      {R"({"nbweaver": {"formats": "ipynb"}})", ".py", "py:percent", true, "light"},
      {R"({})", ".py", std::nullopt, false, std::nullopt},
      {R"({})", ".md", std::nullopt, true, std::nullopt},
      {R"({})", ".R", std::nullopt, true, "light"},
      {R"({})", ".txt", std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_format_name(Json::parse(c.metadata), c.extension, c.defaults, c.explicit_default), c.name)
        << c.metadata << " " << c.extension;
  }
}

TEST(FormatRecordName, CopiesTheNameIntoMatchingPairs) {
  // Only the plain "py" matches: ".nb.py:light" differs by its suffix, and "auto" has to stay in
  // the list as written. The blanks around the pieces go away.
  Json metadata = Json::parse(R"({"nbweaver": {"formats": "ipynb, py ,.nb.py:light,auto"}})");
  record_format_name_in_pairs(metadata, spec_of(R"({"extension": ".py", "format_name": "percent"})"));
  EXPECT_EQ(metadata["nbweaver"]["formats"], "ipynb,py:percent,.nb.py:light,auto");

  // An empty list must leave the whole metadata as it was, unrelated keys included.
  Json without = Json::parse(R"({"nbweaver": {"formats": ""}, "x": 1})");
  Json before = without;
  record_format_name_in_pairs(without, spec_of(R"({"extension": ".py", "format_name": "percent"})"));
  EXPECT_EQ(without, before);
  // A value that isn't an object must be left alone, neither replaced nor indexed into.
  Json odd = Json::parse(R"({"nbweaver": 3})");
  record_format_name_in_pairs(odd, spec_of(R"({"extension": ".py"})"));
  EXPECT_EQ(odd, Json::parse(R"({"nbweaver": 3})"));
}

}  // namespace
}  // namespace nbw
