// Format options reach conversion from the command line and from configuration files, in the order
// command line > the notebook's own metadata > configuration > the format's default.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e_support.h"

namespace nbw::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using FormatOptionsE2e = E2eTest;

// A notebook with a magic, a tagged cell, a kernel, two headings and a cell magic of no known
// language: each option below changes something visible in its text.
std::string options_notebook(std::string_view own_metadata = "") {
  // The text starts with the comma that must follow the kernelspec entry, so an empty argument
  // adds nothing and the JSON stays valid.
  std::string own = own_metadata.empty() ? "" : ",\n  \"nbweaver\": " + std::string(own_metadata);
  // In a raw string the \n inside a source stays a backslash and an n, which the JSON reader turns
  // into the line break.
  return R"({
 "cells": [
  {"cell_type": "markdown", "id": "m1", "metadata": {}, "source": "# Title\ntext"},
  {"cell_type": "markdown", "id": "m2", "metadata": {}, "source": "## Part\nmore"},
  {"cell_type": "code", "execution_count": null, "id": "c1", "metadata": {"tags": ["demo"]}, "outputs": [],
   "source": "%matplotlib inline\nx = 1"},
  {"cell_type": "code", "execution_count": null, "id": "c2", "metadata": {}, "outputs": [], "source": "%%mylang\nhello"}
 ],
 "metadata": {
  "kernelspec": {"display_name": "Python 3", "language": "python", "name": "python3"})" +
         own + R"(
 },
 "nbformat": 4,
 "nbformat_minor": 5
})";
}

// The order of `args` matters: the first two must be "--to" and the format, because the test
// reuses just these for the run without the option, and args[3] must be the option text, which
// labels failures.
struct OptionCase {
  std::vector<std::string> args;  // besides the input and "-o -"
  std::string present;            // in the output with the option, not without it
  std::string absent;             // in the output without the option, not with it (empty: no such text)
  std::string input = "a.ipynb";
};

// Converts the same input twice, with and without the option, and compares both outputs, so a text
// that appears either way cannot pass for an effect of the option.
TEST_F(FormatOptionsE2e, EachCommandLineOptionChangesTheOutput) {
  write("a.ipynb", options_notebook());
  // `title` in the front matter is root level metadata, needed by the last case; the options
  // notebook has none.
  write("t.md", "---\ntitle: x\n---\n\n# A\n");
  // The leading "\n" in "\n%matplotlib inline" matters: the commented form "# %matplotlib inline"
  // contains the bare magic too, so without the line break the text would be found in both
  // outputs. In the same way "# %%\n" asks for a cell marker with nothing after it. An empty
  // `present` suits options that only take text away.
  const OptionCase cases[] = {
      {{"--to", "py:percent", "--opt", "comment_magics=false"}, "\n%matplotlib inline", "# %matplotlib inline"},
      {{"--to", "py:percent", "--opt", "notebook_metadata_filter=-all"}, "", "kernelspec"},
      {{"--to", "py:percent", "--opt", "cell_metadata_filter=-all"}, "# %%\n# %matplotlib", "tags"},
      {{"--to", "py:percent", "--format-options", "cell_metadata_json=true"},
       "# %% {\"tags\":[\"demo\"]}",
       "# %% tags="},
      {{"--to", "md", "--opt", "hide_notebook_metadata=true"}, "<!--\n\n---\njupyter:", ""},
      {{"--to", "md", "--opt", "split_at_heading=true"}, "", "text\n\n\n## Part"},
      {{"--to", "py:light", "--opt", "cell_markers={{{,}}}"}, "# {{{ tags=[\"demo\"]", "# + tags="},
      {{"--to", "py:percent", "--opt", "custom_cell_magics=mylang"}, "# %% language=\"mylang\"\n# hello", "# %%mylang"},
      {{"--to", "ipynb", "--opt", "root_level_metadata_as_raw_cell=false"},
       "\"root_level_metadata\"",
       "\"cell_type\": \"raw\"",
       "t.md"},
  };
  for (const OptionCase& c : cases) {
    std::vector<std::string> with = c.args;
    // Keeps the format and drops the option: the first case becomes --to py:percent, and the next
    // line adds -o - a.ipynb to both lists.
    std::vector<std::string> without = {c.args[0], c.args[1]};
    for (auto* args : {&with, &without}) args->insert(args->end(), {"-o", "-", c.input});
    CommandResult on = nbweaver(with);
    CommandResult off = nbweaver(without);
    // Fatal, because comparing the output of a failed run would only add misleading failures.
    ASSERT_EQ(on.exit_status, 0) << on.err;
    ASSERT_EQ(off.exit_status, 0) << off.err;
    // For example "comment_magics=false".
    const std::string& option = c.args[3];
    if (!c.present.empty()) {
      EXPECT_THAT(on.out, HasSubstr(c.present)) << option;
      EXPECT_THAT(off.out, Not(HasSubstr(c.present))) << option;
    }
    if (!c.absent.empty()) {
      EXPECT_THAT(on.out, Not(HasSubstr(c.absent))) << option;
      EXPECT_THAT(off.out, HasSubstr(c.absent)) << option;
    }
  }
}

