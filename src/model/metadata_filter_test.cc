#include "model/metadata_filter.h"

#include <gtest/gtest.h>

namespace nbw {
namespace {

Json J(const char* text) { return Json::parse(text); }

KeySelection names(std::vector<std::string> n) { return KeySelection{false, std::move(n)}; }

TEST(MetadataFilterParse, TextsParseToIncludeAndExcludeSides) {
  struct Case {
    const char* text;
    MetadataFilter expected;
  };
  const Case cases[] = {
      {"", {names({}), names({})}},
      {"   \t ", {names({}), names({})}},
      {",,, ,", {names({}), names({})}},
      {"+,-", {names({}), names({})}},
      {"a,-b,+c", {names({"a", "c"}), names({"b"})}},
      {" a , b ,a", {names({"a", "b", "a"}), names({})}},
      {"x,all,y", {KeySelection::All(), names({})}},
      {"-x,-all", {names({}), KeySelection::All()}},
      {"all,-all", {KeySelection::All(), KeySelection::All()}},
      {"+all,-z", {KeySelection::All(), names({"z"})}},
      {"ALL,-All", {names({"ALL"}), names({"All"})}},
      // A blank after the sign belongs to the name.
      {"+ all,- b", {names({" all"}), names({" b"})}},
      // Unicode white space (no-break space, ideographic space) is trimmed like ASCII blanks.
      {"\u00a0a\u3000,\u2003-b", {names({"a"}), names({"b"})}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_metadata_filter(c.text), c.expected) << "filter: \"" << c.text << "\"";
  }
}

TEST(MetadataFilterParse, DefaultFiltersHaveTheDocumentedShape) {
  const MetadataFilter notebook = parse_metadata_filter(NOTEBOOK_DEFAULT_FILTER);
  EXPECT_EQ(notebook.include, names({"nbweaver", "kernelspec", "kernel_info", "orphan", "tocdepth"}));
  EXPECT_EQ(notebook.exclude, names({}));
  const MetadataFilter cell = parse_metadata_filter(CELL_DEFAULT_FILTER);
  EXPECT_EQ(cell.include, names({}));
  EXPECT_EQ(cell.exclude,
            names({"autoscroll", "collapsed", "scrolled", "trusted", "execution", "ExecuteTime", "skipline",
                   "noskipline", "cell_marker", "lines_to_next_cell", "lines_to_end_of_cell_marker"}));
}

TEST(MetadataFilterApply, UserFilterCombinesWithDefault) {
  struct Case {
    const char* name;
    const char* metadata;
    const char* user;
    std::string_view defaults;
    const char* expected;
  };
  const Case cases[] = {
      {"empty tags and default-hidden keys vanish", R"({"tags": [], "collapsed": true})", "", CELL_DEFAULT_FILTER,
       "{}"},
      {"non-empty tags pass", R"({"tags": ["x"], "scrolled": false})", "", CELL_DEFAULT_FILTER, R"({"tags": ["x"]})"},
      {"tags of another type pass", R"({"tags": {}})", "", CELL_DEFAULT_FILTER, R"({"tags": {}})"},
      {"user names a hidden key", R"({"ExecuteTime": {"a": 1}, "collapsed": true, "k": 1})", "ExecuteTime",
       CELL_DEFAULT_FILTER, R"({"ExecuteTime": {"a": 1}, "k": 1})"},
      {"user excludes a key", R"({"a": 1, "b": 2})", "-a", CELL_DEFAULT_FILTER, R"({"b": 2})"},
      {"-all keeps only user names", R"({"a": 1, "b": 2, "scrolled": true, "tags": []})", "scrolled,tags,-all",
       CELL_DEFAULT_FILTER, R"({"scrolled": true, "tags": []})"},
      {"all shows hidden keys but user exclusions", R"({"a": 1, "collapsed": true, "tags": []})", "all,-a",
       CELL_DEFAULT_FILTER, R"({"collapsed": true, "tags": []})"},
      {"all and -all together give nothing", R"({"a": 1})", "all,-all", CELL_DEFAULT_FILTER, "{}"},
      {"notebook default passes everything", R"({"kernelspec": {}, "foo": 1, "tags": []})", "", NOTEBOOK_DEFAULT_FILTER,
       R"({"foo": 1, "kernelspec": {}})"},
      {"notebook user exclusion", R"({"kernelspec": {}, "foo": 1})", "-kernelspec", NOTEBOOK_DEFAULT_FILTER,
       R"({"foo": 1})"},
      {"notebook user -all", R"({"kernelspec": {}, "foo": 1, "bar": 2})", "foo,-all", NOTEBOOK_DEFAULT_FILTER,
       R"({"foo": 1})"},
      // Defaults that exclude everything (rows 1 to 3 of the combination table).
      {"default -all, user all", R"({"a": 1, "b": 2, "tags": []})", "all,-b", "-all", R"({"a": 1, "tags": []})"},
      {"default -all, user -all", R"({"a": 1, "b": 2})", "b,-all", "-all", R"({"b": 2})"},
      {"default -all with names", R"({"a": 1, "b": 2, "c": 3, "d": 4})", "c,-b", "a,b,-all", R"({"a": 1, "c": 3})"},
      {"default all,-all keeps all but user exclusions", R"({"a": 1, "b": 2})", "-a", "all,-all", R"({"b": 2})"},
      {"non-object metadata gives an empty map", "[1, 2]", "", CELL_DEFAULT_FILTER, "{}"},
  };
  for (const auto& c : cases) {
    const Json metadata = J(c.metadata);
    EXPECT_EQ(apply_metadata_filter(metadata, c.user, c.defaults), J(c.expected)) << c.name;
    Json moved = metadata;
    EXPECT_EQ(apply_metadata_filter(std::move(moved), c.user, c.defaults), J(c.expected)) << c.name << " (moved)";
    // Deciding key by key lets through exactly the keys of the filtered map.
    if (!metadata.is_object()) continue;
    const MetadataKeyFilter filter(c.user, c.defaults);
    Json passed = Json::object();
    for (const auto& [key, value] : metadata.items()) {
      if (filter.passes(key, value)) passed[key] = value;
    }
    EXPECT_EQ(passed, J(c.expected)) << c.name << " (key by key)";
  }
}

// Filtering keeps the parsed filter of the last texts it was given: the same user text over
// another default, or back again, must not get the one kept.
TEST(MetadataFilterApply, EachCallUsesItsOwnFilterTexts) {
  const Json metadata = J(R"({"collapsed": true, "k": 1})");
  const std::pair<std::string_view, const char*> calls[] = {
      {CELL_DEFAULT_FILTER, R"({"k": 1})"},
      {NOTEBOOK_DEFAULT_FILTER, R"({"collapsed": true, "k": 1})"},
      {CELL_DEFAULT_FILTER, R"({"k": 1})"},
  };
  for (const auto& [defaults, expected] : calls) {
    EXPECT_EQ(apply_metadata_filter(metadata, "", defaults), J(expected)) << defaults;
  }
  EXPECT_EQ(apply_metadata_filter(metadata, "-k", CELL_DEFAULT_FILTER), J("{}"));
  EXPECT_EQ(apply_metadata_filter(metadata, "", CELL_DEFAULT_FILTER), J(R"({"k": 1})"));
}

TEST(MetadataFilterSelect, KeepAndExcludeSelections) {
  const Json m = J(R"({"a": 1, "b": [2], "c": {"d": 3}})");
  EXPECT_EQ(select_keys(m, std::nullopt, std::nullopt), m);
  EXPECT_EQ(select_keys(m, names({"c", "a", "zz", "a"}), std::nullopt), J(R"({"a": 1, "c": {"d": 3}})"));
  EXPECT_EQ(select_keys(m, KeySelection::All(), names({"b", "missing"})), J(R"({"a": 1, "c": {"d": 3}})"));
  EXPECT_EQ(select_keys(m, names({"a"}), KeySelection::All()), J("{}"));
}

TEST(MetadataFilterMerge, TextValuesWinOnlyWhereTheFilterLetsThemThrough) {
  const Json text = J(R"({"a": "text", "collapsed": false, "new": 1})");
  const Json notebook = J(R"({"a": "nb", "collapsed": true, "outputs_only": 2})");
  // "collapsed" is hidden by the default, so the notebook keeps its value; keys of one side only survive.
  EXPECT_EQ(merge_filtered_metadata(text, notebook, std::nullopt, CELL_DEFAULT_FILTER),
            J(R"({"a": "text", "collapsed": true, "new": 1, "outputs_only": 2})"));
  EXPECT_EQ(merge_filtered_metadata(text, notebook, "collapsed", CELL_DEFAULT_FILTER),
            J(R"({"a": "text", "collapsed": false, "new": 1, "outputs_only": 2})"));
  // "-all" (exactly) returns the notebook side, even though the text holds a key it lacks.
  EXPECT_EQ(merge_filtered_metadata(text, notebook, "-all", CELL_DEFAULT_FILTER), notebook);
  // The text side lacks a key that passes the filter: the notebook value stays.
  EXPECT_EQ(merge_filtered_metadata(J("{}"), notebook, "", NOTEBOOK_DEFAULT_FILTER), notebook);
  // Any other spelling of -all is an ordinary filter.
  EXPECT_EQ(merge_filtered_metadata(text, notebook, " -all", CELL_DEFAULT_FILTER),
            J(R"({"a": "nb", "collapsed": true, "new": 1, "outputs_only": 2})"));
}

TEST(MetadataFilterSeed, RecordsFiltersOnlyForTextsWithoutHeaderMetadata) {
  Json with_header = J(R"({"kernelspec": {}})");
  seed_metadata_filters(with_header, true, {"a"});
  EXPECT_EQ(with_header, J(R"({"kernelspec": {}})"));

  Json fresh = J("{}");
  seed_metadata_filters(fresh, false, {"title", "tags", "Z"});
  EXPECT_EQ(fresh, J(R"({"nbweaver": {"cell_metadata_filter": "Z,tags,title,-all",
                                       "notebook_metadata_filter": "-all"}})"));

