/*
 * Exercises the search and the loading of configuration files on real files in a scratch folder.
 * The ConfigSearch fixture builds a new tree for each test and points the ceiling and both global
 * folders into it, so by default the machine's own configuration plays no part; tests that need
 * another setting change the fixture's environment. Search tests mostly write empty files and
 * compare the path found, while loading tests compare whole records or error messages, often over
 * a table of cases.
 */
#include "pairing/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace nbw {
namespace {

namespace fs = std::filesystem;

/// A scratch folder tree, removed afterwards, with an environment that sees nothing outside it:
/// the search stops at the scratch root and the global folders are empty scratch folders.
class ConfigSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nbw-config-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so `pattern` names the new folder afterwards. A
    // failure here stops the test before its body runs.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Removes symbolic links from the temporary folder's path, so the root has the same spelling
    // in the paths the tests build and in the canonical forms the search compares.
    root_ = fs::canonical(pattern).string();
    fs::create_directories(root_ + "/user");
    fs::create_directories(root_ + "/system");
    env_.working_directory = root_;
    // The root itself is still probed, but nothing above it and, because a ceiling ends the whole
    // search, no global folder either.
    env_.variables["NBWEAVER_CEILING_DIRECTORIES"] = root_;
    env_.variables["XDG_CONFIG_HOME"] = root_ + "/user";
    env_.variables["XDG_CONFIG_DIRS"] = root_ + "/system";
  }
  // Runs after a failed assertion in the test body as well, so no tree is left behind.
  void TearDown() override { fs::remove_all(root_); }

  // Creates missing parent folders, overwrites an existing file and returns the absolute path, so
  // a call can stand directly inside load_config_file. Empty content is enough for most search
  // tests, since only pyproject.toml is read while searching.
  std::string write(const std::string& relative, std::string_view content = "") {
    std::string path = root_ + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // anything reads it. Binary mode keeps the bytes exactly as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir(const std::string& relative) {
    fs::create_directories(root_ + "/" + relative);
    return root_ + "/" + relative;
  }
  // The path need not exist: several tests ask for a notebook that was never written and rely on
  // the walk starting from the text of the path.
  std::optional<std::string> find(const std::string& relative) {
    return find_config_file(root_ + "/" + relative, env_);
  }

  std::string root_;
  // Belongs to one test alone, so a test may change it freely without restoring it.
  ConfigEnvironment env_;
};

// The name of lower priority is written first, so creation order cannot explain the result:
// nbweaver.toml stands second in the table and .nbweaver.toml seventh.
TEST_F(ConfigSearch, ProbesNamesInTableOrder) {
  write("a/.nbweaver.toml");
  write("a/nbweaver.toml");
  std::string nb = write("a/nb.ipynb", "{}");
  EXPECT_EQ(find("a/nb.ipynb"), root_ + "/a/nbweaver.toml");

  // Both files in this folder are acceptable, so the order alone decides, and pyproject.toml comes
  // last.
  write("b/pyproject.toml", "[tool.nbweaver]\nformats = \"ipynb,py\"\n");
  write("b/nbweaver.json", "{}");
  EXPECT_EQ(find("b/nb.ipynb"), root_ + "/b/nbweaver.json");

  // Every name of the table is found when it is the only one; names outside it never are.
  for (std::string_view name : config_file_names()) {
    std::string sub = "names/" + std::string(name) + "-dir";
    // pyproject.toml needs its section to be accepted, and an empty [tool.nbweaver] table is
    // enough. The other names are taken with no content at all.
    write(sub + "/" + std::string(name), name == "pyproject.toml" ? "[tool.nbweaver]\n" : "");
    EXPECT_EQ(find(sub + "/nb.py"), root_ + "/" + sub + "/" + std::string(name));
  }
  write("other/nbweaver.ini");
  write("other/nbweaver.cfg");
  // The configuration files written earlier lie in sibling folders, which an upward walk never
  // enters.
  EXPECT_EQ(find("other/nb.py"), std::nullopt);
}