// `rst2md` converts sphinx text when reading only: asking for it when writing sphinx is refused
// with the reason, and nothing is written.
TEST_F(FormatOptionsE2e, Rst2mdIsRefusedWhenWritingSphinx) {
  write("a.ipynb", options_notebook());
  // The same conversion without the option must work first, which ties the refusal below to
  // `rst2md` and not to the sphinx format.
  CommandResult plain = nbweaver({"--to", "py:sphinx", "-o", "-", "a.ipynb"});
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_THAT(plain.out, HasSubstr("x = 1"));
  // Leaves out "-o -", so a run that went ahead would create a.py; the last check depends on that.
  CommandResult refused = nbweaver({"--to", "py:sphinx", "--opt", "rst2md=true", "a.ipynb"});
  // An option that is known but refused here ends with 1, unlike the misspelt keys and values
  // tested below, which end with 2.
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_THAT(refused.err, HasSubstr("Error: The 'rst2md' option is a read only option."));
  EXPECT_FALSE(exists("a.py"));
}

// Here the option acts on the reader, so the proof is the number of cells in the resulting
// notebook and not a piece of text.
TEST_F(FormatOptionsE2e, OptionsSteerReadingAndNaming) {
  write("t.md", "# A\ntext\n\n## B\nmore\n");
  CommandResult plain = nbweaver({"--from", "md", "--to", "ipynb", "-o", "-", "t.md"});
  CommandResult split =
      nbweaver({"--from", "md", "--opt", "split_at_heading=true", "--to", "ipynb", "-o", "-", "t.md"});
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  ASSERT_EQ(split.exit_status, 0) << split.err;
  // By default both headings and their paragraphs stay in one markdown cell; with the option, "##
  // B" starts a second one.
  EXPECT_EQ(parse_notebook(plain.out).cells.size(), 1u);
  EXPECT_EQ(parse_notebook(split.out).cells.size(), 2u);

  write("a.ipynb", options_notebook());
  // The suffix goes between the stem and the extension, so a.ipynb becomes a.nb.py. The check on
  // a.py shows that the plain name is not written as well.
  ASSERT_EQ(nbweaver({"--to", "py:percent", "--opt", "suffix=.nb", "a.ipynb"}).exit_status, 0);
  EXPECT_TRUE(exists("a.nb.py"));
  EXPECT_FALSE(exists("a.py"));
}

