/*
 * Runs sync_notebook on a real notebook and script pair in a temporary folder, with a hook that
 * saves one of the two files in the middle of the sync. Each round sets the file times so that the
 * script is newer, then checks the returned error and the bytes left on disk. The rounds differ in
 * which file is saved, and so in whether one write has already happened.
 */
#include "cli/pairing_actions.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/notebook.h"

namespace nbw {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotebook = R"nb({
 "cells": [
  {"cell_type": "markdown", "id": "m", "metadata": {}, "source": ["text"]},
  {"cell_type": "code", "execution_count": 1, "id": "c", "metadata": {},
   "outputs": [{"name": "stdout", "output_type": "stream", "text": ["3\n"]}], "source": ["print(3)"]}
 ],
 "metadata": {"kernelspec": {"display_name": "Python 3", "language": "python", "name": "python3"},
              "nbweaver": {"formats": "ipynb,py:percent"}},
 "nbformat": 4,
 "nbformat_minor": 5
})nb";

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void put(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// Sets the modification time relative to now: negative seconds lie in the past, positive ones in
// the future. A failing ASSERT_EQ returns from this helper only, so the calling test would carry
// on.
void set_age(const fs::path& file, int seconds) {
  struct timeval now {};
  ::gettimeofday(&now, nullptr);
  struct timeval times[2] = {{now.tv_sec + seconds, 0}, {now.tv_sec + seconds, 0}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

// A paired file saved by someone else while --sync runs is neither overwritten nor followed by
// further writes. The hook saves the file just before the sync would replace it.
TEST(SyncNotebook, AFileChangedDuringTheSyncIsLeftAndStopsIt) {
  struct Case {
    const char* changed;         // the paired file saved during the sync
    const char* written_before;  // the file the sync wrote before noticing, if any
  };
  // The notebook is replaced first, then the script. Saving a.ipynb therefore stops the sync
  // before any write, while saving a.py stops it after a.ipynb was written.
  for (const Case& c : {Case{"a.ipynb", ""}, Case{"a.py", "a.ipynb"}}) {
    // mkdtemp fills in the X characters in place, so this must be a writable array, set up afresh
    // for each round.
    char pattern[] = "/tmp/nbweaver-sync-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fs::path dir = pattern;
    put(dir / "a.ipynb", kNotebook);
    // The print(4) cell is absent from the notebook, so syncing from the script has to change
    // a.ipynb.
    const std::string script = "# %% [markdown]\n# text\n\n# %%\nprint(3)\n\n# %%\nprint(4)\n";
    put(dir / "a.py", script);
    // The 40 second gap makes the script clearly the newer file, whatever the resolution of the
    // file system's times.
    set_age(dir / "a.ipynb", -20);
    set_age(dir / "a.py", 20);

    const std::string user_edit = "# %%\nprint('saved by the editor meanwhile')\n";
    BeforeReplaceHook save_meanwhile = [&](const std::string& path) {
      if (fs::path(path).filename() == c.changed) put(path, user_edit);
    };
    Cli cli;
    cli.sync = true;
    cli.quiet = true;
    std::string notebook = (dir / "a.ipynb").string();
    Result<Notebook, NotebookError> nb = read_ipynb(kNotebook);
    ASSERT_TRUE(nb.ok());
    std::string untouched_ipynb = contents(dir / "a.ipynb");
    Status<CliError> synced = sync_notebook(cli, notebook, *nb, nullptr, save_meanwhile);

    ASSERT_FALSE(synced.ok()) << c.changed;
    EXPECT_NE(synced.error().message().find((dir / c.changed).string() + " changed while it was being synced"),
              std::string::npos)
        << synced.error().message();
    EXPECT_EQ(contents(dir / c.changed), user_edit) << c.changed;
    if (*c.written_before == '\0') {
      EXPECT_EQ(contents(dir / "a.py"), script) << "nothing is written after the change is seen";
    } else {
      // Only a difference is checked, which the added print(4) cell guarantees once the write has
      // happened.
      EXPECT_NE(contents(dir / "a.ipynb"), untouched_ipynb) << "the earlier file was synced";
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace nbw
