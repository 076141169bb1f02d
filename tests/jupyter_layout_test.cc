// Notebooks saved by Jupyter stay byte for byte as Jupyter saves them: the layout agrees with
// python3-nbformat's writer, and pairing and syncing in a git repository only changes what changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "e2e_support.h"
#include "model/ipynb_layout.h"

namespace nbw::e2e {
namespace {

namespace fs = std::filesystem;

using JupyterLayout = E2eTest;

// Saves notebooks the way Jupyter does: read to version 4, write with a final line feed.
// Arguments: pairs of source and destination paths.
constexpr const char* kJupyterSave = R"(import sys, logging, nbformat
logging.disable(logging.CRITICAL)
args = sys.argv[1:]
for src, dst in zip(args[0::2], args[1::2]):
    with open(src, encoding="utf-8") as f:
        nb = nbformat.read(f, as_version=4)
    with open(dst, "w", encoding="utf-8", newline="") as f:
        nbformat.write(nb, f)
)";

// As kJupyterSave, after recording the pairing with py:percent in the notebook metadata.
constexpr const char* kJupyterSavePaired = R"(import sys, logging, nbformat
logging.disable(logging.CRITICAL)
args = sys.argv[1:]
for src, dst in zip(args[0::2], args[1::2]):
    with open(src, encoding="utf-8") as f:
        nb = nbformat.read(f, as_version=4)
    nb.metadata["nbweaver"] = {"formats": "ipynb,py:percent"}
    with open(dst, "w", encoding="utf-8", newline="") as f:
        nbformat.write(nb, f)
)";

void run_python(const char* script, const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
  for (const auto& [from, to] : files) {
    argv.push_back(from);
    argv.push_back(to);
  }
  CommandResult r = run_command(argv, {}, "/");
  ASSERT_EQ(r.exit_status, 0) << "python3-nbformat failed: " << r.err;
}

// The corpus notebooks that Jupyter wrote: those that a Jupyter save leaves byte for byte as they are.
// `scratch` is a folder for the saved copies.
std::vector<std::string> jupyter_written(const std::string& scratch, const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : names) files.emplace_back(corpus_file(name), scratch + "/saved-" + name);
  run_python(kJupyterSave, files);
  std::vector<std::string> written;
  for (const std::string& name : names) {
    if (read_file_or_fail(scratch + "/saved-" + name) == read_file_or_fail(corpus_file(name))) written.push_back(name);
  }
  return written;
}

// The line of `py` (whole, found once) that a user edits in notebook `nb`, and the edited line:
// the first line of a cell that starts with a letter (plain code, or prose).
std::pair<std::string, std::string> editable_line(const Notebook& nb, const std::string& py) {
  for (const Cell& cell : nb.cells) {
    if (cell.cell_type == CellType::Raw) continue;
    std::string line = cell.source.substr(0, cell.source.find('\n'));
    if (line.empty() || !(std::isalpha(static_cast<unsigned char>(line[0])) || line[0] == '_')) continue;
    bool is_code = cell.cell_type == CellType::Code;
    if (!is_code) line = "# " + line;
    std::string whole = "\n" + line + "\n";
    size_t at = py.find(whole);
    if (at != std::string::npos && py.find(whole, at + 1) == std::string::npos) {
      return {line, line + (is_code ? "  # edited" : " (edited)")};
    }
  }
  return {};
}

void make_newer(const std::string& file, const std::string& than) {
  fs::last_write_time(file, fs::last_write_time(than) + std::chrono::seconds(10));
}

// Every corpus notebook, and a small one holding the rare cases (every line break Python knows,
// joined and split bundles, transient keys, numbers), comes out as nbformat writes it.
TEST_F(JupyterLayout, WritesWhatNbformatWrites) {
  std::vector<std::string> inputs;
  for (const std::string& name : corpus_names()) inputs.push_back(corpus_file(name));
  inputs.push_back(std::string(NBWEAVER_FIXTURES_DIR) + "/jupyter_layout.ipynb");
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 0; i < inputs.size(); ++i) files.emplace_back(inputs[i], path("nbformat-" + std::to_string(i)));
  run_python(kJupyterSave, files);
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string original = read_file_or_fail(inputs[i]);
    std::string expected = read("nbformat-" + std::to_string(i));
    std::string written = write_ipynb_jupyter(parse_notebook(original));
    EXPECT_TRUE(written == expected) << inputs[i] << "\n" << written.substr(0, 600);
    EXPECT_EQ(detect_ipynb_layout(expected), IpynbLayout::Jupyter) << inputs[i];
    if (expected == original) {
      EXPECT_EQ(detect_ipynb_layout(original), IpynbLayout::Jupyter) << inputs[i];
    }
  }
}