// A mistake in the key and one in the value must both stop the run with status 2 before a file is
// written.
TEST_F(FormatOptionsE2e, BadKeysAndValuesAreCommandLineMistakes) {
  write("a.ipynb", options_notebook());
  struct Case {
    std::string option;
    std::string message;
  };
  // The first message is matched up to the first suggested key, which leaves the rest of the list
  // open. The second ends in a line break, so nothing may follow it on its line; the rejected
  // value appears as a JSON string, hence the double quotes inside the single ones.
  const Case cases[] = {
      {"coment_magics=false", "Error: Unknown format option 'coment_magics' - should be one of 'comment_magics'"},
      {"comment_magics=flase", "Error: Format option 'comment_magics' should be a bool, not '\"flase\"'\n"},
  };
  for (const Case& c : cases) {
    CommandResult r = nbweaver({"--to", "py:percent", "--opt", c.option, "a.ipynb"});
    EXPECT_EQ(r.exit_status, 2) << c.option;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.option;
    // Since no case may create a.py, nothing has to be cleaned up between rounds.
    EXPECT_FALSE(exists("a.py")) << c.option;
  }
}

// One configuration stays in place for the whole test while the stronger sources are added one at
// a time, so each change in the output comes from the newly added source.
TEST_F(FormatOptionsE2e, ConfigurationRanksBelowTheNotebookAndTheCommandLine) {
  // Three keys at once: the run below must show the bare magic and neither the kernelspec nor the
  // tags.
  write("nbweaver.toml",
        "comment_magics = false\nnotebook_metadata_filter = \"-all\"\ncell_metadata_filter = \"-all\"\n");
  write("a.ipynb", options_notebook());
  CommandResult configured = nbweaver({"--to", "py:percent", "-o", "-", "a.ipynb"});
  ASSERT_EQ(configured.exit_status, 0) << configured.err;
  EXPECT_THAT(configured.out, HasSubstr("\n%matplotlib inline"));
  EXPECT_THAT(configured.out, Not(HasSubstr("kernelspec")));
  EXPECT_THAT(configured.out, Not(HasSubstr("tags")));

  // The notebook's own option beats the configuration; the command line beats both.
  write("b.ipynb", options_notebook(R"({"comment_magics": true})"));
  // The file still says false and the notebook says true, so the commented magic shows that the
  // notebook won.
  CommandResult own = nbweaver({"--to", "py:percent", "-o", "-", "b.ipynb"});
  EXPECT_THAT(own.out, HasSubstr("# %matplotlib inline"));
  // The same notebook again, now with false on the command line: the bare magic comes back
  // although the notebook asks for true.
  CommandResult command_line = nbweaver({"--to", "py:percent", "--opt", "comment_magics=false", "-o", "-", "b.ipynb"});
  EXPECT_THAT(command_line.out, HasSubstr("\n%matplotlib inline"));

  // Reading a script follows the configuration too: the magic stays as written.
  write("c.py", "# %%\n%time x = 1\n");
  CommandResult read = nbweaver({"--to", "ipynb", "-o", "-", "c.py"});
  ASSERT_EQ(read.exit_status, 0) << read.err;
  // `at` throws when there are no cells, so an empty notebook fails the test instead of reading
  // past the end.
  EXPECT_EQ(parse_notebook(read.out).cells.at(0).source, "%time x = 1");
}

