// Refusals that protect the user's files: each case runs the tool on files that must come out of a
// refused (or a careful) run exactly as they went in, shown by hashing every file before and after.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "model/notebook.h"

namespace nbw::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

uint64_t fnv1a(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

class DataSafety : public E2eTest {
 protected:
  // Every file below `root` (the test folder by default) by its relative name: the hash of its
  // bytes, or of its target for a symbolic link, and its mode.
  std::map<std::string, std::pair<uint64_t, unsigned>> snapshot(const std::string& root = {}) const {
    std::map<std::string, std::pair<uint64_t, unsigned>> files;
    fs::path top = root.empty() ? fs::path(dir()) : fs::path(root);
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      std::string name = fs::relative(it->path(), top);
      struct stat info {};
      ::lstat(it->path().c_str(), &info);
      if (it->is_symlink()) {
        files[name] = {fnv1a("link:" + fs::read_symlink(it->path()).string()), info.st_mode};
      } else if (it->is_regular_file()) {
        files[name] = {fnv1a(read_file_or_fail(it->path())), info.st_mode};
      } else {
        files[name] = {0, info.st_mode};
      }
    }
    return files;
  }

  // Moves a file's modification time `seconds` away from now, so "newest" does not depend on timing.
  void set_age(const std::string& name, int seconds) const {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    struct timeval times[2] = {{now.tv_sec + seconds, 0}, {now.tv_sec + seconds, 0}};
    ASSERT_EQ(::utimes(path(name).c_str(), times), 0) << name;
  }

  // A notebook `name` paired with `formats` and synced once, so every paired file exists.
  void paired_notebook(const std::string& name, const std::string& formats) const {
    write(name, small_notebook());
    CommandResult r = nbweaver({"-q", "--set-formats", formats, "--sync", name});
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
};

// A text twin that reads as no cells (empty, or cut off after its header) is never taken as the
// new content of a notebook that has cells, whichever side the sync is started from.
TEST_F(DataSafety, AnEmptyTextTwinDoesNotWipeTheNotebook) {
  struct Case {
    const char* twin_text;
    const char* synced;
  };
  const std::string header_only = "# ---\n# jupyter:\n#   nbweaver:\n#     formats: ipynb,py:percent\n# ---\n";
  for (const Case& c : {Case{"", "a.ipynb"}, Case{"\n\n", "a.ipynb"}, Case{header_only.c_str(), "a.ipynb"},
                        Case{header_only.c_str(), "a.py"}}) {
    fs::remove(path("a.py"));
    paired_notebook("a.ipynb", "ipynb,py:percent");
    write("a.py", c.twin_text);
    set_age("a.ipynb", -20);
    set_age("a.py", 20);
    auto before = snapshot();
    CommandResult r = nbweaver({"-q", "--sync", c.synced});
    EXPECT_EQ(r.exit_status, 1) << c.synced;
    EXPECT_THAT(r.err, StartsWith("Error: Not syncing: "));
    EXPECT_THAT(r.err, HasSubstr("a.py has no cell with content while a.ipynb has 2 cells"));
    EXPECT_EQ(snapshot(), before) << "twin '" << c.twin_text << "' synced from " << c.synced;
  }
}

TEST_F(DataSafety, WriteProtectedFilesAreRefused) {
  write("a.ipynb", small_notebook());
  // A file without any write bit is protected even from root, as editors and rm treat it.
  write("out.py", "old\n");
  ASSERT_EQ(::chmod(path("out.py").c_str(), 0444), 0);
  auto before = snapshot();
  CommandResult r = nbweaver({"-q", "--to", "py:percent", "-o", "out.py", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: "));
  EXPECT_THAT(r.err, HasSubstr("Permission denied"));
  EXPECT_EQ(snapshot(), before);

  // A file the user may not write, in a folder they may write: a rename would replace it.
  write("open/theirs.py", "theirs\n");
  ASSERT_EQ(::chmod(path("open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(path("open/theirs.py").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  std::string as_user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  before = snapshot();
  r = shell(as_user + "\"$NBWEAVER\" -q --to py:percent -o open/theirs.py a.ipynb");
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Permission denied"));
  EXPECT_EQ(snapshot(), before);

  // A sync checks every paired file before writing any.
  paired_notebook("b.ipynb", "ipynb,py:percent");
  ASSERT_EQ(::chmod(path("b.py").c_str(), 0444), 0);
  set_age("b.py", -20);
  set_age("b.ipynb", 20);
  before = snapshot();
  r = nbweaver({"-q", "--sync", "b.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, HasSubstr("b.py"));
  EXPECT_THAT(r.err, HasSubstr("Permission denied"));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(DataSafety, HardLinksStayOneFile) {
  write("a.ipynb", small_notebook());
  write("out.py", "old\n");
  ASSERT_EQ(::link(path("out.py").c_str(), path("other-name.py").c_str()), 0);
  CommandResult r = nbweaver({"-q", "--to", "py:percent", "-o", "out.py", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(read("out.py"), HasSubstr("# %%"));
  EXPECT_EQ(read("other-name.py"), read("out.py"));
  EXPECT_TRUE(fs::equivalent(path("out.py"), path("other-name.py")));
  EXPECT_EQ(fs::hard_link_count(path("out.py")), 2u);

  // Shorter content leaves no tail of the longer one.
  write("short.ipynb", R"({"cells": [], "metadata": {}, "nbformat": 4, "nbformat_minor": 5})");
  r = nbweaver({"-q", "--to", "py:percent", "-o", "out.py", "short.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_EQ(nbweaver({"-q", "--to", "py:percent", "-o", "fresh.py", "short.ipynb"}).exit_status, 0);
  EXPECT_EQ(read("out.py"), read("fresh.py"));
  EXPECT_EQ(read("other-name.py"), read("out.py"));
}

// Formats stored in a notebook come from whoever wrote it: they may not make a sync write outside
// the project. Formats the user gives are trusted.
TEST_F(DataSafety, PairedFilesStayInsideTheProject) {
  struct Case {
    const char* what;
    const char* formats;  // stored in the notebook
    const char* setup;    // shell commands run in the test folder first
    const char* error;    // expected in the message; empty: the sync succeeds
  };
  const Case cases[] = {
      {"prefix climbing out of the git work tree", "ipynb,../../outside//py:percent", "mkdir -p proj/.git",
       "outside/a.py is outside the project root"},
      {"prefix climbing out of a configuration file's folder", "ipynb,../..//py:percent",
       "mkdir -p proj && touch proj/nbweaver.toml", "is outside the project root"},
      {"without git or configuration the notebook's folder is the project", "ipynb,..//py:percent", "mkdir -p proj",
       "is outside the project root"},
      {"an existing link to a file outside", "ipynb,py:percent",
       "mkdir -p proj/.git proj/nb && echo keep > victim && ln -s ../../victim proj/nb/a.py",
       "leads through a symbolic link to"},
      {"a dangling link to a file outside", "ipynb,py:percent",
       "mkdir -p proj/.git proj/nb && ln -s ../../planted.py proj/nb/a.py", "leads through a symbolic link to"},
      {"a linked folder on the way out", "ipynb,scripts//py:percent",
       "mkdir -p proj/.git proj/nb outside && ln -s ../../outside proj/nb/scripts", "leads through a symbolic link to"},
      {"a sibling folder inside the git work tree", "ipynb,../scripts//py:percent", "mkdir -p proj/.git", ""},
      {"a link that stays inside", "ipynb,scripts//py:percent",
       "mkdir -p proj/.git proj/nb proj/real && ln -s ../real proj/nb/scripts", ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(path("proj"));
    fs::remove_all(path("outside"));
    fs::remove_all(path("victim"));
    ASSERT_EQ(shell(c.setup).exit_status, 0) << c.what;
    std::string nb = small_notebook();
    write("proj/nb/a.ipynb", nb);
    // The formats go in with a plain edit, as a downloaded notebook would carry them.
    ASSERT_EQ(nbweaver({"-q", "--set-formats", c.formats, "proj/nb/a.ipynb"}).exit_status, 0) << c.what;
    auto before = snapshot();
    CommandResult r = nbweaver({"-q", "--sync", "proj/nb/a.ipynb"});
    if (*c.error == '\0') {
      EXPECT_EQ(r.exit_status, 0) << c.what << ": " << r.err;
      continue;
    }
    EXPECT_EQ(r.exit_status, 1) << c.what;
    EXPECT_THAT(r.err, StartsWith("Error: Not syncing proj/nb/a.ipynb: ")) << c.what;
    EXPECT_THAT(r.err, HasSubstr(c.error)) << c.what;
    EXPECT_EQ(snapshot(), before) << c.what;
  }

  // The same formats given by the user, on the command line or in a configuration file, are obeyed.
  fs::remove_all(path("proj"));
  write("proj/nb/a.ipynb", small_notebook());
  CommandResult r = nbweaver({"-q", "--set-formats", "ipynb,../../outside//py:percent", "--sync", "proj/nb/a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(exists("outside/a.py"));
  fs::remove_all(path("proj"));
  fs::remove_all(path("outside"));
  write("proj/nbweaver.toml", "formats = \"ipynb,../outside//py:percent\"\n");
  write("proj/a.ipynb", small_notebook());
  for (int round = 0; round < 2; ++round) {
    r = nbweaver({"-q", "--sync", "proj/a.ipynb"});
    EXPECT_EQ(r.exit_status, 0) << round << ": " << r.err;
  }
  EXPECT_TRUE(exists("outside/a.py"));

  // -o onto a link the user named writes through it.
  write("target.py", "old\n");
  fs::create_symlink("target.py", path("named.py"));
  r = nbweaver({"-q", "--to", "py:percent", "-o", "named.py", "proj/a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(read("target.py"), HasSubstr("# %%"));
}

// Metadata as deep as a notebook may hold is written into the text header and read back whole.
TEST_F(DataSafety, DeepMetadataReadsBackFromTheHeader) {
  for (size_t depth : {150u, 998u}) {
    std::string deep = "1";
    for (size_t i = 0; i < depth; ++i) deep = "{\"a\": " + deep + "}";
    write("deep.ipynb", R"({"cells": [{"cell_type": "code", "execution_count": null, "id": "c1", "metadata": {},
                           "outputs": [], "source": "x = 1"}], "metadata": {"kernelspec": {"name": "python3",
                           "display_name": "Python 3", "language": "python"}, "deep": )" +
                            deep + R"(}, "nbformat": 4, "nbformat_minor": 5})");
    CommandResult r = nbweaver({"-q", "--to", "py:percent", "--opt", "notebook_metadata_filter=all", "deep.ipynb"});
    ASSERT_EQ(r.exit_status, 0) << depth << ": " << r.err;
    r = nbweaver({"-q", "--to", "ipynb", "-o", "back.ipynb", "deep.py"});
    ASSERT_EQ(r.exit_status, 0) << depth << ": " << r.err;
    EXPECT_EQ(r.err, "") << depth;
    Notebook back = parse_notebook(read("back.ipynb"));
    Notebook original = parse_notebook(read("deep.ipynb"));
    EXPECT_EQ(back.metadata["deep"], original.metadata["deep"]) << depth;
    EXPECT_EQ(back.metadata["kernelspec"], original.metadata["kernelspec"]) << depth;
  }

  // An edit that would make the notebook deeper than it can be read is refused.
  write("a.ipynb", small_notebook());
  auto before = snapshot();
  std::string too_deep = "{\"k\": " + std::string(999, '[') + std::string(999, ']') + "}";
  CommandResult r = nbweaver({"-q", "--update-metadata", too_deep, "a.ipynb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, HasSubstr("nested deeper than a notebook can hold"));
  EXPECT_EQ(snapshot(), before);
}

// A notebook of (cell type, source) pairs, in ipynb text.
std::string notebook_of(const std::vector<std::pair<std::string, std::string>>& cells) {
  Json nb = Json::parse(R"({"cells": [], "metadata": {"kernelspec": {"name": "python3", "language": "python",
                          "display_name": "Python 3"}}, "nbformat": 4, "nbformat_minor": 5})");
  int id = 0;
  for (const auto& [type, source] : cells) {
    Json cell = {
        {"cell_type", type}, {"id", "c" + std::to_string(id++)}, {"metadata", Json::object()}, {"source", source}};
    if (type == "code") {
      cell["outputs"] = Json::array();
      cell["execution_count"] = nullptr;
    }
    nb["cells"].push_back(cell);
  }
  return nb.dump();
}

// Cell boundaries the writer wrote read back as boundaries, whatever strings a cell leaves open;
// a marker-like line inside a string that closes stays code.
TEST_F(DataSafety, AnOpenStringDoesNotSwallowLaterCells) {
  struct Case {
    const char* format;
    std::vector<std::pair<std::string, std::string>> cells;
  };
  const Case cases[] = {
      {"py:percent", {{"code", R"(s = """unterminated)"}, {"markdown", "text"}, {"code", "x = 1"}}},
      {"py:percent", {{"code", "s = '''open"}, {"code", "y = 2"}, {"code", "def f():\n    \"\"\"Doc.\"\"\""}}},
      {"py:percent", {{"code", "x = '''\n# %%\n'''"}, {"markdown", "text"}}},
      {"py:hydrogen", {{"code", "!echo '''"}, {"markdown", "text"}, {"code", "x = 1"}}},
      {"md", {{"code", R"(a = """)"}, {"markdown", "text"}, {"code", R"(b = """)"}}},
      {"md", {{"code", "a = '''"}, {"code", "b = 1"}}},
      // Quotes in the text after the boundary cannot close the string the code left open.
      {"py:percent", {{"code", R"(s = """open)"}, {"markdown", R"(text """)"}, {"code", "x = 1"}}},
      {"py:percent", {{"code", R"(s = """open)"}, {"raw", R"(raw """)"}}},
      {"py:light", {{"markdown", "## M"}, {"code", "f('''\n# bold\n\nx"}, {"markdown", "a '''"}, {"code", "y = 1"}}},
      {"md", {{"code", R"(s = """open)"}, {"markdown", R"(text """)"}, {"code", "x = 1"}}},
      {"Rmd", {{"code", R"(s = """open)"}, {"markdown", R"(text """)"}, {"code", "x = 1"}}},
      // The next cell's code closes the string: the boundary still holds.
      {"py:percent", {{"code", R"(""")"}, {"code", R"(""")"}}},
      {"py:hydrogen", {{"code", R"(a = """)"}, {"code", R"(b = """)"}, {"code", "c = 1"}}},
      {"py:light", {{"code", "'''"}, {"markdown", ""}}},
      {"py:light", {{"code", "a = '''"}, {"code", "b = '''"}, {"code", "c = 1"}}},
  };
  for (const Case& c : cases) {
    write("a.ipynb", notebook_of(c.cells));
    CommandResult r = nbweaver({"-q", "--to", c.format, "-o", "a.txt", "a.ipynb"});
    ASSERT_EQ(r.exit_status, 0) << c.format << ": " << r.err;
    r = nbweaver({"-q", "--from", c.format, "--to", "ipynb", "-o", "back.ipynb", "a.txt"});
    ASSERT_EQ(r.exit_status, 0) << c.format << ": " << r.err;
    Notebook back = parse_notebook(read("back.ipynb"));
    ASSERT_EQ(back.cells.size(), c.cells.size()) << c.format << "\n" << read("a.txt");
    for (size_t i = 0; i < c.cells.size(); ++i) {
      EXPECT_EQ(back.cells[i].source, c.cells[i].second) << c.format << " cell " << i << "\n" << read("a.txt");
    }
  }
}

// Code that leaves a string open, then text that closes it and holds a fence of its own: the
// fence written after the code still ends it, so a sync from the text leaves the notebook as it was.
TEST_F(DataSafety, AFenceAfterAnOpenStringStillEndsTheCode) {
  const std::vector<std::pair<std::string, std::string>> notebooks[] = {
      {{"code", "s = '''open"}, {"raw", "'''"}, {"markdown", "```\ncode\n```"}, {"code", "x = 1"}},
      {{"code", "s = \"\"\"open\n````"},
       {"markdown", "\"\"\"\n\n`````\n````"},
       {"code", "y = '''"},
       {"raw", "'''\n```"}},
  };
  for (const char* format : {"md", "Rmd"}) {
    for (const auto& cells : notebooks) {
      write("a.ipynb", notebook_of(cells));
      for (const char* twin : {"a.md", "a.Rmd"}) fs::remove(path(twin));
      CommandResult r = nbweaver({"-q", "--set-formats", std::string("ipynb,") + format, "--sync", "a.ipynb"});
      ASSERT_EQ(r.exit_status, 0) << r.err;
      const std::string text = std::string("a.") + format;
      set_age("a.ipynb", -20);
      set_age(text, 20);
      const std::string before = read("a.ipynb");
      r = nbweaver({"-q", "--sync", text});
      ASSERT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(fnv1a(read("a.ipynb")), fnv1a(before)) << format << "\n" << read(text) << "\n" << read("a.ipynb");
    }
  }
}

// Commented text (Markdown, raw and commented-out code) never reads back as a cell start: a line
// "+ item" commented is "# + item", which the light reader takes for a cell marker. A sync from
// the text leaves the notebook exactly as it was.
TEST_F(DataSafety, CommentedLinesThatLookLikeCellStartsSyncBack) {
  const char* cells[] = {
      R"([{"cell_type": "raw", "source": "a\n+ b\nc", "metadata": {}}])",
      R"([{"cell_type": "markdown", "source": "+ first\n+ second", "metadata": {}},
          {"cell_type": "markdown", "source": "text\n+ item\n# + other\n  +x", "metadata": {"tags": ["t"]}}])",
      R"([{"cell_type": "code", "source": "x = 1\n# + y\n+ z\n# # + w", "metadata": {"active": "ipynb"},
           "outputs": [], "execution_count": null}])",
      R"([{"cell_type": "code", "source": "%%R\n+ 1\n# + 2", "metadata": {}, "outputs": [], "execution_count": null},
          {"cell_type": "markdown", "source": "# # + escaped-looking\nplain", "metadata": {}}])",
  };
  for (const char* c : cells) {
    Json nb = Json::parse(R"({"metadata": {"kernelspec": {"name": "python3", "language": "python",
                            "display_name": "Python 3"}}, "nbformat": 4, "nbformat_minor": 5})");
    nb["cells"] = Json::parse(c);
    int id = 0;
    for (Json& cell : nb["cells"]) cell["id"] = "c" + std::to_string(id++);
    fs::remove(path("a.py"));
    write("a.ipynb", nb.dump());
    CommandResult r = nbweaver({"-q", "--set-formats", "ipynb,py:light", "--sync", "a.ipynb"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    set_age("a.ipynb", -20);
    set_age("a.py", 20);
    const std::string before = read("a.ipynb");
    r = nbweaver({"-q", "--sync", "a.py"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(fnv1a(read("a.ipynb")), fnv1a(before)) << c << "\n" << read("a.py") << "\n" << read("a.ipynb");
  }
}

// What a notebook holds in cells and cell metadata comes back from R Markdown (and from option
// lines in other formats) as it went in.
TEST_F(DataSafety, CellsAndOptionsReadBackFromChunkHeadersAndOptionLines) {
  struct Case {
    const char* format;
    const char* cells;  // the notebook's cells, as JSON
  };
  const Case cases[] = {
      {"Rmd", R"([{"cell_type": "code", "source": "x <- 1\n```\ny <- 2", "metadata": {}},
                  {"cell_type": "code", "source": "z <- 3", "metadata": {}}])"},
      {"Rmd", R"([{"cell_type": "code", "source": "a <- 1", "metadata": {"fig.cap": "two\nlines"}},
                  {"cell_type": "code", "source": "b <- 2", "metadata": {"caption": "both \"kinds' of quotes"}},
                  {"cell_type": "code", "source": "c <- 3", "metadata": {"path": "C:\\new\\table"}}])"},
      {"py:percent", R"([{"cell_type": "code", "source": "x = 1",
                         "metadata": {"key with space": 1, "a=b": "v", "caf\u00e9": true, "": 2}}])"},
      {"md", R"([{"cell_type": "code", "source": "x = 1", "metadata": {"a=b": 1, "ok": 2}}])"},
  };
  for (const Case& c : cases) {
    Json nb = Json::parse(R"({"metadata": {"kernelspec": {"name": "python3", "language": "python",
                            "display_name": "Python 3"}}, "nbformat": 4, "nbformat_minor": 5})");
    nb["cells"] = Json::parse(c.cells);
    int id = 0;
    for (Json& cell : nb["cells"]) {
      cell["id"] = "c" + std::to_string(id++);
      cell["outputs"] = Json::array();
      cell["execution_count"] = nullptr;
    }
    write("a.ipynb", nb.dump());
    CommandResult r = nbweaver({"-q", "--to", c.format, "-o", "a.txt", "a.ipynb"});
    ASSERT_EQ(r.exit_status, 0) << c.format << ": " << r.err;
    r = nbweaver({"-q", "--from", c.format, "--to", "ipynb", "-o", "back.ipynb", "a.txt"});
    ASSERT_EQ(r.exit_status, 0) << c.format << ": " << r.err;
    Notebook original = parse_notebook(read("a.ipynb"));
    Notebook back = parse_notebook(read("back.ipynb"));
    ASSERT_EQ(back.cells.size(), original.cells.size()) << c.format << "\n" << read("a.txt");
    for (size_t i = 0; i < back.cells.size(); ++i) {
      EXPECT_EQ(back.cells[i].cell_type, original.cells[i].cell_type) << c.format << " cell " << i;
      EXPECT_EQ(back.cells[i].source, original.cells[i].source) << c.format << " cell " << i << "\n" << read("a.txt");
      EXPECT_EQ(back.cells[i].metadata, original.cells[i].metadata) << c.format << " cell " << i << "\n"
                                                                    << read("a.txt");
    }
  }
}

TEST_F(DataSafety, EndlessInputIsAnError) {
  struct Case {
    const char* command;
    const char* error;
  };
  // Without a memory limit the read stops at its bound; under a tight one the allocation fails first.
  std::vector<Case> cases = {
      Case{"\"$NBWEAVER\" -q --to py /dev/zero",
           "Error: Cannot read /dev/zero: more than 256 MiB from a source that is not a regular file\n"}};
#ifndef NBWEAVER_SANITIZED
  // A sanitizer build reserves terabytes of shadow memory at start-up, which no address-space
  // limit allows, and its allocator aborts rather than throw: the limit case needs a plain build.
  cases.push_back(Case{"ulimit -v 200000 && \"$NBWEAVER\" -q --to py /dev/zero", "Error: out of memory\n"});
#endif
  for (const Case& c : cases) {
    CommandResult r = shell(c.command);
    EXPECT_EQ(r.exit_status, 1) << c.command << ": " << r.err;
    EXPECT_EQ(r.err, c.error) << c.command;
    EXPECT_EQ(r.signal, 0) << c.command;
  }
}

TEST_F(DataSafety, AHeaderThatDoesNotParseIsReported) {
  write("a.py", "# ---\n# jupyter:\n#   kernelspec: [unclosed\n# ---\n\n# %%\nx = 1\n");
  CommandResult r = nbweaver({"-q", "--to", "ipynb", "a.py"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith("Warning: the header of a.py is not valid YAML"));
  EXPECT_THAT(r.err, HasSubstr("line"));
  EXPECT_FALSE(parse_notebook(read("a.ipynb")).metadata.contains("kernelspec"));
}

// A notebook whose name is not text is written under a stand-in name, which never replaces a file
// that is already there.
TEST_F(DataSafety, TheStandInOutputNameNeverClobbers) {
  const std::string odd = "\xff\xfe.ipynb";
  write(odd, small_notebook());
  CommandResult r = nbweaver({"-q", "--to", "py:percent", odd});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(exists("notebook.py"));

  write("notebook.py", "precious\n");
  for (const char* to : {"py:percent", "ipynb"}) {
    write("notebook.ipynb", "precious too\n");
    auto before = snapshot();
    r = nbweaver({"-q", "--to", to, odd});
    EXPECT_EQ(r.exit_status, 1) << to;
    EXPECT_THAT(r.err, HasSubstr("name the output with --output")) << to;
    EXPECT_EQ(snapshot(), before) << to;
  }
  r = nbweaver({"-q", "--to", "py:percent", "-o", "notebook.py", odd});
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

}  // namespace
}  // namespace nbw::e2e