TEST_F(ConfigSearch, PyprojectWithoutSectionIsPassedOver) {
  write("p/nbweaver.yml", "formats: ipynb,py\n");
  // Valid TOML with a [tool] table but no nbweaver entry in it, so the walk has to continue to the
  // parent folder.
  write("p/sub/pyproject.toml", "[tool.black]\nline-length = 88\n");
  write("p/sub/nb.ipynb", "{}");
  EXPECT_EQ(find("p/sub/nb.ipynb"), root_ + "/p/nbweaver.yml");

  // Unparsable, or `tool` not holding `nbweaver`: skipped silently too.
  write("q/nbweaver.toml");
  // The unclosed bracket makes this a parse error. Loading the file directly would report it, but
  // the search must not.
  write("q/sub/pyproject.toml", "[tool.nbweaver\n");
  EXPECT_EQ(find("q/sub/nb.ipynb"), root_ + "/q/nbweaver.toml");
  write("r/nbweaver.toml");
  // Here `tool` is a number, so there is no table in which to look for the entry.
  write("r/sub/pyproject.toml", "tool = 3\n");
  EXPECT_EQ(find("r/sub/nb.ipynb"), root_ + "/r/nbweaver.toml");
}

TEST_F(ConfigSearch, FindsFileTwoLevelsUpAndFromADirectoryOrMissingPath) {
  write("top/nbweaver.toml");
  write("top/one/two/nb.ipynb", "{}");
  EXPECT_EQ(find("top/one/two/nb.ipynb"), root_ + "/top/nbweaver.toml");
  // A folder is its own starting point, whereas a file starts the walk in the folder that holds
  // it.
  EXPECT_EQ(find("top/one/two"), root_ + "/top/nbweaver.toml");
  // Shows that the trailing slash is trimmed and leads to the same answer as the path without it.
  EXPECT_EQ(find("top/one/two/"), root_ + "/top/nbweaver.toml");
  // Neither the notebook nor its folder exists, so two levels are probed in vain before the walk
  // reaches real folders.
  EXPECT_EQ(find("top/one/missing/nb.ipynb"), root_ + "/top/nbweaver.toml");
}

TEST_F(ConfigSearch, RelativePathsUseTheWorkingDirectory) {
  write("w/nbweaver.toml");
  write("w/sub/nb.ipynb", "{}");
  // The process itself runs in another folder, so the file is found only if the environment's
  // value is used.
  env_.working_directory = root_ + "/w";
  EXPECT_EQ(find_config_file("sub/nb.ipynb", env_), root_ + "/w/nbweaver.toml");
  env_.working_directory.reset();
  // Without a working directory no absolute path can be formed, and the search gives up before it
  // looks at any folder.
  EXPECT_EQ(find_config_file("sub/nb.ipynb", env_), std::nullopt);
}

TEST_F(ConfigSearch, CeilingStopsTheSearchAndSkipsGlobalFolders) {
  write("c/nbweaver.toml");
  write("c/d/nb.ipynb", "{}");
  // Would be found if a ceiling ended just the upward walk; the expectations below show that it
  // ends the global search too.
  write("user/nbweaver.toml");
  // The first entry resolves to nothing and is dropped, which must not affect the second.
  env_.variables["NBWEAVER_CEILING_DIRECTORIES"] = "/nonexistent:" + root_ + "/c/d";
  EXPECT_EQ(find("c/d/nb.ipynb"), std::nullopt);
  // Now the ceiling folder holds a configuration of its own, which is found because a folder is
  // probed before it is tested as a ceiling.
  write("c/d/.nbweaver.yaml");
  EXPECT_EQ(find("c/d/nb.ipynb"), root_ + "/c/d/.nbweaver.yaml");

  // Ceilings compare canonical forms: a symbolic link to the folder stops the search as well.
  fs::create_directory_symlink(root_ + "/c", root_ + "/link");
  write("e/nbweaver.toml");
  write("e/f/nb.ipynb", "{}");
  // The system follows the link before it applies "..", so link/.. is the parent of c, which is
  // the root, and the entry resolves to e/f. A plain text comparison would miss it.
  env_.variables["NBWEAVER_CEILING_DIRECTORIES"] = root_ + "/link/../e/f";
  EXPECT_EQ(find("e/f/nb.ipynb"), std::nullopt);
}