// The counterpart of the command line test: the arguments stay the same in both runs and only the
// configuration file differs. Each key gets a file of its own, so one key cannot hide that another
// has no effect.
TEST_F(FormatOptionsE2e, EachConfigurationKeyChangesTheOutput) {
  write("a.ipynb", options_notebook());
  write("t.md", "---\ntitle: x\n---\n\n# A\n");
  struct ConfigCase {
    std::string config;             // the configuration file's one line
    std::vector<std::string> args;  // the whole command line, printing on standard output
    std::string present;            // in the output with the key, not without it
    std::string absent;             // in the output without the key, not with it (empty: no such text)
  };
  const std::vector<std::string> percent = {"--to", "py:percent", "-o", "-", "a.ipynb"};
  const std::vector<std::string> md = {"--to", "md", "-o", "-", "a.ipynb"};
  // The two filter keys and their `default_` forms expect the same texts, as this notebook sets no
  // filter itself.
  const ConfigCase cases[] = {
      {"comment_magics = false", percent, "\n%matplotlib inline", "# %matplotlib inline"},
      {"notebook_metadata_filter = \"-all\"", percent, "", "kernelspec"},
      {"default_notebook_metadata_filter = \"-all\"", percent, "", "kernelspec"},
      {"cell_metadata_filter = \"-all\"", percent, "# %%\n# %matplotlib", "tags"},
      {"default_cell_metadata_filter = \"-all\"", percent, "# %%\n# %matplotlib", "tags"},
      {"hide_notebook_metadata = true", md, "<!--\n\n---\njupyter:", ""},
      {"split_at_heading = true", md, "", "text\n\n\n## Part"},
      {"cell_markers = \"{{{,}}}\"", {"--to", "py:light", "-o", "-", "a.ipynb"}, "# {{{ tags=[\"demo\"]", "# + tags="},
      {"root_level_metadata_as_raw_cell = false",
       {"--to", "ipynb", "-o", "-", "t.md"},
       "\"root_level_metadata\"",
       "\"cell_type\": \"raw\""},
  };
  for (const ConfigCase& c : cases) {
    // The file of the previous round would otherwise still apply to the run without the key. In
    // the first round there is nothing to remove, which is not an error.
    std::filesystem::remove(path("nbweaver.toml"));
    CommandResult off = nbweaver(c.args);
    write("nbweaver.toml", c.config + "\n");
    CommandResult on = nbweaver(c.args);
    ASSERT_EQ(on.exit_status, 0) << c.config << "\n" << on.err;
    ASSERT_EQ(off.exit_status, 0) << c.config << "\n" << off.err;
    // A value of the wrong type only causes a warning and leaves the status at 0, as the last test
    // shows, so the status alone would not prove that the key was accepted.
    EXPECT_EQ(on.err.find("Warning"), std::string::npos) << c.config << "\n" << on.err;
    if (!c.present.empty()) {
      EXPECT_THAT(on.out, HasSubstr(c.present)) << c.config;
      EXPECT_THAT(off.out, Not(HasSubstr(c.present))) << c.config;
    }
    if (!c.absent.empty()) {
      EXPECT_THAT(on.out, Not(HasSubstr(c.absent))) << c.config;
      EXPECT_THAT(off.out, HasSubstr(c.absent)) << c.config;
    }
  }
}