  // Keys no filter item names: every key but the layout ones is shown.
  for (const char* key : {"", "-a", "+a", "all", "a,b", " a", "a\t"}) {
    Json unnameable = J("{}");
    seed_metadata_filters(unnameable, false, {"title", key});
    EXPECT_EQ(filter_text_at(unnameable["nbweaver"], "cell_metadata_filter"), "all," + std::string(CELL_DEFAULT_FILTER))
        << key;
  }

  Json no_keys = J(R"({"nbweaver": {"notebook_metadata_filter": "x"}})");
  seed_metadata_filters(no_keys, false, {});
  EXPECT_EQ(no_keys, J(R"({"nbweaver": {"cell_metadata_filter": "-all", "notebook_metadata_filter": "-all"}})"));

  Json has_cell_filter = J(R"({"nbweaver": {"cell_metadata_filter": 5}})");
  seed_metadata_filters(has_cell_filter, false, {"a"});
  EXPECT_EQ(has_cell_filter, J(R"({"nbweaver": {"cell_metadata_filter": 5, "notebook_metadata_filter": "-all"}})"));

  for (const char* value : {R"({"nbweaver": "text"})", R"({"nbweaver": null})"}) {
    Json not_an_object = J(value);
    seed_metadata_filters(not_an_object, false, {"a"});
    EXPECT_EQ(not_an_object, J(value));
  }
}

// A percent script without a header records the layout of its cells (blank lines before the next
// cell, custom markers) in cell metadata. Those keys must not be seeded into the cell filter, or
// the next write would print them as options and the text would change.
TEST(MetadataFilterSeed, LayoutKeysAreNotSeeded) {
  Json metadata = J("{}");
  seed_metadata_filters(metadata, false,
                        {"cell_marker", "lines_to_end_of_cell_marker", "lines_to_next_cell", "tags", "collapsed"});
  const std::string cell_filter = filter_text_at(metadata["nbweaver"], "cell_metadata_filter");
  EXPECT_EQ(cell_filter, "tags,-all");

  const Json cell = J(R"({"lines_to_next_cell": 3, "cell_marker": "#%%", "tags": ["a"]})");
  EXPECT_EQ(apply_metadata_filter(cell, cell_filter, CELL_DEFAULT_FILTER), J(R"({"tags": ["a"]})"));
}

TEST(MetadataFilterText, NonStringFiltersCountAsAbsent) {
  const Json nbweaver = J(R"({"cell_metadata_filter": "a,-b", "notebook_metadata_filter": ["x"]})");
  EXPECT_EQ(filter_text_at(nbweaver, "cell_metadata_filter"), "a,-b");
  EXPECT_EQ(filter_text_at(nbweaver, "notebook_metadata_filter"), "");
  EXPECT_EQ(filter_text_at(nbweaver, "missing"), "");
  EXPECT_EQ(filter_text_at(J("[1]"), "cell_metadata_filter"), "");
}

}  // namespace
}  // namespace nbw