TEST_F(ConfigSearch, GlobalFoldersInOrder) {
  env_.variables["NBWEAVER_CEILING_DIRECTORIES"] = "";  // search up to the file-system root
  // With no ceiling the walk passes the scratch root and the temporary folder up to "/", and only
  // then turns to the global folders.
  write("g/nb.ipynb", "{}");

  write("user/nbweaver.toml");
  EXPECT_EQ(find("g/nb.ipynb"), root_ + "/user/nbweaver.toml");
  // The nbweaver subfolder is tried before the folder itself, so this file takes over from the one
  // written just before.
  write("user/nbweaver/nbweaver.toml");
  EXPECT_EQ(find("g/nb.ipynb"), root_ + "/user/nbweaver/nbweaver.toml");

  // XDG_CONFIG_HOME entries in order, then the system folders.
  env_.variables["XDG_CONFIG_HOME"] = root_ + "/none1::" + root_ + "/none2";
  // Neither listed user folder exists and the empty entry between the colons is skipped, which
  // leaves the system folder. The files under user/ are no longer reachable, as that folder is not
  // listed any more.
  write("system/nbweaver.json", "{}");
  EXPECT_EQ(find("g/nb.ipynb"), root_ + "/system/nbweaver.json");

  // `vars` is the whole environment of a case apart from the working directory; nothing is
  // inherited from the fixture.
  struct Case {
    std::map<std::string, std::string> vars;
    std::string expected;  // relative to the root
  };
  write("profile/nbweaver.toml");
  write("home/.config/nbweaver.toml");
  write("home/nbweaver.toml");
  write("home2/nbweaver.toml");
  write("allusers/nbweaver.toml");
  // In order: USERPROFILE hides HOME; HOME's .config comes before HOME; HOME itself serves when it
  // has no .config; an empty HOME counts as unset and XDG_CONFIG_DIRS is a list whose first folder
  // is missing; ALLUSERSPROFILE serves when XDG_CONFIG_DIRS is unset.
  const Case cases[] = {
      {{{"USERPROFILE", root_ + "/profile"}, {"HOME", root_ + "/home"}}, "profile/nbweaver.toml"},
      {{{"HOME", root_ + "/home"}}, "home/.config/nbweaver.toml"},
      {{{"HOME", root_ + "/home2"}}, "home2/nbweaver.toml"},
      {{{"HOME", ""}, {"XDG_CONFIG_DIRS", root_ + "/nothing:" + root_ + "/allusers"}}, "allusers/nbweaver.toml"},
      {{{"ALLUSERSPROFILE", root_ + "/allusers"}}, "allusers/nbweaver.toml"},
  };
  for (const Case& c : cases) {
    // A new environment is needed because the fixture's ceiling would stop the search and its
    // XDG_CONFIG_HOME would hide USERPROFILE and HOME.
    ConfigEnvironment env;
    env.working_directory = root_;
    for (const auto& [k, v] : c.vars) env.variables[k] = v;
    EXPECT_EQ(find_config_file(root_ + "/g/nb.ipynb", env), root_ + "/" + c.expected) << c.expected;
  }
}

// ---- Loading ---------------------------------------------------------------------------------