// Checks the two commands against each other: --paired-paths says which files belong together, and
// --sync must then create those files and no others.
TEST_F(FormatOptionsE2e, PairedPathsAndSyncAgreeOnConfiguredFormats) {
  write("nbweaver.toml", "formats = \"ipynb,py:percent\"\n");
  write("a.ipynb", options_notebook());
  CommandResult listed = nbweaver({"--paired-paths", "a.ipynb"});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  // The notebook comes first, then its pair, one path a line and relative like the argument.
  EXPECT_EQ(listed.out, "a.ipynb\na.py\n");
  ASSERT_EQ(nbweaver({"--sync", "a.ipynb"}).exit_status, 0);
  EXPECT_TRUE(exists("a.py"));

  // Each configuration file kind and each way of naming the pairs: --sync writes exactly the
  // files --paired-paths lists (the notebook sits in nb/ of the folder holding the configuration).
  struct Case {
    std::string file;                  // the configuration file's name
    std::string formats;               // its `formats`
    std::vector<std::string> listing;  // --paired-paths, inside the case's folder
  };
  // The listings show how the prefixes work for a notebook in nb/: ".nb.py" changes the end of the
  // name, "../scripts//" leads to a sibling folder, and "nb///" with "py///" swaps one folder for
  // the other. With "auto" the extension comes from the notebook's language, here .py.
  const Case cases[] = {
      {"nbweaver.toml", "ipynb,.nb.py:light,md", {"nb/a.ipynb", "nb/a.nb.py", "nb/a.md"}},
      {"pyproject.toml", "ipynb,auto:percent", {"nb/a.ipynb", "nb/a.py"}},
      {"nbweaver.toml", "ipynb,../scripts//py:percent", {"nb/a.ipynb", "scripts/a.py"}},
      {"pyproject.toml", "nb///ipynb,py///py:percent", {"nb/a.ipynb", "py/a.py"}},
  };
  // Numbered folders keep the cases apart. The nbweaver.toml written above stays in the parent
  // folder, so the cases whose formats differ from it also show that the nearer configuration is
  // used.
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = "case" + std::to_string(++n);
    // In pyproject.toml the keys belong under the tool's own table; nbweaver.toml has them at the
    // top level.
    const std::string header = c.file == "pyproject.toml" ? "[tool.nbweaver]\n" : "";
    write(folder + "/" + c.file, header + "formats = \"" + c.formats + "\"\n");
    write(folder + "/nb/a.ipynb", options_notebook());
    std::string expected;
    // The paths are expected as seen from the test folder: the first case gives case1/nb/a.ipynb,
    // case1/nb/a.nb.py and case1/nb/a.md, each on its own line. The comparison below includes this
    // order.
    for (const std::string& file : c.listing) expected += folder + "/" + file + "\n";
    CommandResult paths = nbweaver({"-q", "--paired-paths", folder + "/nb/a.ipynb"});
    ASSERT_EQ(paths.exit_status, 0) << c.formats << "\n" << paths.err;
    EXPECT_EQ(paths.out, expected) << c.formats;

    CommandResult synced = nbweaver({"-q", "--sync", folder + "/nb/a.ipynb"});
    ASSERT_EQ(synced.exit_status, 0) << c.formats << "\n" << synced.err;
    std::vector<std::string> written;
    // Searches the whole case folder, because a pair may land outside nb/, as scripts/a.py does.
    // This also catches files written to a wrong place.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path(folder))) {
      // The prefix keeps the configuration file out of the result.
      if (entry.is_regular_file() && entry.path().filename().string().starts_with("a.")) {
        written.push_back(std::filesystem::relative(entry.path(), path(folder)).string());
      }
    }
    // A copy, as the cases are const. Both sides are sorted because the order of directory
    // iteration is unspecified.
    std::vector<std::string> listed = c.listing;
    std::sort(written.begin(), written.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(written, listed) << c.formats;
  }
}

// Two notebooks in one run, since a warning repeated for each notebook would go unnoticed with a
// single one.
TEST_F(FormatOptionsE2e, ABrokenConfigurationIsReportedOnceAndIgnored) {
  // The doubled equals sign is a TOML syntax error, so no key can be taken from the file.
  write("nbweaver.toml", "comment_magics = = false\n");
  write("a.ipynb", options_notebook());
  write("b.ipynb", options_notebook());
  CommandResult r = nbweaver({"--to", "py:percent", "a.ipynb", "b.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] Warning: "));
  EXPECT_THAT(r.err, HasSubstr("nbweaver.toml"));
  size_t first = r.err.find("Warning:");
  // Searching from just after the first match finds a second warning, if there is one. That the
  // first exists is checked above.
  EXPECT_EQ(r.err.find("Warning:", first + 1), std::string::npos) << r.err;
  EXPECT_THAT(read("a.py"), HasSubstr("# %matplotlib inline"));  // the broken file changed nothing

  write("nbweaver.toml", "comment_magics = \"no\"\n");  // a key of the wrong type
  // This time the file parses and only the value has the wrong type. The conversion still succeeds
  // with a warning, whereas a bad value given with --opt ends the run with status 2.
  CommandResult typed = nbweaver({"--to", "py:percent", "a.ipynb"});
  ASSERT_EQ(typed.exit_status, 0) << typed.err;
  EXPECT_THAT(typed.err, HasSubstr("Warning: "));
}

}  // namespace
}  // namespace nbw::e2e
