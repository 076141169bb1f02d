/*
 * Exercises the way from a notebook path to its base path and on to the paths of its paired files,
 * together with the error texts met along it. Tables of cases go through base_of and full_of,
 * which turn a path or a failure into one string, so both kinds of outcome are compared alike. A
 * base given by compute_base_path is what compose_full_path expects, and list_paired_paths runs
 * both steps for a whole list of formats. The environments start from no_global_config, and one
 * test builds real folders in the temporary directory to see a configuration file take effect.
 */
#include "pairing/paired_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace nbw {
namespace {

namespace fs = std::filesystem;

/// An environment whose configuration search finds nothing outside the scanned folders.
ConfigEnvironment no_global_config() {
  ConfigEnvironment env;
  env.working_directory = "/nonexistent-nbw-cwd";
  // Folders that do not exist keep the settings of the user or machine running the tests from
  // changing an expected path.
  env.variables["XDG_CONFIG_HOME"] = "/nonexistent-nbw-user";
  env.variables["XDG_CONFIG_DIRS"] = "/nonexistent-nbw-system";
  return env;
}

// An empty argument leaves its key out altogether, so spec(".xyz") compares equal to a format that
// holds nothing but an extension.
FormatSpec spec(std::string_view extension, std::string_view prefix = "", std::string_view suffix = "",
                std::string_view format_name = "") {
  FormatSpec s;
  if (!extension.empty()) s["extension"] = std::string(extension);
  if (!prefix.empty()) s["prefix"] = std::string(prefix);
  if (!suffix.empty()) s["suffix"] = std::string(suffix);
  if (!format_name.empty()) s["format_name"] = std::string(format_name);
  return s;
}

// A text that does not parse fails the test but still gives an empty format, so the caller goes on
// without reading a failed result.
FormatSpec parsed(std::string_view text) {
  auto r = parse_format(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : FormatSpec{};
}

// The "error: " lead keeps a message from being mistaken for a path when a table expects either.
std::string base_of(std::string_view path, const FormatSpec& format, const std::vector<FormatSpec>& formats = {}) {
  auto r = compute_base_path(path, format, formats, no_global_config());
  return r.ok() ? *r : "error: " + r.error().display();
}

// Needs no environment: the base already carries the marker where a root was, so composing looks
// at the base and the format alone.
std::string full_of(std::string_view base, const FormatSpec& format) {
  auto r = compose_full_path(base, format);
  return r.ok() ? *r : "error: " + r.error().display();
}

TEST(PairedPaths, WorkedExamples) {
  struct Case {
    std::string main;
    FormatSpec main_format;
    FormatSpec other;
    std::string base;
    std::string other_path;
  };
  // In the second case the root folder "notebooks" is cut out of "/w/notebooks/sub/a", which
  // leaves "/w/", the marker "//" and "sub/a", hence "/w///sub/a"; "scripts//" then fills the gap.
  // In the last case the path cannot tell which folder ".." left, and the expected base uses "x"
  // for it, which composes back to the same file.
  const Case cases[] = {
      {"/w/nb/a.ipynb", spec(".ipynb", "nb/"), spec(".py", "py/"), "/w/a", "/w/py/a.py"},
      {"/w/notebooks/sub/a.ipynb", spec(".ipynb", "notebooks//"), spec(".py", "scripts//"), "/w///sub/a",
       "/w/scripts/sub/a.py"},
      {"/w/a.nb.py", spec(".py", "", ".nb"), spec(".ipynb"), "/w/a", "/w/a.ipynb"},
      {"/w/x/a.ipynb", spec(".ipynb", "../x/"), spec(".py"), "/w/x/a", "/w/x/a.py"},
  };
  for (const Case& c : cases) {
    std::vector<FormatSpec> formats{c.main_format, c.other};
    EXPECT_EQ(base_of(c.main, c.main_format, formats), c.base) << c.main;
    EXPECT_EQ(full_of(c.base, c.other), c.other_path) << c.main;
    // Composing with the main format must give the main path back, otherwise the listing below
    // could not find the current file among its pairs.
    EXPECT_EQ(full_of(c.base, c.main_format), c.main) << c.main;

    auto pairs = list_paired_paths(c.main, c.main_format, formats, no_global_config());
    // An ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(pairs.ok()) << pairs.error().display();
    EXPECT_EQ(*pairs, (std::vector<PairedPath>{{c.main, c.main_format}, {c.other_path, c.other}}));
  }
  // Here the last folder is "sub" where the prefix demands "x", so there is nothing to strip.
  EXPECT_EQ(base_of("/w/sub/a.ipynb", spec(".ipynb", "../x/")),
            "error: Notebook directory '/w/sub' does not match prefix '../x'");
}

// The short strings users write give the same pairs as the long forms above.
TEST(PairedPaths, FromFormatStrings) {
  // Of the three slashes, two belong to the prefix "notebooks//" and the third separates the
  // prefix from the extension.
  std::vector<FormatSpec> formats = parse_format_list("notebooks///ipynb,scripts///py:percent");
  ASSERT_EQ(formats.size(), 2u);
  auto pairs = list_paired_paths("/w/notebooks/sub/a.ipynb", parsed("notebooks///ipynb"), formats, no_global_config());
  ASSERT_TRUE(pairs.ok()) << pairs.error().display();
  EXPECT_EQ((*pairs)[1].path, "/w/scripts/sub/a.py");

  formats = parse_format_list("ipynb,.nb.py:percent,md");
  // The main format has no suffix of its own and takes ".nb" from the list entry with the same
  // extension and format name. That makes the base "rel/a"; without it the base would be
  // "rel/a.nb" and the first pair "rel/a.nb.ipynb".
  pairs = list_paired_paths("rel/a.nb.py", parsed("py:percent"), formats, no_global_config());
  ASSERT_TRUE(pairs.ok()) << pairs.error().display();
  EXPECT_EQ((*pairs)[0].path, "rel/a.ipynb");
  EXPECT_EQ((*pairs)[1].path, "rel/a.nb.py");
  EXPECT_EQ((*pairs)[2].path, "rel/a.md");
}

TEST(PairedPaths, BasePathFailures) {
  struct Case {
    std::string main;
    FormatSpec format;
    std::vector<FormatSpec> formats;
    std::string message;
  };
  // The texts differ in what they call the name: a suffix failure shows the whole path without its
  // extension ('/w/a'), a prefix failure the bare file name ('a'). Prefix folders and roots are
  // shown without their closing slashes.
  const Case cases[] = {
      {"/w/a.py", spec(".ipynb"), {}, "Notebook path '/w/a.py' was expected to have extension '.ipynb'"},
      {"/w/a.py", spec(".py", "", ".nb"), {}, "Notebook name '/w/a' was expected to end with suffix '.nb'"},
      {"/w/nb/a.py", spec(".py", "nb_"), {}, "Notebook name 'a' was expected to start with prefix 'nb_'"},
      {"/w/nb/a.py", spec(".py", "py/"), {}, "Notebook directory '/w/nb' does not match prefix 'py'"},
      {"/w/nb/a.py", spec(".py", "../../../nb/"), {}, "Notebook directory '/w/nb' does not match prefix '../../../nb'"},
      {"/w/nb/a.py", spec(".py", "scripts//"), {}, "Notebook directory '/w/nb' does not match prefix root 'scripts'"},
      {"/w/nb/a.py", spec(".py", "x/nb//"), {}, "Notebook directory '/w/nb' does not match prefix root 'x/nb'"},
  };
  for (const Case& c : cases) EXPECT_EQ(base_of(c.main, c.format, c.formats), "error: " + c.message) << c.main;

  // Prefix file name and prefix root together, and a folder path as root.
  EXPECT_EQ(base_of("/w/nb/x/sub/nb_a.py", spec(".py", "nb/x//nb_")), "/w///sub/a");
  // After the root "nb/x" is cut, the rest of the prefix takes away the folder "sub" and the "nb_"
  // of the file name, so "a" follows the marker directly.
  EXPECT_EQ(base_of("/w/nb/x/sub/nb_a.py", spec(".py", "nb/x//sub/nb_")), "/w///a");
}

TEST(PairedPaths, NonNotebookExtensionListsEveryExtension) {
  // An empty format names no extension to expect, so the path's own extension must be a supported
  // one.
  auto r = compute_base_path("/w/a.txt", FormatSpec{}, {}, no_global_config());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, PairingError::Kind::NonNotebookExtension);
  // Just the start and the end of the extension list are pinned, so extensions in between can
  // change without touching this test.
  std::string message = r.error().display();
  EXPECT_TRUE(message.starts_with("'/w/a.txt' is not a notebook. Supported extensions are: .ipynb', '.md', '"))
      << message;
  EXPECT_TRUE(message.ends_with("', '.qmd")) << message;

  // Without an extension in the format, a notebook extension of the path is taken.
  EXPECT_EQ(base_of("/w/a.R", FormatSpec{}), "/w/a");
  // The dot that opens a hidden file's name does not start an extension. The 20 characters
  // compared are "error: " (7) and the quoted path with the space after it (13).
  EXPECT_EQ(base_of("/w/.hidden", FormatSpec{}).substr(0, 20), "error: '/w/.hidden' ");
}

TEST(PairedPaths, MainFormatIsCompletedFromTheList) {
  // The first entry with the same extension gives its prefix, unless the format names disagree.
  std::vector<FormatSpec> formats{spec(".ipynb", "nb/"), spec(".py", "light/", "", "light"),
                                  spec(".py", "percent/", "", "percent")};
  // The "light" entry has the right extension but another format name, so it is passed over and
  // "percent/" is the prefix taken.
  EXPECT_EQ(base_of("/w/percent/a.py", spec(".py", "", "", "percent"), formats), "/w/a");
  // Without a format name nothing disagrees, and the first ".py" entry wins.
  EXPECT_EQ(base_of("/w/light/a.py", spec(".py"), formats), "/w/a");
  // Keys the main format has keep their values.
  EXPECT_EQ(base_of("/w/nb/a.ipynb", spec(".ipynb", "other/"), formats),
            "error: Notebook directory '/w/nb' does not match prefix 'other'");
}

TEST(PairedPaths, ComposeFullPath) {
  struct Case {
    std::string base;
    FormatSpec format;
    std::string path;
  };
  // A ".." takes away the folder before it: "/w/x" with "../y/" gives "/w/y". When a relative base
  // has no folder left to take away, the ".." stays in the path, so "a" with "../y/" gives
  // "../y/a.py". With a root, the folders after the marker come before the rest of the prefix:
  // "/w///sub/a" with "scripts//../up/" runs through "/w/scripts/sub", loses "sub" and ends in
  // "/w/scripts/up". In the last case the ".." takes away the root folder "scripts" itself.
  const Case cases[] = {
      {"/w/a", FormatSpec{}, "/w/a.ipynb"},
      {"/w/a", spec(".py", "", ".nb"), "/w/a.nb.py"},
      {"/w/a", spec(".py", "nb_"), "/w/nb_a.py"},
      {"/w/a", spec(".py", "py/nb_"), "/w/py/nb_a.py"},
      {"/w/x/a", spec(".py", "../y/"), "/w/y/a.py"},
      {"/w/x/a", spec(".py", "../../y/"), "/y/a.py"},
      {"/w/x/a", spec(".py", "../"), "/w/a.py"},
      {"a", spec(".py", "py/"), "py/a.py"},
      {"x/a", spec(".py", "../y/"), "y/a.py"},
      {"a", spec(".py", "../y/"), "../y/a.py"},
      {"a", spec(".py", "../../y/"), "../../y/a.py"},
      {"/a", spec(".py", "py/"), "/py/a.py"},
      {"/a", spec(".py", "nb_"), "/nb_a.py"},
      {"/w///sub/a", spec(".py", "scripts//"), "/w/scripts/sub/a.py"},
      {"/w///sub/a", spec(".py", "scripts//py/"), "/w/scripts/sub/py/a.py"},
      {"/w///sub/a", spec(".py", "scripts//../up/"), "/w/scripts/up/a.py"},
      {"/w/x///sub/a", spec(".py", "s//"), "/w/x/s/sub/a.py"},
      {"//sub/a", spec(".py", "scripts//"), "scripts/sub/a.py"},
      {"/w///a", spec(".py", "scripts//"), "/w/scripts/a.py"},
      {"/w///a", spec(".py", "scripts//../"), "/w/a.py"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(full_of(c.base, c.format), c.path) << c.base << " " << format_to_string(c.format);
}

// A base that carries the marker of a prefix root can only be completed by a format with a root,
// and the other way round; a format without any prefix must not send the pair to the root folder.
TEST(PairedPaths, IncompatiblePrefixRoot) {
  // This base has a marker but the format has no prefix at all; dropping the marker silently would
  // lose the folder the notebook came from.
  EXPECT_EQ(full_of("//sub/a", spec(".py")),
            "error: Notebook base name '//sub/a' is not compatible with format py. Make sure you use prefix roots "
            "in either none, or all of the paired formats.");
  // A prefix without a root is refused as well. The message shows "py//py" because the prefix
  // "py/" keeps its slash in front of the separating one.
  EXPECT_EQ(full_of("/w///sub/a", spec(".py", "py/")),
            "error: Notebook base name '/w///sub/a' is not compatible with format py//py. Make sure you use prefix "
            "roots in either none, or all of the paired formats.");
  // The opposite mismatch: the format has a root, but the base has no marker to put it at.
  EXPECT_EQ(full_of("/w/a", spec(".py", "scripts//", "", "percent")),
            "error: Notebook base name '/w/a' is not compatible with format scripts///py:percent. Make sure you use "
            "prefix roots in either none, or all of the paired formats.");

  // The first entry can be composed from the base "//sub/a", yet the second one's failure fails
  // the listing as a whole.
  auto pairs = list_paired_paths("notebooks/sub/a.ipynb", spec(".ipynb", "notebooks//"),
                                 {spec(".ipynb", "notebooks//"), spec(".py")}, no_global_config());
  ASSERT_FALSE(pairs.ok());
  EXPECT_EQ(pairs.error().kind, PairingError::Kind::IncompatiblePrefixRoot);
}

TEST(PairedPaths, PrefixRootMatchesItsLastOccurrence) {
  // The folder "nb" occurs twice and the later one is cut, which leaves "/nb/x/", the marker and
  // "y/a". Cutting the first would give "///x/nb/y/a" and send the pair to another folder.
  EXPECT_EQ(base_of("/nb/x/nb/y/a.ipynb", spec(".ipynb", "nb//")), "/nb/x///y/a");
  EXPECT_EQ(full_of("/nb/x///y/a", spec(".py", "py//")), "/nb/x/py/y/a.py");
  // The root can be the first or the last folder.
  EXPECT_EQ(base_of("/nb/y/a.ipynb", spec(".ipynb", "nb//")), "///y/a");
  EXPECT_EQ(full_of("///y/a", spec(".py", "py//")), "/py/y/a.py");
  // The number of leading slashes tells the two kinds of path apart: a relative path whose root
  // comes first leaves just the marker ("//a"), an absolute one keeps its own slash before it
  // ("///y/a").
  EXPECT_EQ(base_of("nb/a.ipynb", spec(".ipynb", "nb//")), "//a");
  EXPECT_EQ(full_of("//a", spec(".py", "py//")), "py/a.py");
}

TEST(PairedPaths, ListingChecks) {
  // No formats: the file alone, with its extension.
  auto alone = list_paired_paths("dir/a.xyz", FormatSpec{}, {}, no_global_config());
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(*alone, (std::vector<PairedPath>{{"dir/a.xyz", spec(".xyz")}}));
  auto bare = list_paired_paths("Makefile", FormatSpec{}, {}, no_global_config());
  ASSERT_TRUE(bare.ok());
  // A name without a dot still gets the "extension" key, holding an empty text.
  EXPECT_EQ((*bare)[0].format.at("extension"), "");

  // The current path is checked before duplicates.
  auto missing = list_paired_paths("/w/a.py", spec(".py", "", "", "percent"), {spec(".ipynb"), spec(".ipynb")},
                                   no_global_config());
  ASSERT_FALSE(missing.ok());
  // Both entries give "/w/a.ipynb", so this list has duplicates too; the message proves which
  // check comes first.
  EXPECT_EQ(missing.error().display(),
            "Paired paths do not include current notebook path '/w/a.py'. Current format is 'py:percent', paired "
            "formats are 'ipynb,ipynb'.");

  // The second entry is the current file, which satisfies the first check; the outer two then
  // collide on "/w/a.ipynb".
  auto duplicate =
      list_paired_paths("/w/a.py", spec(".py"), {spec(".ipynb"), spec(".py"), spec(".ipynb")}, no_global_config());
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().display(), "Duplicate paired paths for this notebook. Please fix nbweaver.formats.");

  // The first failing entry stops the listing.
  auto failing = list_paired_paths("/w/a.py", spec(".py"), {spec(".ipynb"), spec(".md", "x//")}, no_global_config());
  // The list does not hold the current path either, so this error also shows that composing fails
  // before that check is reached.
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error().kind, PairingError::Kind::IncompatiblePrefixRoot);
}

TEST(PairingErrorDisplay, EveryMessage) {
  using K = PairingError::Kind;
  struct Case {
    PairingError error;
    std::string text;
  };
  // One row for each Kind, with the payload in the order PairingError documents. The loop cannot
  // notice a Kind without a row, so a new one has to be added by hand.
  const Case cases[] = {
      {{K::NonNotebookExtension, {"a.txt", ".ipynb", ".md"}},
       "'a.txt' is not a notebook. Supported extensions are: .ipynb', '.md"},
      {{K::InconsistentExtension, {"a.py", ".md"}}, "Notebook path 'a.py' was expected to have extension '.md'"},
      {{K::InconsistentSuffix, {"a", ".nb"}}, "Notebook name 'a' was expected to end with suffix '.nb'"},
      {{K::InconsistentPrefix, {"a", "nb_"}}, "Notebook name 'a' was expected to start with prefix 'nb_'"},
      {{K::InconsistentPrefixDirectory, {"/w", "x"}}, "Notebook directory '/w' does not match prefix 'x'"},
      {{K::InconsistentPrefixRoot, {"/w", "r"}}, "Notebook directory '/w' does not match prefix root 'r'"},
      {{K::CurrentPathNotInPairs, {"a.py", "py", "ipynb,md"}},
       "Paired paths do not include current notebook path 'a.py'. Current format is 'py', paired formats are "
       "'ipynb,md'."},
      {{K::DuplicatePairedPaths, {}}, "Duplicate paired paths for this notebook. Please fix nbweaver.formats."},
      {{K::NoMatchingFormat, {"a.txt", "ipynb,py"}},
       "Path 'a.txt' matches none of the export formats: ipynb,py. Please make sure that nbweaver.formats covers "
       "the current file."},
      {{K::IncompatiblePrefixRoot, {"//a", "py"}},
       "Notebook base name '//a' is not compatible with format py. Make sure you use prefix roots in either none, "
       "or all of the paired formats."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.text);
  // Placeholders without a matching argument become empty texts instead of reading past the end of
  // `args`.
  EXPECT_EQ((PairingError{K::InconsistentSuffix, {}}).display(), "Notebook name '' was expected to end with suffix ''");
}

// Formats come from notebook metadata: whatever they hold gives a path or an error, never a crash,
// a hang, or a pair that turns absolute or climbs above the file-system root.
TEST(PairedPaths, HostileFormats) {
  // 100000 steps are enough for one recursion per folder, or one rescan of the path per folder, to
  // show up as a crash or a stall.
  std::string many_ups;
  for (int i = 0; i < 100000; ++i) many_ups += "../";
  std::string many_folders;
  for (int i = 0; i < 100000; ++i) many_folders += "a/";
  // Each "nb/../" cancels itself, so this text followed by "nb/" has to act like plain "nb/".
  std::string alternating;
  for (int i = 0; i < 50000; ++i) alternating += "nb/../";

  struct Case {
    std::string base;
    FormatSpec format;
    std::string expected;  // a path, or the start of "error: "
  };
  // An absolute prefix is refused even for a relative base, and a prefix of "/" alone adds no
  // folder. Climbing out of "/w" fails because an absolute path has a top.
  const Case compose_cases[] = {
      {"/w/a", spec(".py", "/etc/"), "error: Notebook directory '/w' does not match prefix '/etc'"},
      {"a", spec(".py", "/etc/"), "error: Notebook directory '' does not match prefix '/etc'"},
      {"/w/a", spec(".py", "/etc//"), "error: Notebook base name '/w/a' is not compatible"},
      {"/w///a", spec(".py", "/etc//"), "error: Notebook base name '/w///a' is not compatible"},
      {"/w/a", spec(".py", many_ups + "x/"), "error: Notebook directory '/w' does not match prefix '../../"},
      {"/w/a", spec(".py", "a//b/"), "error: Notebook base name '/w/a' is not compatible"},
      {"/w/a", spec(".py", "a///"), "error: Notebook base name '/w/a' is not compatible"},
      {"/w/a", spec(".py", "///"), "error: Notebook base name '/w/a' is not compatible"},
      {"/w/a", spec(".py", "/"), "/w/a.py"},
      {"/w/a", spec(".py", many_folders), "/w/" + many_folders + "a.py"},
  };
  for (const Case& c : compose_cases) {
    std::string got = full_of(c.base, c.format);
    // Comparing starts lets a row give the opening of a message that repeats a huge prefix; the
    // printed text is cut for the same reason.
    EXPECT_TRUE(got.starts_with(c.expected)) << got.substr(0, 200);
  }
  // A relative base has no known top, so the same climb that fails for "/w/a" is kept as leading
  // ".." steps.
  std::string relative_climb = full_of("a", spec(".py", many_ups + "x/"));
  EXPECT_TRUE(relative_climb.starts_with("../../") && relative_climb.ends_with("/x/a.py"));

  // "/nb/" fails even where the folder is "/nb", since a prefix has to be relative. The last two
  // rows check that a file directly below "/" keeps its leading slash in the base.
  const Case base_cases[] = {
      {"/w/nb/a.py", spec(".py", many_ups), "error: Notebook directory '/w/nb' does not match prefix '../../"},
      {"/w/nb/a.py", spec(".py", many_folders), "error: Notebook directory '/w/nb' does not match prefix 'a/a/"},
      {"/w/nb/a.py", spec(".py", alternating + "nb/"), "/w/a"},
      {"/w/nb/a.py", spec(".py", "/nb/"), "error: Notebook directory '/w/nb' does not match prefix '/nb'"},
      {"/nb/a.py", spec(".py", "/nb/"), "error: Notebook directory '/nb' does not match prefix '/nb'"},
      {"/w/nb/a.py", spec(".py", "/w//"), "error: Notebook directory '/w/nb' does not match prefix root '/w'"},
      {"/w/nb/a.py", spec(".py", many_folders + "/"), "error: Notebook directory '/w/nb' does not match prefix root"},
      {"/nb/a.py", spec(".py", "nb/"), "/a"},
      {"/nb_a.py", spec(".py", "nb_"), "/a"},
  };
  // In these rows `base` holds the notebook path and `expected` the base path.
  for (const Case& c : base_cases) {
    std::string got = base_of(c.base, c.format);
    EXPECT_TRUE(got.starts_with(c.expected)) << c.base << " -> " << got.substr(0, 200);
  }

  // Non-text values and unknown keys count as absent or are carried along.
  FormatSpec odd;
  odd["extension"] = 3;
  odd["prefix"] = Json::array();
  odd["whatever"] = Json::object();
  // The number and the array are passed over, so the result is that of an empty format, with
  // ".ipynb" as the extension.
  EXPECT_EQ(full_of("/w/a", odd), "/w/a.ipynb");
}

// A configuration file above the prefix root's folder confines the root search to what lies below it.
TEST(PairedPaths, ConfigurationFolderBoundsThePrefixRoot) {
  std::string pattern = (fs::temp_directory_path() / "nbw-pairs-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so `pattern` must be writable and names the new
  // folder afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // The temporary folder may itself be reached through a link; paths are compared as text below,
  // so its real name is used throughout.
  std::string root = fs::canonical(pattern).string();
  // "notebooks" stands both above and below "proj", the folder that gets the configuration file,
  // so the tests can tell which one is matched.
  fs::create_directories(root + "/notebooks/proj/notebooks/sub");
  fs::create_directories(root + "/notebooks/proj/other");
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // first search.
  std::ofstream(root + "/notebooks/proj/nbweaver.toml") << "formats = \"notebooks///ipynb,scripts///py\"\n";
  ConfigEnvironment env = no_global_config();
  env.variables["NBWEAVER_CEILING_DIRECTORIES"] = root;

  FormatSpec nb = spec(".ipynb", "notebooks//");
  auto inside = compute_base_path(root + "/notebooks/proj/notebooks/sub/a.ipynb", nb, {}, env);
  ASSERT_TRUE(inside.ok()) << inside.error().display();
  EXPECT_EQ(*inside, root + "/notebooks/proj///sub/a");
  EXPECT_EQ(full_of(*inside, spec(".py", "scripts//")), root + "/notebooks/proj/scripts/sub/a.py");

  // "notebooks" occurs only above the configuration folder: no root below it.
  auto above = compute_base_path(root + "/notebooks/proj/other/a.ipynb", nb, {}, env);
  ASSERT_FALSE(above.ok());
  // The message names the folder as seen from the configuration file's folder, which is why it
  // reads '/other' and not the full path.
  EXPECT_EQ(above.error().display(), "Notebook directory '/other' does not match prefix root 'notebooks'");
  // Without the configuration file the root is found above.
  fs::remove(root + "/notebooks/proj/nbweaver.toml");
  // The same call now succeeds, which ties the failure above to the configuration file and not to
  // the path.
  EXPECT_TRUE(compute_base_path(root + "/notebooks/proj/other/a.ipynb", nb, {}, env).ok());
  fs::remove_all(root);
}

}  // namespace
}  // namespace nbw