constexpr const char* kFullToml = R"(
formats = "ipynb,py:percent"
default_nbweaver_formats = "ipynb,md"
preferred_nbweaver_formats_save = "py:percent"
preferred_nbweaver_formats_read = "py:light"
notebook_metadata_filter = "-all"
default_notebook_metadata_filter = "kernelspec"
hide_notebook_metadata = true
root_level_metadata_as_raw_cell = false
root_level_metadata_filter = "-all"
cell_metadata_filter = "tags"
default_cell_metadata_filter = "-all"
comment_magics = false
split_at_heading = true
sphinx_convert_rst2md = false
doxygen_equation_markers = true
outdated_text_notebook_margin = 2
cm_config_log_level = "info"
cell_markers = "{{{,}}}"
default_cell_markers = "region,endregion"
notebook_extensions = ["ipynb", "Rmd"]
custom_cell_magics = "sql"
ipynb_layout = "jupyter"
unknown_key = { nested = [1, 2] }
)";

// The record that the TOML text above and the YAML and JSON texts below must all produce. A new
// key belongs in all four places: if it is missing from the texts and from here, two empty fields
// compare equal and the gap goes unnoticed.
NbweaverConfig full_config() {
  NbweaverConfig c;
  c.formats = "ipynb,py:percent";
  c.default_nbweaver_formats = "ipynb,md";
  c.preferred_nbweaver_formats_save = "py:percent";
  c.preferred_nbweaver_formats_read = "py:light";
  c.notebook_metadata_filter = "-all";
  c.default_notebook_metadata_filter = "kernelspec";
  c.hide_notebook_metadata = true;
  // An explicit false differs from an empty field, so the comparison also proves that false values
  // are stored.
  c.root_level_metadata_as_raw_cell = false;
  c.root_level_metadata_filter = "-all";
  c.cell_metadata_filter = "tags";
  c.default_cell_metadata_filter = "-all";
  c.comment_magics = false;
  c.split_at_heading = true;
  c.sphinx_convert_rst2md = false;
  c.doxygen_equation_markers = true;
  // The TOML and YAML texts write the integer 2 and the JSON text writes 2.0; each must arrive as
  // the same double.
  c.outdated_text_notebook_margin = 2.0;
  c.cm_config_log_level = "info";
  c.cell_markers = "{{{,}}}";
  c.default_cell_markers = "region,endregion";
  c.notebook_extensions = std::vector<std::string>{"ipynb", "Rmd"};
  c.custom_cell_magics = "sql";
  c.ipynb_layout = IpynbLayout::Jupyter;
  return c;
}

TEST_F(ConfigSearch, LoadsEveryKeyInEachSyntax) {
  // The cell markers need their quotes, since a leading brace would open a YAML mapping.
  std::string yaml = R"(formats: ipynb,py:percent
default_nbweaver_formats: ipynb,md
preferred_nbweaver_formats_save: py:percent
preferred_nbweaver_formats_read: py:light
notebook_metadata_filter: "-all"
default_notebook_metadata_filter: kernelspec
hide_notebook_metadata: true
root_level_metadata_as_raw_cell: false
root_level_metadata_filter: "-all"
cell_metadata_filter: tags
default_cell_metadata_filter: "-all"
comment_magics: false
split_at_heading: true
sphinx_convert_rst2md: false
doxygen_equation_markers: true
outdated_text_notebook_margin: 2
cm_config_log_level: info
cell_markers: "{{{,}}}"
default_cell_markers: region,endregion
notebook_extensions: [ipynb, Rmd]
custom_cell_magics: sql
ipynb_layout: jupyter
unknown_key: {nested: [1, 2]}
)";
  // As in the other two texts, unknown_key holds a nested value that no field would accept, which
  // shows that unknown keys are ignored and not type-checked.
  std::string json = R"({"formats": "ipynb,py:percent", "default_nbweaver_formats": "ipynb,md",
    "preferred_nbweaver_formats_save": "py:percent", "preferred_nbweaver_formats_read": "py:light",
    "notebook_metadata_filter": "-all", "default_notebook_metadata_filter": "kernelspec",
    "hide_notebook_metadata": true, "root_level_metadata_as_raw_cell": false,
    "root_level_metadata_filter": "-all", "cell_metadata_filter": "tags",
    "default_cell_metadata_filter": "-all", "comment_magics": false, "split_at_heading": true,
    "sphinx_convert_rst2md": false, "doxygen_equation_markers": true,
    "outdated_text_notebook_margin": 2.0, "cm_config_log_level": "info", "cell_markers": "{{{,}}}",
    "default_cell_markers": "region,endregion", "notebook_extensions": ["ipynb", "Rmd"],
    "custom_cell_magics": "sql", "ipynb_layout": "jupyter", "unknown_key": {"nested": [1, 2]}})";
  // The names without an extension must be read as TOML. In the pyproject entry the shared text
  // follows the [tool.nbweaver] header and has no header of its own, so its keys belong to that
  // table.
  const std::pair<std::string, std::string> files[] = {
      {"nbweaver.toml", kFullToml},
      {"nbweaver", kFullToml},
      {".nbweaver", kFullToml},
      {"pyproject.toml", std::string("[project]\nname = \"x\"\n[tool.nbweaver]\n") + kFullToml},
      {"nbweaver.yml", yaml},
      {".nbweaver.yaml", yaml},
      {"nbweaver.json", json},
  };
  for (const auto& [name, content] : files) {
    auto config = load_config_file(write("load/" + name, content));
    // Has to stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(config.ok()) << name << ": " << config.error().message << " / " << config.error().cause;
    EXPECT_EQ(*config, full_config()) << name;
  }
}

