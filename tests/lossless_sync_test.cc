// Syncing and updating touch only what changed; "auto" in paired formats; nbformat 3 notebooks;
// text notebooks on standard input.
#include <gmock/gmock.h>
#include <sys/time.h>

#include <algorithm>
#include <filesystem>

#include "e2e_support.h"
#include "model/json.h"

namespace nbw::e2e {
namespace {

namespace fs = std::filesystem;

using ::testing::HasSubstr;

using LosslessSync = E2eTest;

// Moves the modification time of a file `seconds` away from now, so "newest" does not depend on timing.
void set_age(const std::string& path, int seconds) {
  struct timeval now {};
  ::gettimeofday(&now, nullptr);
  struct timeval times[2] = {{now.tv_sec + seconds, 0}, {now.tv_sec + seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// A cell's source as one text: notebooks saved by Jupyter keep it as a list of lines.
std::string source_text(const Json& source) {
  if (!source.is_array()) return source.get<std::string>();
  std::string text;
  for (const Json& line : source) text += line.get<std::string>();
  return text;
}

// A one-line edit of a script: the script line that alone holds `cell_line`, a line of cell `cell`.
struct LineEdit {
  size_t cell = 0;
  std::string cell_line;
  size_t script_line = 0;
};

// Finds a line of a code cell (else of any cell) that shows exactly once in the script, at the end
// of a single script line; lines that a format may comment or escape are passed over.
std::optional<LineEdit> find_line_to_edit(const Json& nb, const std::vector<std::string>& script) {
  for (const char* wanted : {"code", "markdown", "raw"}) {
    for (size_t c = 0; c < nb["cells"].size(); ++c) {
      const Json& cell = nb["cells"][c];
      if (cell["cell_type"] != wanted) continue;
      for (const std::string& line : split_lines(source_text(cell["source"]))) {
        if (line.size() < 4 || line.starts_with('#') || line.starts_with('%')) continue;
        size_t holding = 0, ending = 0, at = 0;
        for (size_t s = 0; s < script.size(); ++s) {
          if (script[s].find(line) != std::string::npos) ++holding;
          if (script[s].ends_with(line)) ending++, at = s;
        }
        if (holding == 1 && ending == 1) return LineEdit{c, line, at};
      }
    }
  }
  // Cells that repeat one another: the last line of the last cell, found from the end.
  for (size_t c = nb["cells"].size(); c-- > 0;) {
    for (const std::string& line : split_lines(source_text(nb["cells"][c]["source"]))) {
      if (line.size() < 4 || line.starts_with('#') || line.starts_with('%')) continue;
      for (size_t s = script.size(); s-- > 0;) {
        if (script[s].ends_with(line)) return LineEdit{c, line, s};
      }
    }
  }
  return std::nullopt;
}

// The indices of the cells that differ between two notebooks (as JSON), the extra cells included.
std::vector<size_t> changed_cells(const Json& before, const Json& after) {
  std::vector<size_t> changed;
  size_t n = std::max(before["cells"].size(), after["cells"].size());
  for (size_t i = 0; i < n; ++i) {
    if (i >= before["cells"].size() || i >= after["cells"].size() || before["cells"][i] != after["cells"][i]) {
      changed.push_back(i);
    }
  }
  return changed;
}

std::string describe(const std::vector<size_t>& cells) {
  std::string text;
  for (size_t i : cells) text += " " + std::to_string(i);
  return text;
}

// The promise of pairing on every real notebook: after pairing, a sync with no edit changes no
// file at all, a one-line edit of the script changes that one cell of the notebook (every other
// cell keeps its source, outputs, count, id and metadata), and the next sync changes nothing.
class EditOneLine : public E2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EditOneLine, ChangesOnlyTheEditedCell) {
  const std::string format = GetParam();
  for (const fs::path& file : corpus_notebooks()) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name + " paired with " + format);
    for (const std::string& old : list()) fs::remove_all(path(old));
    write("nb.ipynb", read_file_or_fail(file.string()));
    CommandResult r = nbweaver({"-q", "--set-formats", "ipynb," + format, "--sync", "nb.ipynb"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_EQ(list().size(), 2u);
    const std::string script_name = list()[0] == "nb.ipynb" ? list()[1] : list()[0];
    const std::string paired = read("nb.ipynb");
    const std::string script = read(script_name);

    set_age(path("nb.ipynb"), -30);
    set_age(path(script_name), -20);
    ASSERT_EQ(nbweaver({"-q", "--sync", "nb.ipynb"}).exit_status, 0);
    EXPECT_EQ(read("nb.ipynb"), paired) << "a sync with no edit rewrote the notebook differently";
    EXPECT_EQ(read(script_name), script);

    const Json before = Json::parse(paired);
    std::vector<std::string> lines = split_lines(script);
    std::optional<LineEdit> edit = find_line_to_edit(before, lines);
    ASSERT_TRUE(edit) << "no line to edit";
    lines[edit->script_line] += " edited";
    write(script_name, join_lines(lines));
    set_age(path("nb.ipynb"), -10);
    r = nbweaver({"-q", "--sync", "nb.ipynb"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string synced = read("nb.ipynb");
    const Json after = Json::parse(synced);
    EXPECT_EQ(describe(changed_cells(before, after)), " " + std::to_string(edit->cell));
    EXPECT_THAT(source_text(after["cells"][edit->cell]["source"]), HasSubstr(edit->cell_line + " edited"));
    EXPECT_EQ(after["metadata"], before["metadata"]);

    set_age(path("nb.ipynb"), -5);
    ASSERT_EQ(nbweaver({"-q", "--sync", "nb.ipynb"}).exit_status, 0);
    EXPECT_EQ(read("nb.ipynb"), synced) << "a second sync changed the notebook";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EditOneLine, ::testing::Values("py:percent", "py:light", "py:hydrogen"));

// The smallest case of the above: Jupyter keeps a final line feed in many sources, which a script
// cannot show; neither the line feed nor the cell's metadata may change when the script is synced.
TEST_F(LosslessSync, UnchangedCellsKeepTheirSourceAndMetadataInEveryCombiningAction) {
  const std::string notebook = R"({
 "cells": [
  {"cell_type": "code", "execution_count": 1, "id": "a", "metadata": {"scrolled": true},
   "outputs": [{"name": "stdout", "output_type": "stream", "text": ["1\n"]}], "source": "print(1)\n"},
  {"cell_type": "markdown", "id": "b", "metadata": {}, "source": "Text\n\n"},
  {"cell_type": "code", "execution_count": 2, "id": "c", "metadata": {}, "outputs": [], "source": "y = 2\n"}
 ],
 "metadata": {"kernelspec": {"display_name": "Python 3", "language": "python", "name": "python3"}},
 "nbformat": 4, "nbformat_minor": 5
})";
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"sync", {"-q", "--sync", "nb.py"}},
      {"update", {"-q", "--update", "--to", "ipynb", "nb.py"}},
      {"pipe", {"-q", "--pipe-fmt", "py:percent", "--pipe", "sed 's/y = 2/y = 3/'", "nb.ipynb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("nb.ipynb", notebook);
    ASSERT_EQ(nbweaver({"-q", "--set-formats", "ipynb,py:percent", "--sync", "nb.ipynb"}).exit_status, 0);
    const Json before = Json::parse(read("nb.ipynb"));
    write("nb.py", [&] {
      std::string script = read("nb.py");
      size_t at = script.find("y = 2");
      return script.replace(at, 5, "y = 3");
    }());
    set_age(path("nb.ipynb"), -10);
    CommandResult r = nbweaver(c.args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Json after = Json::parse(read("nb.ipynb"));
    EXPECT_EQ(after["cells"][0], before["cells"][0]);
    EXPECT_EQ(after["cells"][1], before["cells"][1]);
    EXPECT_EQ(source_text(after["cells"][2]["source"]), "y = 3");
    EXPECT_EQ(after["cells"][2]["id"], "c");
    EXPECT_EQ(after["cells"][2]["metadata"], Json::object());
    EXPECT_EQ(after["metadata"], before["metadata"]);
  }
}

TEST_F(LosslessSync, AutoInPairedFormatsFollowsTheNotebookLanguage) {
  const std::string no_language =
      R"({"cells": [{"cell_type": "code", "execution_count": null, "metadata": {}, "outputs": [], "source": "x = 1"}],
          "metadata": {}, "nbformat": 4, "nbformat_minor": 5})";
  const std::string fix =
      "Error: Cannot resolve 'auto' in the paired formats 'ipynb,auto:percent': the notebook has "
      "no language information. Name its language with --set-kernel (for example --set-kernel "
      "python), or replace 'auto' with an actual script extension (for example py:percent).\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"sync without language", {"-q", "--set-formats", "ipynb,auto:percent", "--sync", "nb.ipynb"}, fix, {"nb.ipynb"}},
      {"sync with a kernel",
       {"-q", "--set-formats", "ipynb,auto:percent", "--set-kernel", "python", "--sync", "nb.ipynb"},
       "",
       {"nb.ipynb", "nb.py"}},
      {"sync with an R kernel",
       {"-q", "--set-formats", "ipynb,auto:percent", "--set-kernel", "R", "--sync", "nb.ipynb"},
       "",
       {"nb.R", "nb.ipynb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& old : list()) fs::remove_all(path(old));
    write("nb.ipynb", no_language);
    CommandResult r = nbweaver(c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(list(), c.files);
  }

  // Formats stored in the notebook: the listing and a sync from a newer script resolve them too.
  for (const std::string& old : list()) fs::remove_all(path(old));
  write("nb.ipynb", no_language);
  ASSERT_EQ(nbweaver({"-q", "--set-formats", "ipynb,auto:percent", "nb.ipynb"}).exit_status, 0);
  CommandResult r = nbweaver({"-q", "--paired-paths", "nb.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, fix);
  ASSERT_EQ(nbweaver({"-q", "--set-kernel", "python", "nb.ipynb"}).exit_status, 0);
  r = nbweaver({"-q", "--paired-paths", "nb.ipynb"});
  EXPECT_EQ(r.out, "nb.ipynb\nnb.py\n");
  ASSERT_EQ(nbweaver({"-q", "--sync", "nb.ipynb"}).exit_status, 0);
  write("nb.py", read("nb.py") + "\n# %%\nz = 26\n");
  set_age(path("nb.ipynb"), -10);
  ASSERT_EQ(nbweaver({"-q", "--sync", "nb.ipynb"}).exit_status, 0);
  EXPECT_THAT(read("nb.ipynb"), HasSubstr("z = 26"));

  // A language without a script format names the fix as well.
  write("sql.ipynb", R"({"cells": [], "metadata": {"language_info": {"name": "sql", "file_extension": ".sql"}},
                        "nbformat": 4, "nbformat_minor": 5})");
  r = nbweaver({"-q", "--set-formats", "ipynb,auto:percent", "--sync", "sql.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, HasSubstr("'.sql'"));
  EXPECT_EQ(list(), (std::vector<std::string>{"nb.ipynb", "nb.py", "sql.ipynb"}));
  // Formats stored earlier are checked when they are used.
  ASSERT_EQ(nbweaver({"-q", "--update-metadata", R"({"nbweaver": {"formats": "ipynb,auto:percent"}})", "sql.ipynb"})
                .exit_status,
            0);
  r = nbweaver({"-q", "--sync", "sql.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, HasSubstr("'.sql'"));
  EXPECT_EQ(list(), (std::vector<std::string>{"nb.ipynb", "nb.py", "sql.ipynb"}));
}

// Jupyter's nbformat library is the reference for the upgrade: every corpus notebook saved as
// nbformat 3 by it, and a notebook with every v3 construct, must read as nbformat reads them.
TEST_F(LosslessSync, Nbformat3NotebooksReadAsJupyterReadsThem) {
  static const char* downgrade =
      "import sys, nbformat\n"
      "for src in sys.argv[2:]:\n"
      "    nb = nbformat.read(src, as_version=4)\n"
      "    nbformat.write(nbformat.convert(nb, 3), sys.argv[1] + '/' + src.rsplit('/', 1)[1], version=3)\n";
  std::vector<std::string> argv{"/usr/bin/python3", "-c", downgrade, path("v3")};
  fs::create_directories(path("v3"));
  for (const fs::path& file : corpus_notebooks()) argv.push_back(file.string());
  CommandResult made = run_command(argv, {}, dir());
  ASSERT_EQ(made.exit_status, 0) << made.err;
  copy_fixture("nbformat3_features.ipynb", "v3/features.ipynb");

  std::vector<std::string> pairs;
  for (const auto& entry : fs::directory_iterator(path("v3"))) {
    const std::string name = entry.path().filename().string();
    ASSERT_THAT(read("v3/" + name), HasSubstr("\"worksheets\"")) << name;
    CommandResult r = nbweaver({"-q", "--to", "ipynb", "-o", "v4/" + name, "v3/" + name});
    ASSERT_EQ(r.exit_status, 0) << name << ": " << r.err;
    pairs.push_back(path("v3/" + name));
    pairs.push_back(path("v4/" + name));
  }
  ASSERT_EQ(pairs.size(), 2 * (corpus_notebooks().size() + 1));
  static const char* compare =
      "import sys, nbformat\n"
      "def read(p):\n"
      "    nb = nbformat.read(p, as_version=4)\n"
      "    nbformat.validate(nb)\n"
      "    for key in ('orig_nbformat', 'orig_nbformat_minor'): nb.metadata.pop(key, None)\n"
      "    for cell in nb.cells: cell.pop('id', None)\n"
      "    return nb\n"
      "args = sys.argv[1:]\n"
      "for old, new in zip(args[::2], args[1::2]):\n"
      "    a, b = read(old), read(new)\n"
      "    if a != b:\n"
      "        diff = [i for i, (x, y) in enumerate(zip(a.cells, b.cells)) if x != y]\n"
      "        print(old, 'differs: metadata', a.metadata == b.metadata, 'cells', len(a.cells), len(b.cells), "
      "diff[:5])\n";
  std::vector<std::string> check{"/usr/bin/python3", "-c", compare};
  check.insert(check.end(), pairs.begin(), pairs.end());
  CommandResult compared = run_command(check, {}, dir());
  EXPECT_EQ(compared.exit_status, 0) << compared.err;
  EXPECT_EQ(compared.out, "");

  // The upgraded notebook is an nbformat 4 one from then on, in text formats too.
  CommandResult r = nbweaver({"-q", "--to", "py:percent", "-o", "-", "v3/features.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("# # Old notebook\n"));
  EXPECT_THAT(r.out, HasSubstr("# ### Two lines\n"));
}

TEST_F(LosslessSync, TextOnStandardInputIsReadInTheFormatItShows) {
  struct Case {
    std::string name;
    std::string input;
    std::string first_source;  // of the notebook written, or the error printed
    bool ok;
  };
  const Case cases[] = {
      {"percent script", "# %%\nx = 1\n\n# %% [markdown]\n# Text\n", "x = 1", true},
      {"light script", "# A title\n\nx = 1\n", "A title", true},
      {"markdown", "Some text\n\n```python\nx = 1\n```\n", "Some text", true},
      {"damaged notebook", "{\"cells\": [", "Error: Cannot parse stdin as ipynb", false},
      {"blank input", "\n \n", "Error: Cannot parse stdin as ipynb", false},
      {"json that is no notebook", "[1, 2]", "Error: Cannot parse stdin as ipynb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult r = nbweaver({"-q", "--to", "ipynb"}, c.input);
    if (!c.ok) {
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_THAT(r.err, ::testing::StartsWith(c.first_source));
      continue;
    }
    ASSERT_EQ(r.exit_status, 0) << r.err;
    Notebook nb = parse_notebook(r.out);
    ASSERT_FALSE(nb.cells.empty());
    EXPECT_EQ(nb.cells[0].source, c.first_source);
  }
  // A notebook on standard input is still read as one.
  CommandResult r = nbweaver({"-q", "--to", "py:percent"}, small_notebook());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("print(1 + 2)"));
}

}  // namespace
}  // namespace nbw::e2e
