// Converting files: messages, output names and folders, standard output, several notebooks, write-back.
#include <gmock/gmock.h>

#include "e2e_support.h"
#include "model/json.h"

namespace nbw::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Conversion = E2eTest;

TEST_F(Conversion, ReportsReadingAndWritingUnlessQuiet) {
  write("a.ipynb", small_notebook());
  CommandResult r = nbweaver({"--to", "ipynb", "-o", "b.ipynb", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "[nbweaver] Reading a.ipynb\n[nbweaver] Wrote b.ipynb\n");
  EXPECT_EQ(r.out, "");
  r = nbweaver({"-q", "--to", "ipynb", "-o", "c.ipynb", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  // The quiet run writes to a second name so that both results exist side by side: --quiet may
  // change the messages but not one byte of the notebook.
  EXPECT_EQ(read("b.ipynb"), read("c.ipynb"));
  EXPECT_THAT(read("b.ipynb"), EndsWith("\n}"));  // no final line feed
}

TEST_F(Conversion, AnUnreadableInputShowsOnlyTheDriversMessage) {
  write("dir/a.ipynb", small_notebook());
  // The byte 0xE9 opens a three-byte sequence in UTF-8, but a quote follows it here, so the text
  // is invalid although its JSON structure is complete.
  write("latin1.ipynb", "{\"cells\": [], \"metadata\": {\"a\": \"caf\xe9\"}, \"nbformat\": 4, \"nbformat_minor\": 5}");
  const std::pair<std::string, std::string> cases[] = {
      {"x.py", "No such file or directory"},
      {"missing.ipynb", "No such file or directory"},
      {"dir", "Is a directory"},
      {"latin1.ipynb", "the content is not valid UTF-8 text"},
  };
  for (const auto& [input, reason] : cases) {
    CommandResult r = nbweaver({"--to", "ipynb", "-o", "out.ipynb", input});
    EXPECT_EQ(r.exit_status, 1) << input;
    EXPECT_EQ(r.err, "[nbweaver] Reading " + input + "\nError: Cannot read " + input + ": " + reason + "\n");
    // This run names no output because it has to fail while reading. Quiet drops the "Reading"
    // line, and the error itself stays.
    r = nbweaver({"-q", "--to", "ipynb", input});
    EXPECT_EQ(r.err, "Error: Cannot read " + input + ": " + reason + "\n");
  }
  // One check after the loop is enough, since the first run for each input aims at this same name.
  EXPECT_FALSE(exists("out.ipynb"));
}

TEST_F(Conversion, MessagesAreUtf8EvenForFileNamesThatAreNot) {
  const std::string latin1 = "caf\xe9.ipynb";
  CommandResult r = nbweaver({"--to", "ipynb", latin1});
  EXPECT_EQ(r.exit_status, 1);
  // The file does not exist yet, so the name appears in both messages. The single byte 0xE9
  // becomes one U+FFFD in each, and comparing the whole text shows that no raw byte slips through.
  EXPECT_EQ(r.err,
            "[nbweaver] Reading caf\uFFFD.ipynb\nError: Cannot read caf\uFFFD.ipynb: No such file or directory\n");

  // Such a file is still converted; a stem that is not text names the output "notebook".
  write(latin1, small_notebook());
  r = nbweaver({"--to", "ipynb", "--opt", "suffix=.copy", latin1});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(exists("notebook.copy.ipynb"));
}

TEST_F(Conversion, DashOutputPrintsExactlyTheFileContent) {
  write("a.ipynb", small_notebook());
  CommandResult to_stdout = nbweaver({"--to", "ipynb", "-o", "-", "a.ipynb"});
  ASSERT_EQ(to_stdout.exit_status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.err, "[nbweaver] Reading a.ipynb\n");  // no "Wrote"
  // There is no --to here: the format comes from the extension of the output name, and the content
  // must still equal what the explicit format printed.
  ASSERT_EQ(nbweaver({"-o", "file.ipynb", "a.ipynb"}).exit_status, 0);
  EXPECT_EQ(to_stdout.out, read("file.ipynb"));
  // The full listing shows that "-" was taken as standard output and not as the name of a file to
  // create.
  EXPECT_EQ(list(), (std::vector<std::string>{"a.ipynb", "file.ipynb"}));
}

TEST_F(Conversion, OutputNames) {
  struct Case {
    std::vector<std::string> args;
    std::string written;  // as printed and as created, relative to the test folder
  };
  const Case cases[] = {
      {{"--to", "ipynb", "--opt", "suffix=.copy", "a.ipynb"}, "a.copy.ipynb"},  // no "./" in front
      {{"--to", "ipynb", "--opt", "suffix=.copy", "sub/a.ipynb"}, "sub/a.copy.ipynb"},
      {{"--to", "ipynb", "--opt", "suffix=.copy", "./a.ipynb"}, "./a.copy.ipynb"},
      {{"--to", ".copy.ipynb", "a.ipynb"}, "a.copy.ipynb"},  // a suffix inside the format
      {{"--to", "notebook", "plain"}, "plain.ipynb"},        // read as ipynb: it has no extension
      {{"--from", "ipynb", "--to", "ipynb", "nb.txt"}, "nb.ipynb"},
      {{"-o", "b", "a.ipynb"}, "b"},                                        // no extension: ipynb JSON
      {{"-o", "new/deeper/out.ipynb", "a.ipynb"}, "new/deeper/out.ipynb"},  // missing folders created
  };
  write("a.ipynb", small_notebook());
  const std::string expected = nbweaver({"--to", "ipynb", "-o", "-", "a.ipynb"}).out;
  // The exit status of the reference run is not kept, so this check stops an empty result from
  // becoming the text that the rows below are compared with.
  ASSERT_THAT(expected, StartsWith("{"));
  // The four inputs hold the same notebook, so one reference serves every row. Writing them again
  // each round keeps a row independent of what earlier runs did to them.
  for (const Case& c : cases) {
    write("a.ipynb", small_notebook());
    write("sub/a.ipynb", small_notebook());
    write("plain", small_notebook());
    write("nb.txt", small_notebook());
    CommandResult r = nbweaver(c.args);
    ASSERT_EQ(r.exit_status, 0) << c.written << "\n" << r.err;
    // Only the end is compared because the "Reading" line comes first. The name must be printed as
    // the row spells it, so "./a.ipynb" gives "./a.copy.ipynb" with its "./" kept.
    EXPECT_THAT(r.err, EndsWith("[nbweaver] Wrote " + c.written + "\n"));
    ASSERT_TRUE(exists(c.written)) << c.written;
    EXPECT_EQ(read(c.written), expected) << c.written;
  }
}

TEST_F(Conversion, SeveralNotebooksFoldTheirFailures) {
  write("a.ipynb", small_notebook());
  write("c.ipynb", small_notebook());
  write("bad.ipynb", "{");
  const std::vector<std::string> convert{"--to", "ipynb", "--opt", "suffix=.out"};
  // Builds one command line as common options, extra options, then paths. It starts from a fresh
  // copy of the common options, so nothing carries over from one call to the next.
  auto with = [&](std::vector<std::string> extra, std::vector<std::string> paths) {
    std::vector<std::string> args = convert;
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), paths.begin(), paths.end());
    return nbweaver(args);
  };

  // By default a failure does not end the run: c.ipynb comes after the missing file and is still
  // converted, which gives 2 converted and 1 failed out of 3.
  CommandResult r = with({}, {"a.ipynb", "missing.ipynb", "c.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, EndsWith("[nbweaver] 2 notebooks converted, 1 failed\nError: Errors processing notebooks:\n"
                              "  missing.ipynb: Cannot read missing.ipynb: No such file or directory\n"));
  EXPECT_TRUE(exists("a.out.ipynb"));
  EXPECT_TRUE(exists("c.out.ipynb"));

  r = with({"-q"}, {"missing.ipynb", "a.ipynb", "bad.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  // With --quiet the count line goes, but the folded error stays. Failures are listed in the order
  // of the paths, and a.ipynb, which succeeded between them, is not mentioned.
  EXPECT_EQ(
      r.err,
      "Error: Errors processing notebooks:\n  missing.ipynb: Cannot read missing.ipynb: No such file or directory\n"
      "  bad.ipynb: Cannot parse bad.ipynb as ipynb: syntax error while parsing object key - unexpected "
      "end of input; expected string literal at line 1, column 2\n");

  // The first run left this file behind. It has to go, or its presence could not tell whether a
  // stopped run had reached the third path.
  std::remove(path("c.out.ipynb").c_str());
  for (auto stop : std::vector<std::vector<std::string>>{{"--stop"}, {"-x", "-w"}}) {  // --stop wins
    r = with(stop, {"a.ipynb", "missing.ipynb", "c.ipynb"});
    EXPECT_EQ(r.exit_status, 1);
    // The three counts add up to the three paths. The error stands alone here, without the "Errors
    // processing notebooks" heading, because the run ended at the first failure.
    EXPECT_THAT(r.err, EndsWith("[nbweaver] Reading missing.ipynb\n[nbweaver] 1 notebook converted, 1 failed, 1 not "
                                "processed\nError: Cannot read missing.ipynb: No such file or directory\n"));
    EXPECT_FALSE(exists("c.out.ipynb"));
  }

  r = with({"--warn-only", "--quiet"}, {"a.ipynb", "missing.ipynb", "c.ipynb"});
  EXPECT_EQ(r.exit_status, 0);
  // Warnings get past --quiet, and the exit status is 0 although one input failed.
  EXPECT_EQ(r.err, "[nbweaver] Warning: missing.ipynb: Cannot read missing.ipynb: No such file or directory\n");
  // The file was removed before the stopped runs and was still absent after them, so this run must
  // have written it: the warning did not keep the third path from being processed.
  EXPECT_TRUE(exists("c.out.ipynb"));

  // One notebook, one message: no summary around a single failure.
  r = with({"-q"}, {"bad.ipynb"});
  EXPECT_EQ(r.err,
            "Error: Cannot parse bad.ipynb as ipynb: syntax error while parsing object key - unexpected end "
            "of input; expected string literal at line 1, column 2\n");
}

TEST_F(Conversion, MetadataEditsAreWrittenBackInPlace) {
  write("a.ipynb", small_notebook());
  // Neither --to nor -o is given, so the edited notebook goes back to the file it was read from.
  // The edits below build on each other in that one file.
  CommandResult r = nbweaver({"--set-kernel", "julia", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "[nbweaver] Reading a.ipynb\n[nbweaver] Setting kernel to 'julia'\n[nbweaver] Wrote a.ipynb\n");
  Json nb = Json::parse(read("a.ipynb"));
  // The one name given fills all three fields. Comparing the whole object also shows that no other
  // field of an earlier kernelspec is left.
  EXPECT_EQ(nb["metadata"]["kernelspec"], (Json{{"display_name", "julia"}, {"language", "julia"}, {"name", "julia"}}));
  EXPECT_EQ(nb["cells"][1]["outputs"].size(), 1u);  // outputs stay

  r = nbweaver({"-q", "--set-formats", "ipynb,py:percent", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Json::parse(read("a.ipynb"))["metadata"]["nbweaver"]["formats"], "ipynb,py:percent");

  r = nbweaver(
      {"-q", "--update-metadata", R"({"language_info": null, "kernelspec": {"name": "x"}, "n": [1]})", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Json metadata = Json::parse(read("a.ipynb"))["metadata"];
  // A null in the update removes the key. A stored null would still make contains() true, so this
  // tells the two apart.
  EXPECT_FALSE(metadata.contains("language_info"));
  // The julia edit above left three fields here; after the update only "name" remains.
  EXPECT_EQ(metadata["kernelspec"], (Json{{"name", "x"}}));  // replaced whole, not merged
  EXPECT_EQ(metadata["n"], Json::array({1}));

  // Taken after the successful edits and compared after the loop, so a refused value that touched
  // the file in any round would show.
  const std::string unchanged = read("a.ipynb");
  // The rows fail at different stages: valid JSON of the wrong type, a syntax error, and excessive
  // nesting. In the last, the 1001st of 100000 brackets passes the limit of 1000, so the error
  // names column 1001 and not the end of the value.
  for (auto [value, message] : std::vector<std::pair<std::string, std::string>>{
           {"[1]", "--update-metadata value must be a JSON object"},
           {"{bad",
            "--update-metadata requires valid JSON: syntax error while parsing object key - invalid "
            "literal; last read: '{b'; expected string literal at line 1, column 2"},
           {std::string(100000, '['),
            "--update-metadata requires valid JSON: nesting deeper than 1000 levels at line 1, column 1001"}}) {
    r = nbweaver({"-q", "--update-metadata", value, "a.ipynb"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Error: " + message + "\n");
  }
  EXPECT_EQ(read("a.ipynb"), unchanged);

  // Without an action a file is read and left alone, and nothing but the reading is reported.
  std::string before = read("a.ipynb");
  r = nbweaver({"a.ipynb"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "[nbweaver] Reading a.ipynb\n");
  EXPECT_EQ(read("a.ipynb"), before);
}

TEST_F(Conversion, UpdateOntoAMissingNotebookWritesItAsRead) {
  write("a.ipynb", small_notebook());
  CommandResult r = nbweaver({"-q", "--update", "--to", "ipynb", "-o", "new.ipynb", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // With no existing notebook to take anything from, --update must give the same bytes as a plain
  // conversion, printed here for comparison.
  EXPECT_EQ(read("new.ipynb"), nbweaver({"-o", "-", "a.ipynb"}).out);
}

TEST_F(Conversion, TextDestinationsAreNamedFromTheFormat) {
  write("a.ipynb", small_notebook());
  struct Case {
    std::vector<std::string> args;
    std::string written;
  };
  // A suffix goes between the stem and the extension: "a" + ".nb" + ".py" gives a.nb.py. The
  // format name after the colon does not show in the file name.
  const Case cases[] = {
      {{"--to", "py:percent", "a.ipynb"}, "a.py"},
      {{"--to", "py:percent", "--opt", "suffix=.nb", "a.ipynb"}, "a.nb.py"},
      {{"--to", "md", "a.ipynb"}, "a.md"},
      {{"--to", "auto:percent", "a.ipynb"}, "a.py"},  // the notebook's language decides
      {{"-o", "b.md", "a.ipynb"}, "b.md"},            // the format follows the output's extension
  };
  for (const Case& c : cases) {
    CommandResult r = nbweaver(c.args);
    ASSERT_EQ(r.exit_status, 0) << c.written << "\n" << r.err;
    EXPECT_THAT(r.err, EndsWith("[nbweaver] Wrote " + c.written + "\n"));
    ASSERT_TRUE(exists(c.written));
    EXPECT_THAT(read(c.written), EndsWith("\n"));  // text files end with a line feed
  }
  // The auto:percent row was the last to write a.py, so the cell marker here shows that its
  // percent part was obeyed as well as its extension.
  EXPECT_THAT(read("a.py"), HasSubstr("# %%"));
  EXPECT_THAT(read("a.md"), HasSubstr("```python"));

  CommandResult to_stdout = nbweaver({"--to", "md", "-o", "-", "a.ipynb"});
  ASSERT_EQ(to_stdout.exit_status, 0);
  // The file gets a final line feed when the text lacks one; standard output gets the text as it is.
  const std::string& text = to_stdout.out;
  // The condition groups as (empty or no final line feed), then the choice: "x" becomes "x\n" and
  // "x\n" stays. The empty test must come first, since back() on an empty string is undefined.
  EXPECT_EQ(text.empty() || text.back() != '\n' ? text + "\n" : text, read("a.md"));
}

TEST_F(Conversion, TextOnStandardInputBecomesANotebookOnStandardOutput) {
  // The second argument is the text for standard input. With no path and no -o the notebook goes
  // to standard output, and stderr stays empty even without -q.
  CommandResult r = nbweaver({"--from", "py:percent", "--to", "ipynb"}, "# %%\nx = 1\n\n# %% [markdown]\n# Hi\n");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Json nb = Json::parse(r.out);
  ASSERT_EQ(nb["cells"].size(), 2u);
  // The blank line before the next marker separates the cells and is not part of the source.
  EXPECT_EQ(nb["cells"][0]["source"], "x = 1");
  EXPECT_EQ(nb["cells"][1]["cell_type"], "markdown");
}

TEST_F(Conversion, VersionWarningsAndErrorsOfTheTextWriter) {
  std::string v46 = small_notebook();
  // The text replaced is 19 characters long. If the sample notebook stopped containing it, rfind
  // would return npos and replace would throw, so the test could not go on with an unchanged
  // version.
  v46.replace(v46.rfind("\"nbformat_minor\": 5"), 19, "\"nbformat_minor\": 6");
  write("new.ipynb", v46);
  CommandResult r = nbweaver({"-q", "--to", "py:percent", "new.ipynb"});  // printed even with --quiet
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "Warning: Notebooks in nbformat version 4.6 have not been tested.\n");

  write("old.ipynb", R"({"cells": [], "metadata": {}, "nbformat": 3, "nbformat_minor": 0})");
  r = nbweaver({"-q", "--to", "py", "old.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: Unsupported nbformat version 3.0\n");
  // The version is refused before the output is created, so no empty script is left.
  EXPECT_FALSE(exists("old.py"));
}

TEST_F(Conversion, UpdateKeepsTheOutputsOfTheExistingNotebook) {
  write("a.ipynb", small_notebook());
  ASSERT_EQ(nbweaver({"-q", "--to", "py:percent", "a.ipynb"}).exit_status, 0);
  std::string script = read("a.py");
  // The edit replaces the 12 characters of the call with a longer line. The cell's source now
  // differs from the one in a.ipynb, and --update must still match the two.
  script.replace(script.find("print(1 + 2)"), 12, "print(1 + 2)  # checked");
  write("a.py", script);

  CommandResult r = nbweaver({"--update", "--to", "ipynb", "a.py"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, EndsWith("[nbweaver] Wrote a.ipynb\n"));
  // The notebook was saved by Jupyter, so it stays in Jupyter's layout (sources as lists of lines).
  Json nb = Json::parse(read("a.ipynb"));
  // The source comes from the script, while the output text and the count checked next can only
  // come from the old notebook.
  EXPECT_EQ(nb["cells"][1]["source"], Json::array({"print(1 + 2)  # checked"}));
  EXPECT_EQ(nb["cells"][1]["outputs"][0]["text"], Json::array({"3\n"}));
  EXPECT_EQ(nb["cells"][1]["execution_count"], 1);

  // Without --update the outputs are gone.
  ASSERT_EQ(nbweaver({"-q", "--to", "ipynb", "a.py"}).exit_status, 0);
  EXPECT_EQ(Json::parse(read("a.ipynb"))["cells"][1]["outputs"], Json::array());
}

TEST_F(Conversion, BadFormatStringsAreReported) {
  write("a.ipynb", small_notebook());
  CommandResult r = nbweaver({"-q", "--to", "py:nonsense", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: Format error: "));
  // a.py is the name a valid py format would have given, so its absence shows that the format was
  // rejected before anything was written.
  EXPECT_FALSE(exists("a.py"));
}

}  // namespace
}  // namespace nbw::e2e