TEST_F(ConfigSearch, EmptyMappingsAndNullsGiveEmptyRecords) {
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"nbweaver.toml", ""},
           {"nbweaver.json", "{\"formats\": null}"},
           {"nbweaver.yml", "formats:\nsplit_at_heading: ~\n"},
       }) {
    // The three inputs are an empty TOML file, a JSON null, and YAML's two ways of writing null,
    // an empty value and a tilde. An empty YAML file is not among them, as it holds no mapping and
    // is refused.
    auto config = load_config_file(write("empty/" + name, content));
    ASSERT_TRUE(config.ok()) << name << ": " << config.error().cause;
    // Equality with a fresh record demands that each field is unset, not merely false or an empty
    // string.
    EXPECT_EQ(*config, NbweaverConfig{}) << name;
  }
}

TEST_F(ConfigSearch, WrongTypesInvalidateTheWholeFile) {
  // The first case has a valid `formats` ahead of the bad key and must still fail as a whole. The
  // date, the table and the nested array have no accepted JSON form, and "Jupyter" fails because
  // layout names are case-sensitive.
  const std::pair<std::string, std::string> cases[] = {
      {"nbweaver.toml", "formats = \"ipynb,py\"\nsplit_at_heading = \"yes\"\n"},
      {"nbweaver.toml", "formats = 3\n"},
      {"nbweaver.toml", "comment_magics = 1\n"},
      {"nbweaver.toml", "outdated_text_notebook_margin = true\n"},
      {"nbweaver.toml", "outdated_text_notebook_margin = \"1.5\"\n"},
      {"nbweaver.toml", "notebook_extensions = \"ipynb\"\n"},
      {"nbweaver.toml", "notebook_extensions = [\"ipynb\", 3]\n"},
      {"nbweaver.toml", "notebook_extensions = [[\"ipynb\"]]\n"},
      {"nbweaver.toml", "formats = 1979-05-27\n"},
      {"nbweaver.toml", "[formats]\nx = 1\n"},
      {"nbweaver.yml", "split_at_heading: 'true'\n"},
      {"nbweaver.yml", "- formats\n"},
      {"nbweaver.yml", ""},
      {"nbweaver.json", "[1, 2]"},
      {"nbweaver.json", "{\"formats\": [\"ipynb\"]}"},
      {"nbweaver.json", "{\"hide_notebook_metadata\": 0}"},
      {"nbweaver.json", "\"text\""},
      {"nbweaver.toml", "ipynb_layout = \"Jupyter\"\n"},
      {"nbweaver.toml", "ipynb_layout = true\n"},
      {"nbweaver.yml", "ipynb_layout: nbformat\n"},
  };
  int i = 0;
  for (const auto& [name, content] : cases) {
    // File names repeat in the table, so the counter gives each case its own folder.
    std::string path = write("types/" + std::to_string(i++) + "/" + name, content);
    auto config = load_config_file(path);
    ASSERT_FALSE(config.ok()) << content;
    // The message is the same for every case; what was wrong, such as the key and the expected
    // type, is in the cause.
    EXPECT_EQ(config.error().message, "Invalid Nbweaver configuration in " + path) << content;
    EXPECT_NE(config.error().cause, "") << content;
  }
  // Numbers: integers and floats both fit.
  auto margin = load_config_file(write("types/margin.json", "{\"outdated_text_notebook_margin\": 1.5}"));
  ASSERT_TRUE(margin.ok());
  EXPECT_EQ(margin->outdated_text_notebook_margin, 1.5);
  // The full record covers the other layout name, so both accepted spellings are tested.
  auto layout = load_config_file(write("types/layout.json", "{\"ipynb_layout\": \"nbweaver\"}"));
  ASSERT_TRUE(layout.ok());
  EXPECT_EQ(layout->ipynb_layout, IpynbLayout::Nbweaver);
}