// Which layout each written notebook gets: an existing file keeps its own; a new one follows
// --opt, then the configuration, then defaults to nbweaver's.
TEST_F(JupyterLayout, ExistingFilesKeepTheirLayoutNewOnesFollowTheOptions) {
  const std::string nbweaver_text = write_ipynb(parse_notebook(small_notebook()));
  const std::string jupyter_text = write_ipynb_jupyter(parse_notebook(small_notebook()));
  struct Case {
    std::string name;
    std::string existing;  // the content of out.ipynb before the run; none when empty
    std::string config;    // the content of nbweaver.toml; none when empty
    std::vector<std::string> args;
    IpynbLayout expected;
  };
  const std::vector<std::string> convert = {"--to", "ipynb", "-o", "out.ipynb", "in.ipynb"};
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), convert.begin(), convert.end());
    return extra;
  };
  const std::string jupyter_config = "ipynb_layout = \"jupyter\"\n";
  const Case cases[] = {
      {"new file", "", "", convert, IpynbLayout::Nbweaver},
      {"new file, --opt jupyter", "", "", with({"--opt", "ipynb_layout=jupyter"}), IpynbLayout::Jupyter},
      {"new file, --format-options", "", "", with({"--format-options", " ipynb_layout = jupyter "}),
       IpynbLayout::Jupyter},
      {"new file, configured", "", jupyter_config, convert, IpynbLayout::Jupyter},
      {"--opt before configuration", "", jupyter_config, with({"--opt", "ipynb_layout=nbweaver"}),
       IpynbLayout::Nbweaver},
      {"existing Jupyter file", jupyter_text, "", with({"--opt", "ipynb_layout=nbweaver"}), IpynbLayout::Jupyter},
      {"existing nbweaver file", nbweaver_text, jupyter_config, with({"--opt", "ipynb_layout=jupyter"}),
       IpynbLayout::Nbweaver},
      {"--update of a Jupyter file", jupyter_text, "", with({"--update"}), IpynbLayout::Jupyter},
  };
  for (const Case& c : cases) {
    fs::remove_all(path("case"));
    write("case/in.ipynb", nbweaver_text);
    if (!c.existing.empty()) write("case/out.ipynb", c.existing);
    if (!c.config.empty()) write("case/nbweaver.toml", c.config);
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg.ends_with(".ipynb")) arg = path("case/" + arg);
    }
    CommandResult r = nbweaver(args);
    ASSERT_EQ(r.exit_status, 0) << c.name << ": " << r.err;
    std::string written = read("case/out.ipynb");
    EXPECT_EQ(detect_ipynb_layout(written), c.expected) << c.name;
    EXPECT_EQ(written, c.expected == IpynbLayout::Jupyter ? jupyter_text : nbweaver_text) << c.name;
  }

  // Standard output gets what a new file would; a notebook rewritten through --pipe keeps its layout.
  write("jupyter.ipynb", jupyter_text);
  EXPECT_EQ(nbweaver({"--to", "ipynb", "-o", "-"}, jupyter_text).out, nbweaver_text);
  EXPECT_EQ(nbweaver({"--to", "ipynb", "-o", "-", "--opt", "ipynb_layout=jupyter"}, nbweaver_text).out, jupyter_text);
  CommandResult piped = nbweaver({"--pipe", "cat", "--pipe-fmt", "py:percent", "jupyter.ipynb"});
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_EQ(detect_ipynb_layout(read("jupyter.ipynb")), IpynbLayout::Jupyter);

  for (const char* bad : {"ipynb_layout=Jupyter", "ipynb_layout=", "ipynb_layout=nbformat"}) {
    CommandResult r = nbweaver({"--to", "ipynb", "-o", "bad.ipynb", "--opt", bad, "jupyter.ipynb"});
    EXPECT_EQ(r.exit_status, 1) << bad;
    EXPECT_NE(r.err.find("Invalid value for ipynb_layout"), std::string::npos) << bad << ": " << r.err;
    EXPECT_FALSE(exists("bad.ipynb")) << bad;
  }
}

