// Pairing from the command line: metadata edits, --paired-paths, --sync (keeping a notebook's
// outputs through edits of its script, and never leaving a half-written file) and --update.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>

#include "e2e_support.h"
#include "model/notebook.h"

namespace nbw::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Pairing = E2eTest;

// Moves the modification time of a file `seconds` away from now, so "newest" does not depend on timing.
void set_age(const std::string& path, int seconds) {
  struct timeval now {};
  ::gettimeofday(&now, nullptr);
  struct timeval times[2] = {{now.tv_sec + seconds, 0}, {now.tv_sec + seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

std::string formats_of(const Notebook& nb) {
  if (!nb.metadata.contains("nbweaver")) return {};
  const Json& own = nb.metadata["nbweaver"];
  return own.contains("formats") && own["formats"].is_string() ? own["formats"].get<std::string>() : "";
}

// A percent script split at its cell markers: the header, then one chunk per cell.
struct PercentScript {
  std::string header;
  std::vector<std::string> cells;

  static PercentScript parse(const std::string& text) {
    PercentScript script;
    size_t at = 0;
    std::string* current = &script.header;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string line = text.substr(at, end - at);
      // "# %%time" is a commented cell magic, not a marker.
      if (line == "# %%\n" || line.starts_with("# %% ")) current = &script.cells.emplace_back();
      *current += line;
      at = end;
    }
    return script;
  }

  std::string text() const {
    std::string all = header;
    for (const std::string& cell : cells) {
      all += cell;
      if (!all.ends_with("\n\n")) all += "\n";  // every chunk stays separated from the next one
    }
    return all;
  }
};

std::string_view without_final_line_feed(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

// The first code cell after `from` whose source is non-empty and has outputs.
size_t code_cell_with_outputs(const Notebook& nb, size_t from) {
  for (size_t i = from; i < nb.cells.size(); ++i) {
    const Cell& c = nb.cells[i];
    if (c.cell_type == CellType::Code && c.outputs && !c.outputs->empty() && !c.source.empty()) return i;
  }
  return nb.cells.size();
}

TEST_F(Pairing, MetadataEditsAreWrittenBack) {
  write("a.ipynb", small_notebook());
  CommandResult r = nbweaver({"--set-formats", "ipynb,py:percent", "--set-kernel", "python3", "--update-metadata",
                              R"({"extra": {"k": [1, 2]}, "language_info": null})", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] Setting formats to 'ipynb,py:percent'"));
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] Setting kernel to 'python3'"));
  Notebook nb = parse_notebook(read("a.ipynb"));
  EXPECT_EQ(formats_of(nb), "ipynb,py:percent");
  EXPECT_EQ(nb.metadata["kernelspec"], Json::parse(R"({"name": "python3", "language": "python3",
                                                      "display_name": "python3"})"));
  EXPECT_EQ(nb.metadata["extra"], Json::parse(R"({"k": [1, 2]})"));
  EXPECT_FALSE(nb.metadata.contains("language_info"));

  struct BadUpdate {
    const char* value;
    const char* message;
  };
  for (const BadUpdate& bad :
       {BadUpdate{"[1]", "Error: --update-metadata value must be a JSON object\n"},
        BadUpdate{"{bad",
                  "Error: --update-metadata requires valid JSON: syntax error while parsing object "
                  "key - invalid literal; last read: '{b'; expected string "
                  "literal at line 1, column 2\n"}}) {
    std::string before = read("a.ipynb");
    r = nbweaver({"-q", "--update-metadata", bad.value, "a.ipynb"});
    EXPECT_EQ(r.exit_status, 1) << bad.value;
    EXPECT_EQ(r.err, bad.message);
    EXPECT_EQ(read("a.ipynb"), before) << "a failed edit must not write";
  }
}

TEST_F(Pairing, PairedPathsListing) {
  write("a.ipynb", small_notebook());
  CommandResult r = nbweaver({"-q", "--paired-paths", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "a.ipynb\n");

  ASSERT_EQ(nbweaver({"-q", "--set-formats", "ipynb,py:percent", "a.ipynb"}).exit_status, 0);
  r = nbweaver({"-q", "--paired-paths", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "a.ipynb\na.py\n");

  // The file is not among its own pairs: an error, or a warning with --warn-only.
  write("b.ipynb", small_notebook());
  ASSERT_EQ(nbweaver({"-q", "--set-formats", "py:percent,md", "b.ipynb"}).exit_status, 0);
  r = nbweaver({"-q", "--paired-paths", "b.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Error: "));
  r = nbweaver({"-q", "-w", "--paired-paths", "b.ipynb"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] Warning: "));

  r = nbweaver({"--paired-paths"}, small_notebook());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: --paired-paths requires a file path\n");
}

TEST_F(Pairing, SyncWithoutFormatsOrPath) {
  write("a.ipynb", small_notebook());
  std::string before = read("a.ipynb");
  CommandResult r = nbweaver({"--sync", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] No paired formats found. Nothing to sync."));
  EXPECT_EQ(list(), std::vector<std::string>{"a.ipynb"});
  EXPECT_EQ(read("a.ipynb"), before);

  r = nbweaver({"--sync"}, small_notebook());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: --sync requires a file path\n");
}

TEST_F(Pairing, SyncTakesFormatsFromTheConfiguration) {
  write("nbweaver.toml", "formats = \"ipynb,py:percent\"\n");
  write("a.ipynb", small_notebook());
  CommandResult r = nbweaver({"--sync", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] Wrote a.ipynb\n[nbweaver] Wrote a.py\n"));
  EXPECT_TRUE(exists("a.py"));
}

TEST_F(Pairing, SetFormatsWithSyncOnAScriptWithoutHeader) {
  write("a.py", "x = 1\n\n\ndef f():\n    return x\n");
  CommandResult r = nbweaver({"--set-formats", "ipynb,py:percent", "--sync", "a.py"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Wrote a.ipynb"));
  EXPECT_THAT(r.err, HasSubstr("Wrote a.py"));
  ASSERT_TRUE(exists("a.ipynb"));
  EXPECT_EQ(formats_of(parse_notebook(read("a.ipynb"))), "ipynb,py:percent");
  EXPECT_THAT(read("a.py"), HasSubstr("formats: ipynb,py:percent"));
  EXPECT_EQ(nbformat_validation_errors({path("a.ipynb")}), "");

  // The pair now lists itself from either side, and syncs again without complaint.
  EXPECT_EQ(nbweaver({"-q", "--paired-paths", "a.py"}).out, "a.ipynb\na.py\n");
  EXPECT_EQ(nbweaver({"-q", "--paired-paths", "a.ipynb"}).out, "a.ipynb\na.py\n");
  r = nbweaver({"-q", "--sync", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

// From the text side of any pair (a Markdown file, a script in another folder) the notebook keeps
// its outputs and gains the new cells.
TEST_F(Pairing, SyncFromTheTextSideKeepsOutputs) {
  struct Case {
    const char* formats;
    const char* text_file;
    const char* new_cell;
  };
  for (const Case& c :
       {Case{"ipynb,md", "a.md", "\nnew text\n\n```python\nz = 3\n```\n"},
        Case{"ipynb,scripts//py:percent", "scripts/a.py", "\n# %% [markdown]\n# new text\n\n# %%\nz = 3\n"}}) {
    write("a.ipynb", small_notebook());
    CommandResult r = nbweaver({"-q", "--set-formats", c.formats, "--sync", "a.ipynb"});
    ASSERT_EQ(r.exit_status, 0) << c.formats << ": " << r.err;
    ASSERT_TRUE(exists(c.text_file)) << c.formats;
    write(c.text_file, read(c.text_file) + c.new_cell);
    set_age(path("a.ipynb"), -20);
    set_age(path(c.text_file), 20);
    r = nbweaver({"-q", "--sync", c.text_file});
    ASSERT_EQ(r.exit_status, 0) << c.formats << ": " << r.err;
    Notebook nb = parse_notebook(read("a.ipynb"));
    ASSERT_EQ(nb.cells.size(), 4u) << c.formats;
    EXPECT_EQ(nb.cells[1].outputs, parse_notebook(small_notebook()).cells[1].outputs) << c.formats;
    EXPECT_EQ(nb.cells[2].source, "new text") << c.formats;
    EXPECT_EQ(nb.cells[3].source, "z = 3") << c.formats;
    EXPECT_EQ(formats_of(nb), c.formats);
  }
}

// A text file written with CR LF keeps CR LF whenever the tool rewrites it, so that no line shows
// as changed on Windows; its cells read as those of the same text with LF endings.
TEST_F(Pairing, CrLfTextFilesKeepTheirLineEndings) {
  auto crlf = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  const std::vector<std::vector<std::string>> commands = {
      {"--sync", "a.ipynb"},                  // the notebook side is newer
      {"--pipe", "cat", "a.py"},              // a formatter's output written back
      {"--to", "py:percent", "a.ipynb"},      // a conversion over the existing file
      {"--update", "--to", "ipynb", "a.py"},  // the text side read, then written back by sync below
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    std::filesystem::remove(path("a.py"));  // the script of the previous case has CR LF
    write("a.ipynb", small_notebook());
    ASSERT_EQ(nbweaver({"-q", "--set-formats", "ipynb,py:percent", "--sync", "a.ipynb"}).exit_status, 0);
    const std::string lf = read("a.py");
    write("a.py", crlf(lf));
    set_age(path("a.py"), -20);
    set_age(path("a.ipynb"), 20);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), command.begin(), command.end());
    CommandResult r = nbweaver(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_EQ(nbweaver({"-q", "--sync", "a.ipynb"}).exit_status, 0);
    EXPECT_EQ(read("a.py"), crlf(lf));
    EXPECT_EQ(parse_notebook(read("a.ipynb")).cells.size(), parse_notebook(small_notebook()).cells.size());
  }
}

TEST_F(Pairing, SetKernelOnAScriptWithoutHeaderReachesTheFile) {
  write("a.py", "x = 1\n");
  CommandResult r = nbweaver({"-q", "--set-kernel", "python3", "--update-metadata", R"({"extra": 1})", "a.py"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string text = read("a.py");
  EXPECT_THAT(text, HasSubstr("kernelspec"));
  EXPECT_THAT(text, HasSubstr("extra: 1"));
}

TEST_F(Pairing, UpdateKeepsTheOutputsOfTheExistingNotebook) {
  write("a.ipynb", small_notebook());
  ASSERT_EQ(nbweaver({"-q", "--to", "py:percent", "a.ipynb"}).exit_status, 0);
  Notebook original = parse_notebook(read("a.ipynb"));

  // Without --update the notebook is written as read from the script: no outputs.
  ASSERT_EQ(nbweaver({"-q", "--to", "ipynb", "-o", "plain.ipynb", "a.py"}).exit_status, 0);
  for (const Cell& c : parse_notebook(read("plain.ipynb")).cells) {
    if (c.outputs) {
      EXPECT_TRUE(c.outputs->empty());
    }
  }

  CommandResult r = nbweaver({"-q", "--update", "--to", "ipynb", "a.py"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Notebook updated = parse_notebook(read("a.ipynb"));
  ASSERT_EQ(updated.cells.size(), original.cells.size());
  for (size_t i = 0; i < original.cells.size(); ++i) {
    EXPECT_EQ(updated.cells[i].outputs, original.cells[i].outputs) << "cell " << i;
    EXPECT_EQ(updated.cells[i].source, original.cells[i].source) << "cell " << i;
  }
}

// The scenario users rely on: a corpus notebook with outputs is paired with a percent script, the
// script is edited (a changed line, an inserted cell, a deleted cell, two cells swapped) and made
// the newest file; --sync takes the new sources and keeps the outputs of every unchanged cell.
class NeverLoseANotebook : public E2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NeverLoseANotebook, SyncAfterEditingTheScript) {
  write("nb.ipynb", read_file_or_fail(corpus_file(GetParam())));
  Notebook original = parse_notebook(read("nb.ipynb"));

  CommandResult r = nbweaver({"--set-formats", "ipynb,py:percent", "--sync", "nb.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] Wrote nb.ipynb\n[nbweaver] Wrote nb.py\n"));
  Notebook paired = parse_notebook(read("nb.ipynb"));
  EXPECT_EQ(formats_of(paired), "ipynb,py:percent");
  ASSERT_EQ(paired.cells, original.cells) << "pairing alone must not touch a cell";

  PercentScript script = PercentScript::parse(read("nb.py"));
  ASSERT_EQ(script.cells.size(), original.cells.size());

  // Cells chosen among code cells with outputs, so that losing an output shows.
  size_t changed = code_cell_with_outputs(original, 0);
  size_t deleted = code_cell_with_outputs(original, changed + 1);
  size_t swap_a = code_cell_with_outputs(original, deleted + 1);
  size_t swap_b = code_cell_with_outputs(original, swap_a + 1);
  ASSERT_LT(swap_b, original.cells.size()) << "the notebook needs four code cells with outputs";

  // Expected cells after the edit, as indices into the original (none: the inserted cell).
  std::vector<std::optional<size_t>> expected;
  for (size_t i = 0; i < original.cells.size(); ++i) expected.push_back(i);
  std::vector<std::string> cells = script.cells;

  std::string& edited = cells[changed];
  size_t first_line_end = edited.find('\n', edited.find('\n') + 1);
  ASSERT_NE(first_line_end, std::string::npos);
  edited.insert(first_line_end, "  # edited");
  std::swap(cells[swap_a], cells[swap_b]);
  std::swap(expected[swap_a], expected[swap_b]);
  cells.insert(cells.begin() + static_cast<long>(changed) + 1, "# %%\ninserted_cell = 1\n\n");
  expected.insert(expected.begin() + static_cast<long>(changed) + 1, std::nullopt);
  cells.erase(cells.begin() + static_cast<long>(deleted) + 1);
  expected.erase(expected.begin() + static_cast<long>(deleted) + 1);
  script.cells = cells;
  write("nb.py", script.text());
  set_age(path("nb.ipynb"), -20);
  set_age(path("nb.py"), 20);

  r = nbweaver({"--sync", "nb.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[nbweaver] Wrote nb.ipynb\n[nbweaver] Wrote nb.py\n"));
  Notebook synced = parse_notebook(read("nb.ipynb"));
  ASSERT_EQ(synced.cells.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Cell& now = synced.cells[i];
    if (!expected[i]) {
      EXPECT_EQ(now.source, "inserted_cell = 1") << "cell " << i;
      continue;
    }
    const Cell& before = original.cells[*expected[i]];
    EXPECT_EQ(now.cell_type, before.cell_type) << "cell " << i;
    if (*expected[i] == changed) {
      EXPECT_THAT(now.source, HasSubstr("  # edited")) << "cell " << i;
      continue;
    }
    // A script need not keep the final line feed of a code source; the rest must be the same.
    EXPECT_EQ(without_final_line_feed(now.source), without_final_line_feed(before.source)) << "cell " << i;
    EXPECT_EQ(now.outputs, before.outputs) << "cell " << i << " lost its outputs";
    EXPECT_EQ(now.execution_count, before.execution_count) << "cell " << i;
    EXPECT_EQ(now.attachments, before.attachments) << "cell " << i;
  }
  EXPECT_EQ(formats_of(synced), "ipynb,py:percent");
  EXPECT_EQ(nbformat_validation_errors({path("nb.ipynb")}), "");

  // A second sync changes nothing more.
  ASSERT_EQ(nbweaver({"-q", "--sync", "nb.py"}).exit_status, 0);
  EXPECT_EQ(parse_notebook(read("nb.ipynb")).cells, synced.cells);
}

INSTANTIATE_TEST_SUITE_P(Corpus, NeverLoseANotebook,
                         ::testing::Values("pytudes__Euler.ipynb", "nbconvert__Widget_List.ipynb",
                                           "handson-ml2__19_training_and_deploying_at_scale.ipynb",
                                           "handson-ml2__12_custom_models_and_training_with_tensorflow.ipynb"));

TEST_F(Pairing, AWriteFailureDuringSyncLeavesEveryFileOldOrNew) {
  write("nb.ipynb", read_file_or_fail(corpus_file("pytudes__Euler.ipynb")));
  // The script comes first, so it is written before the (larger) notebook fails.
  ASSERT_EQ(nbweaver({"-q", "--set-formats", "py:percent,ipynb", "--sync", "nb.ipynb"}).exit_status, 0);
  std::string old_notebook = read("nb.ipynb");
  std::string new_script = read("nb.py");
  size_t at = new_script.find("\n# %%\n");
  ASSERT_NE(at, std::string::npos);
  new_script.insert(at + 1, "# %%\ninserted_cell = 1\n\n");
  write("nb.py", new_script);
  set_age(path("nb.ipynb"), -20);
  set_age(path("nb.py"), 20);

  // dash counts ulimit -f in blocks of 512 bytes: room for the script, not for the notebook.
  size_t blocks = new_script.size() / 512 + 16;
  ASSERT_LT(blocks * 512, old_notebook.size());
  CommandResult r = shell("ulimit -f " + std::to_string(blocks) + "; exec \"$NBWEAVER\" -q --sync nb.ipynb");
  EXPECT_EQ(r.signal, 0) << "killed instead of reporting the failure";
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: "));
  EXPECT_EQ(read("nb.ipynb"), old_notebook) << "the notebook must be left whole";
  std::string script_after_failure = read("nb.py");
  EXPECT_EQ(list(), (std::vector<std::string>{"nb.ipynb", "nb.py"})) << "no temporary file may remain";
  EXPECT_EQ(nbformat_validation_errors({path("nb.ipynb")}), "");

  // Without the limit the same sync completes.
  r = nbweaver({"-q", "--sync", "nb.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Notebook synced = parse_notebook(read("nb.ipynb"));
  EXPECT_EQ(synced.cells.size(), parse_notebook(old_notebook).cells.size() + 1);
  EXPECT_EQ(read("nb.py"), script_after_failure) << "the script was either old or new, never cut short";
}

}  // namespace
}  // namespace nbw::e2e