TEST_F(ConfigSearch, LoadErrorsCarryTheirMessages) {
  struct Case {
    std::string name;
    std::string content;
    std::string message;  // followed by the path
  };
  // For pyproject.toml an absent `tool` and one that is not a table share a message, and the same
  // holds for `nbweaver` inside it. The .ini content would be valid TOML, so its name alone causes
  // the refusal.
  const Case cases[] = {
      {"nbweaver.toml", "formats = [\n", "Cannot parse TOML config file: "},
      {"nbweaver.yml", "formats: [a\n", "Cannot parse YAML config file: "},
      {"nbweaver.json", "{\"formats\": ", "Cannot parse JSON config file: "},
      {"pyproject.toml", "[project]\nname = \"x\"\n", "No [tool] section in "},
      {"pyproject.toml", "tool = 1\n", "No [tool] section in "},
      {"pyproject.toml", "[tool.black]\nx = 1\n", "No [tool.nbweaver] section in "},
      {"pyproject.toml", "[tool]\nnbweaver = \"ipynb\"\n", "No [tool.nbweaver] section in "},
      {"nbweaver.ini", "formats = \"x\"\n", "Unsupported config file format: "},
      {"nbweaver.tml", "", "Unsupported config file format: "},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string path = write("errors/" + std::to_string(i++) + "/" + c.name, c.content);
    auto config = load_config_file(path);
    ASSERT_FALSE(config.ok()) << c.name << " " << c.content;
    EXPECT_EQ(config.error().message, c.message + path);
  }
  auto missing = load_config_file(root_ + "/nope/nbweaver.toml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Cannot read config file: " + root_ + "/nope/nbweaver.toml");
  // The cause is the system's own text for a missing file.
  EXPECT_EQ(missing.error().cause, "No such file or directory");

  // The array on the second line is never closed. Only the presence of a position is checked,
  // because the rest of the wording comes from toml++.
  auto parse = load_config_file(write("errors/pos/nbweaver.toml", "a = 1\nb = [\n"));
  ASSERT_FALSE(parse.ok());
  EXPECT_NE(parse.error().cause.find("line"), std::string::npos) << parse.error().cause;
}