// Pairing, syncing, editing the script and saving from Jupyter, each followed by `git diff`.
TEST_F(JupyterLayout, SyncKeepsGitDiffsToWhatChanged) {
  std::vector<std::string> names = jupyter_written(dir(), corpus_names());
  ASSERT_FALSE(names.empty()) << "no corpus notebook was written by Jupyter";
  std::vector<std::string> notebooks;
  for (const std::string& name : names) {
    write("repo/" + name, read_file_or_fail(corpus_file(name)));
    notebooks.push_back("repo/" + name);
  }
  auto git = [&](const std::string& command) {
    CommandResult r = in_repo("git " + command);
    EXPECT_EQ(r.exit_status, 0) << "git " << command << "\n" << r.err;
    return r.out;
  };
  auto sync = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "--sync");
    args.insert(args.end(), notebooks.begin(), notebooks.end());
    CommandResult r = nbweaver(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
  };
  make_git_repo();
  git("add -A && git commit -q -m jupyter");

  // Pairing records the formats: the notebook is what Jupyter writes with that metadata.
  sync({"--set-formats", "ipynb,py:percent"});
  std::vector<std::pair<std::string, std::string>> paired;
  for (const std::string& name : names) paired.emplace_back(corpus_file(name), path("expected-" + name));
  run_python(kJupyterSavePaired, paired);
  for (const std::string& name : names) {
    EXPECT_TRUE(read("repo/" + name) == read("expected-" + name)) << name << "\n" << git("diff --stat -- " + name);
  }
  git("add -A -- '*.ipynb' '*.py' && git commit -q -m paired");

  sync({});
  EXPECT_EQ(git("status --porcelain -- '*.ipynb' '*.py'"), "") << git("diff --stat");

  // One line of each script edited: one line of the notebook changes.
  std::map<std::string, std::string> expected_stat;
  for (const std::string& name : names) {
    std::string py = name.substr(0, name.size() - 6) + ".py";
    std::string text = read("repo/" + py);
    auto [line, edited] = editable_line(parse_notebook(read("repo/" + name)), text);
    if (line.empty()) {
      ADD_FAILURE() << "no line to edit in " << py;
      continue;
    }
    text.replace(text.find("\n" + line + "\n") + 1, line.size(), edited);
    write("repo/" + py, text);
    make_newer(path("repo/" + py), path("repo/" + name));
    expected_stat[name] = "1\t1\t" + name;
    expected_stat[py] = "1\t1\t" + py;
  }
  sync({});
  std::string numstat = git("diff --numstat -- '*.ipynb' '*.py'");
  std::map<std::string, std::string> stat;
  for (size_t start = 0; start < numstat.size();) {
    size_t end = numstat.find('\n', start);
    std::string entry = numstat.substr(start, end - start);
    stat[entry.substr(entry.rfind('\t') + 1)] = entry;
    start = end == std::string::npos ? numstat.size() : end + 1;
  }
  for (const auto& [file, entry] : expected_stat) {
    EXPECT_EQ(stat[file], entry) << git("diff -- '" + file + "'").substr(0, 3000);
  }
  git("add -A -- '*.ipynb' '*.py' && git commit -q -m edited");

  // A save from Jupyter, newest now, changes nothing.
  std::vector<std::pair<std::string, std::string>> in_place;
  for (const std::string& name : names) in_place.emplace_back(path("repo/" + name), path("repo/" + name));
  run_python(kJupyterSave, in_place);
  for (const std::string& name : names) {
    make_newer(path("repo/" + name), path("repo/" + name.substr(0, name.size() - 6) + ".py"));
  }
  sync({});
  EXPECT_EQ(git("status --porcelain -- '*.ipynb' '*.py'"), "") << git("diff --stat");
}

}  // namespace
}  // namespace nbw::e2e