// Hostile files are errors (so the driver runs without configuration), never crashes.
TEST_F(ConfigSearch, HostileFilesAreErrors) {
  std::string binary;
  // 37 is odd, so each run of 256 steps produces every byte value once, including zero and 0xff,
  // which never occurs in UTF-8. All three syntaxes therefore refuse this content before parsing
  // it.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37) & 0xff);
  std::string deep_dotted = "a";
  // 200000 dots lie far above the limit of 2048, so the text is refused by counting and the parser
  // never sees it. The header below nests in the same way through a table name.
  for (int i = 0; i < 200000; ++i) deep_dotted += ".a";
  deep_dotted += " = 1\n";
  std::string deep_header = "[a";
  for (int i = 0; i < 200000; ++i) deep_header += ".a";
  deep_header += "]\n";
  // The length of 16 keeps the zero byte inside the string. The bracket and brace cases hold no
  // dots, so the dot count does not stop them. The YAML aliases multiply by nine at each of six
  // levels, which makes 531441 items for `f` alone. The last entry is one long comment, refused
  // just for being one byte over the size limit.
  const std::pair<std::string, std::string> cases[] = {
      {"nbweaver.toml", binary},
      {"nbweaver.yml", binary},
      {"nbweaver.json", binary},
      {"nbweaver.toml", std::string("formats = \"a\0b\"\n", 16)},
      {"nbweaver.toml", "formats = \"\xff\xfe\"\n"},
      {"nbweaver.toml", deep_dotted},
      {"pyproject.toml", deep_header},
      {"nbweaver.toml", "a = " + std::string(100000, '[') + std::string(100000, ']') + "\n"},
      {"nbweaver.toml", "a = " + std::string(100000, '{')},
      {"nbweaver.json", std::string(200000, '[') + std::string(200000, ']')},
      {"nbweaver.yml", std::string(200000, '[') + std::string(200000, ']')},
      {"nbweaver.yml",
       "a: &a [x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
       "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e]\n"},
      {"nbweaver.toml", std::string(kMaxConfigFileSize + 1, '#')},
  };
  int i = 0;
  for (const auto& [name, content] : cases) {
    auto config = load_config_file(write("hostile/" + std::to_string(i++) + "/" + name, content));
    // Does not stop at a failure, so the remaining cases still run. The counter has already moved
    // on, hence i - 1 for this case.
    EXPECT_FALSE(config.ok()) << name << " case " << i - 1;
  }
  // The search reads a pyproject.toml too: the same bounds keep it safe, and it is passed over.
  write("hostile/deep/pyproject.toml", deep_header);
  EXPECT_EQ(find("hostile/deep/nb.ipynb"), std::nullopt);
  // Something other than a regular file in a configuration file's place is not a candidate.
  ASSERT_EQ(::mkfifo((dir("hostile/fifo") + "/nbweaver.toml").c_str(), 0600), 0);
  // A folder that bears a configuration name, next to the FIFO; both must fail the regular-file
  // test.
  dir("hostile/fifo/nbweaver.yml");
  EXPECT_EQ(find("hostile/fifo/nb.ipynb"), std::nullopt);
  // Nothing writes to the FIFO, so a blocking open would hang the test here. The open returns at
  // once, and the check on the file type then refuses it.
  auto fifo = load_config_file(root_ + "/hostile/fifo/nbweaver.toml");
  EXPECT_FALSE(fifo.ok());
}

// Letters and marks outside ASCII wherever TOML may look for whitespace: a value or comment holding one
// is read as written, and one standing where whitespace or a key belongs is a parse error. The code
// points are picked from the ranges toml++'s Unicode tables do not list (U+00A1-U+0499, U+2C5E-U+3057,
// U+FB26-U+FEFE) and their edges, which the sanitizer build would stop on if they reached undefined code.
TEST(ConfigTomlTest, NonAsciiCodePointsInEveryPositionAreReadOrRefused) {
  // Each one is valid UTF-8, so the text passes the encoding check and really reaches the TOML
  // parser.
  const char* const code_points[] = {"\u00a1", "\u00e9", "\u0499", "\u2c5e", "\u3001", "\u3057", "\ufb26", "\ufefe"};
  for (const char* cp : code_points) {
    const std::string c = cp;
    struct Case {
      std::string text;
      std::optional<std::string> formats;  // none: a parse error
    };
    // The accepted cases put the character in the three kinds of string, in comments and in a
    // quoted key. The refused ones put it in a bare key or right beside a key, a value or a
    // header, where it must not pass for whitespace.
    const Case cases[] = {
        {"formats = \"py" + c + "\"\n", "py" + c},
        {"formats = 'py" + c + "'\n", "py" + c},
        {"formats = \"\"\"py" + c + "\"\"\"\n", "py" + c},
        {"# " + c + "\nformats = \"md\"\n", "md"},
        {"formats = \"md\" # " + c + "\n", "md"},
        {"\"" + c + "\" = 1\nformats = \"md\"\n", "md"},
        {c + " = 1\n", std::nullopt},
        {"formats" + c + "= \"md\"\n", std::nullopt},
        {"formats =" + c + "\"md\"\n", std::nullopt},
        {"formats = \"md\"" + c + "\n", std::nullopt},
        {"formats = [\"md\"," + c + "]\n", std::nullopt},
        {"[tool]" + c + "\n", std::nullopt},
        {"a = 1" + c + "\n", std::nullopt},
        {"a = true" + c + "\n", std::nullopt},
    };
    for (const Case& k : cases) {
      // No file is written: the path serves only to choose TOML by its name.
      auto config = parse_config_text("/project/nbweaver.toml", k.text);
      if (!k.formats) {
        EXPECT_FALSE(config.ok()) << k.text;
        continue;
      }
      ASSERT_TRUE(config.ok()) << k.text << ": " << config.error().cause;
      EXPECT_EQ(config->formats, k.formats) << k.text;
    }
  }
}

TEST_F(ConfigSearch, LoadConfigFor) {
  write("l/nb.ipynb", "{}");
  auto none = load_config_for(root_ + "/l/nb.ipynb", env_);
  ASSERT_TRUE(none.ok());
  // Two layers are checked: the call succeeded, and it holds no configuration.
  EXPECT_FALSE(none->has_value());

  write("l/nbweaver.toml", "formats = \"ipynb,py\"\n");
  auto found = load_config_for(root_ + "/l/nb.ipynb", env_);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->formats, "ipynb,py");

  // The notebook is itself the configuration file (reached by another spelling): no configuration.
  env_.working_directory = root_ + "/l";
  // The file is valid and would load if it were treated as the notebook's configuration, so an
  // empty result shows that the two paths were recognised as one file.
  auto itself = load_config_for("./nbweaver.toml", env_);
  ASSERT_TRUE(itself.ok());
  EXPECT_FALSE(itself->has_value());

  write("bad/nbweaver.toml", "formats = \"ipynb,py\"\nsplit_at_heading = \"no\"\n");
  // The notebook does not exist, yet the search starts in its folder. The message must name the
  // configuration file and not the notebook.
  auto bad = load_config_for(root_ + "/bad/nb.ipynb", env_);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "Invalid Nbweaver configuration in " + root_ + "/bad/nbweaver.toml");
}

TEST(ConfigEnvironmentTest, FromProcessReadsWorkingDirectoryAndOnlyItsVariables) {
  ConfigEnvironment env = ConfigEnvironment::from_process();
  ASSERT_TRUE(env.working_directory.has_value());
  EXPECT_EQ(fs::path(*env.working_directory), fs::current_path());
  // Which variables are set depends on the machine, so the test only demands that no other name
  // was copied.
  for (const auto& [name, value] : env.variables) {
    EXPECT_TRUE(name == "NBWEAVER_CEILING_DIRECTORIES" || name == "XDG_CONFIG_HOME" || name == "USERPROFILE" ||
                name == "HOME" || name == "XDG_CONFIG_DIRS" || name == "ALLUSERSPROFILE")
        << name;
  }
  // PATH is normally set for a process, so an empty answer shows that get looks in the copied map
  // and not in the real environment.
  EXPECT_EQ(env.get("PATH"), std::nullopt);
}

}  // namespace
}  // namespace nbw
