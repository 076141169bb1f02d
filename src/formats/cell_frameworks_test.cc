// The cell reader and exporter frameworks: option text,
// script body decoding, exporter construction and commented text.
#include "formats/format_test_support.h"
#include "formats/registry.h"
#include "formats/script_body.h"

#include <gtest/gtest.h>

#include "util/lines.h"

namespace nbw {
namespace {

// Checks the reader and exporter building blocks on small inputs against exact results, mostly as
// tables of cases run through one loop. The first half feeds option text and script lines to the
// parsing and decoding functions; the second builds exporter states from a family's traits and
// checks their metadata, language, lines and rendered text. The two halves meet in the marker
// options test, where written text is parsed again. Decoding works on views, so the strings of a
// case have to stay alive while its result is compared.
std::vector<std::string_view> views(const std::vector<std::string>& lines) {
  return std::vector<std::string_view>(lines.begin(), lines.end());
}

// Copies the text while its owner is still alive, which lets a test pass the views of a temporary
// EditableLines and compare plain strings.
std::vector<std::string> strings(std::span<const std::string_view> lines) {
  return std::vector<std::string>(lines.begin(), lines.end());
}

// An equal sign inside the braces does not count: in title {"a": "x=y"} the brace comes first, so
// the text is JSON, while a={"b": 1} is a key with a value.
TEST(CellPredicates, JsonOptionsHaveTheirBraceBeforeAnyEqualSign) {
  EXPECT_TRUE(is_json_options(R"({"a": 1})"));
  EXPECT_TRUE(is_json_options(R"(title {"a": "x=y"})"));
  EXPECT_FALSE(is_json_options(R"(a={"b": 1})"));
  EXPECT_FALSE(is_json_options("a=1"));
}

// Without an end marker the gap is next minus end. The marker takes one line of its own, so 5 to 8
// gives 8 - 5 - 1 = 2. When next is the end of the text one line is added, so 8 to 10 gives 10 - 8
// + 1 = 3.
TEST(CellPredicates, GapToNextCell) {
  struct Case {
    size_t end, next, total;
    bool explicit_end;
    size_t gap;
  } cases[] = {
      {5, 6, 10, false, 1},    // one blank line, then the next cell
      {5, 5, 10, false, 0},    // the next cell follows directly
      {5, 7, 10, false, 2},    // two blank lines
      {5, 6, 10, true, 0},     // an end marker, then the next cell
      {5, 8, 10, true, 2},     // an end marker and two blank lines
      {10, 10, 10, false, 1},  // the body runs to the end of the text
      {8, 10, 10, false, 3},   // trailing blank lines up to the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gap_to_next_cell(c.end, c.next, c.total, c.explicit_end), c.gap)
        << c.end << " " << c.next << " " << c.total << " " << c.explicit_end;
  }
}

TEST(ReaderState, DefaultsComeFromTheLanguageTable) {
  ReaderOptions o;
  ReaderState py = make_reader_state(o, std::nullopt, ".py", "python", true);
  EXPECT_EQ(py.ext, ".py");
  EXPECT_EQ(py.default_language, "python");
  EXPECT_EQ(py.comment, "#");
  EXPECT_EQ(py.comment_magics, true);

  // The options win over the arguments: .ml replaces .py and brings its own language and comment
  // pair, and false replaces the true passed as the last argument.
  o.extension = ".ml";
  o.comment_magics = false;
  ReaderState ml = make_reader_state(o, std::nullopt, ".py", "python", true);
  EXPECT_EQ(ml.default_language, "ocaml");
  EXPECT_EQ(ml.comment, "(*");
  EXPECT_EQ(ml.comment_suffix, "*)");
  EXPECT_EQ(ml.comment_magics, false);

  // Here the language comes from the second argument, ahead of python, and the comment is #. The
  // same options object is reused, so comment_magics is still false.
  o.extension = ".txt";
  ReaderState txt = make_reader_state(o, "julia", ".py", "python", true);
  EXPECT_EQ(txt.default_language, "julia");
  EXPECT_EQ(txt.comment, "#");
}

// The order of the parts matters. Percent signs at the start count as depth, so %% Title has depth
// 2, but after a type tag they belong to the title, as in [raw] %% Title. The short tag [md] also
// records region_name, which tells it apart from [markdown].
TEST(ScriptOptions, TagsDepthAndTitle) {
  struct Case {
    std::string text;
    Json metadata;
  } cases[] = {
      {" [md]", {{"cell_type", "markdown"}, {"region_name", "md"}}},
      {" [markdown] key=1", {{"cell_type", "markdown"}, {"key", 1}}},
      {" %% Title", {{"cell_depth", 2}, {"title", "Title"}}},
      {" [raw] %% Title", {{"cell_type", "raw"}, {"title", "%% Title"}}},
      {" Some title", {{"title", "Some title"}}},
      {" %", {{"cell_depth", 1}}},
      {"", Json::object()},
  };
  for (const Case& c : cases) {
    ReaderState s;
    parse_script_options(s, c.text);
    // Stops the test when there is no metadata, because the next line dereferences it.
    ASSERT_TRUE(s.metadata) << c.text;
    EXPECT_EQ(*s.metadata, c.metadata) << c.text;
    EXPECT_FALSE(s.language);
  }
}

// The state starts without JSON switched on; finding a JSON object in the text is enough to set
// the flag.
TEST(ScriptOptions, JsonTextSwitchesJsonOn) {
  ReaderState s;
  parse_script_options(s, R"( {"a": [1, 2]})");
  EXPECT_TRUE(s.cell_metadata_json);
  // The parentheses keep the commas inside the braces from being taken as separators of macro
  // arguments.
  EXPECT_EQ(*s.metadata, (Json{{"a", {1, 2}}}));
}

// Builds a Python reader state with the type and metadata filled in by hand, as if a cell marker
// had been parsed. The metadata is always present, so the tests can dereference it after decoding.
ReaderState python_state(CellType type, Json metadata = Json::object()) {
  ReaderState s = make_reader_state(ReaderOptions{}, std::nullopt, ".py", "python", true);
  s.cell_type = type;
  s.metadata = std::move(metadata);
  return s;
}

// The recorded marker keeps the style of the quotes. Plain quotes on their own lines are stored in
// short form, while r""" on its own line is stored as both parts around a comma, line feeds
// included. Text on the same line as R""" gives just R""", and a cell quoted within one line
// records nothing.
TEST(DecodeScriptBody, TripleQuotedMarkdownRecordsItsQuotes) {
  struct Case {
    std::vector<std::string> body;
    std::vector<std::string> content;
    Json cell_marker;  // null: none recorded
  } cases[] = {
      {{R"(""")", "text", R"(""")"}, {"text"}, R"(""")"},
      {{R"(r""")", "text", R"(""")"}, {"text"}, "r\"\"\"\n,\n\"\"\""},
      {{"'''", "a", "b", "'''"}, {"a", "b"}, "'''"},
      {{R"("""text""")"}, {"text"}, nullptr},
      {{R"(R"""x)", R"(""")"}, {"x"}, R"(R""")"},
  };
  for (const Case& c : cases) {
    ReaderState s = python_state(CellType::Markdown);
    std::vector<std::string_view> body = views(c.body);
    EditableLines out = decode_script_body(s, body);
    EXPECT_EQ(strings(out.views()), c.content) << c.body[0];
    // A null in the table stands for an absent key, so the test asks for absence instead of
    // comparing with null.
    if (c.cell_marker.is_null()) {
      EXPECT_FALSE(s.metadata->contains("cell_marker")) << c.body[0];
    } else {
      EXPECT_EQ((*s.metadata)["cell_marker"], c.cell_marker) << c.body[0];
    }
  }
}

// In a code cell the quotes are a string expression of the program, so the lines must come through
// unchanged and leave no marker behind.
TEST(DecodeScriptBody, CodeCellsAreNeverTripleQuotedMarkdown) {
  ReaderState s = python_state(CellType::Code);
  std::vector<std::string> body = {R"(""")", "text", R"(""")"};
  std::vector<std::string_view> v = views(body);
  EXPECT_EQ(strings(decode_script_body(s, v).views()), body);
  EXPECT_FALSE(s.metadata->contains("cell_marker"));
}

// The cell type, its language, its activity and the text-cell flag together decide how much comes
// off a line. In an active Python code cell # %time f() loses its comment but # note keeps it; a
// bash cell or one active just in ipynb loses the comment on ordinary lines too. With the flag
// off, # # %time x in a raw cell loses one comment and keeps the second.
TEST(DecodeScriptBody, MagicsAndComments) {
  struct Case {
    CellType type;
    Json metadata;
    std::optional<std::string> language;
    bool uncomment_magics_in_text_cells;
    std::vector<std::string> body, content;
  } cases[] = {
      // Code: commented magics come back, ordinary comments stay.
      {CellType::Code,
       Json::object(),
       std::nullopt,
       true,
       {"# %time f()", "# note", "# !ls"},
       {"%time f()", "# note", "!ls"}},
      // Markdown loses its comment.
      {CellType::Markdown,
       Json::object(),
       std::nullopt,
       true,
       {"# text", "#", "#   indented"},
       {"text", "", "  indented"}},
      // In percent and hydrogen only the comment comes off Markdown: headings and magic-looking
      // lines keep what they hold.
      {CellType::Markdown,
       Json::object(),
       std::nullopt,
       false,
       {"# # Why?", "# %timeit", "# !ls", "# ?x"},
       {"# Why?", "%timeit", "!ls", "?x"}},
      {CellType::Raw, Json::object(), std::nullopt, false, {"# # %time x"}, {"# %time x"}},
      // A cell in another language is commented out as a whole.
      {CellType::Code, Json::object(), "bash", true, {"# ls -l", "#"}, {"ls -l", ""}},
      // An inactive cell too.
      {CellType::Code, {{"active", "ipynb"}}, std::nullopt, true, {"# x = 1"}, {"x = 1"}},
  };
  for (const Case& c : cases) {
    ReaderState s = python_state(c.type, c.metadata);
    s.language = c.language;
    // Set so that the handling of cells without a marker, which has its own test below, plays no
    // part here.
    s.explicit_start = true;
    s.uncomment_magics_in_text_cells = c.uncomment_magics_in_text_cells;
    std::vector<std::string_view> v = views(c.body);
    EXPECT_EQ(strings(decode_script_body(s, v).views()), c.content) << c.body[0];
  }
}

// With no marker before the cell, obj? stays in the body as it is, and comment_questions set to
// false records that the line was found uncommented.
TEST(DecodeScriptBody, HelpQueryWithoutExplicitStartIsRecorded) {
  ReaderState s = python_state(CellType::Code);
  s.explicit_start = false;
  std::vector<std::string> body = {"obj?"};
  std::vector<std::string_view> v = views(body);
  EXPECT_EQ(strings(decode_script_body(s, v).views()), body);
  EXPECT_EQ((*s.metadata)["comment_questions"], false);
}

// The reverse of escape_go_cell_magics. The .go extension replaces the Python defaults, and the
// prefix is recognised with or without a blank after the slashes: //gonb:%% -flag gives %% -flag.
TEST(DecodeScriptBody, GoCellMagicsAreUnescaped) {
  ReaderOptions o;
  o.extension = ".go";
  ReaderState s = make_reader_state(o, std::nullopt, ".py", "python", true);
  s.cell_type = CellType::Code;
  s.metadata = Json::object();
  std::vector<std::string> body = {"// gonb:%%", "//gonb:%% -flag", "x := 1"};
  std::vector<std::string_view> v = views(body);
  EXPECT_EQ(strings(decode_script_body(s, v).views()), (std::vector<std::string>{"%%", "%% -flag", "x := 1"}));
}

// One prefix and one suffix come off each line, so (* a *) *) keeps its inner *) as text, and a
// comment holding nothing becomes an empty line.
TEST(DecodeScriptBody, SuffixCommentsComeOffMarkdown) {
  ReaderOptions o;
  o.extension = ".ml";
  ReaderState s = make_reader_state(o, std::nullopt, ".py", "python", true);
  s.cell_type = CellType::Markdown;
  s.metadata = Json::object();
  std::vector<std::string> body = {"(* text *)", "(* *)", "(* a *) *)"};
  std::vector<std::string_view> v = views(body);
  EXPECT_EQ(strings(decode_script_body(s, v).views()), (std::vector<std::string>{"text", "", "a *)"}));
}

// ---------------------------------------------------------------------------------------------

TEST(ExporterState, SourceLines) {
  // Joining a result with line feeds gives the source back, apart from the dropped carriage
  // return: x and an empty line make x with its line feed.
  EXPECT_EQ(source_to_lines(""), (std::vector<std::string_view>{""}));
  EXPECT_EQ(source_to_lines("x\n"), (std::vector<std::string_view>{"x", ""}));
  EXPECT_EQ(source_to_lines("a\r\nb"), (std::vector<std::string_view>{"a", "b"}));
}

// The default filter drops ExecuteTime, collapsed and scrolled but lets keep through. The language
// and the arguments of %%bash -e are added to what remains, and the magic line leaves the source.
TEST(ExporterState, FiltersMetadataAndReadsTheCellMagic) {
  FormatSpec fmt = {{"extension", ".py"}, {"format_name", "percent"}};
  Cell cell = new_cell(CellType::Code, "%%bash -e\nls");
  cell.metadata = {{"ExecuteTime", {{"start", 1}}}, {"collapsed", true}, {"scrolled", false}, {"keep", 1}};
  ExporterState s = make_exporter_state(find_family("percent")->exporter_traits, cell, "python", fmt);
  EXPECT_EQ(s.metadata, (Json{{"keep", 1}, {"language", "bash"}, {"magic_args", "-e"}}));
  EXPECT_EQ(s.language, "bash");
  EXPECT_EQ(strings(s.source.views()), (std::vector<std::string>{"ls"}));
  EXPECT_TRUE(s.comment_magics);

  // Hydrogen keeps the magic line and does not comment magics by default.
  ExporterState h = make_exporter_state(find_family("hydrogen")->exporter_traits, cell, "python", fmt);
  // The format options still say percent, so the difference comes from the traits alone. With the
  // magic left unread and no language entry in the metadata, the default language applies, and
  // both source lines remain.
  EXPECT_EQ(h.language, "python");
  EXPECT_EQ(h.source.size(), 2u);
  EXPECT_FALSE(h.comment_magics);
}

// A cell magic's language is kept in the metadata except where the family's code header names it.
TEST(ExporterState, CellMagicLanguageInMetadataUnlessTheHeaderNamesIt) {
  // The rmarkdown row is the one without a language entry, yet its state still has bash as the
  // language. The arguments are kept in each row.
  struct Case {
    std::string_view ext;
    std::string_view family;
    Json metadata;
  } cases[] = {
      {".md", "markdown", {{"language", "bash"}, {"magic_args", "-e"}}},
      {".markdown", "markdown", {{"language", "bash"}, {"magic_args", "-e"}}},
      {".Rmd", "rmarkdown", {{"magic_args", "-e"}}},
      {".py", "light", {{"language", "bash"}, {"magic_args", "-e"}}},
      {".R", "spin", {{"language", "bash"}, {"magic_args", "-e"}}},
  };
  const Cell cell = new_cell(CellType::Code, "%%bash -e\nls");
  for (const Case& c : cases) {
    // A named variable is needed because the state keeps a pointer to the format.
    const FormatSpec fmt = {{"extension", std::string(c.ext)}, {"format_name", std::string(c.family)}};
    ExporterState s = make_exporter_state(find_family(c.family)->exporter_traits, cell, "python", fmt);
    EXPECT_EQ(s.metadata, c.metadata) << c.family << " " << c.ext;
    EXPECT_EQ(s.language, "bash") << c.family << " " << c.ext;
  }
}

// The added entry has empty text, and it appears even though the cell had no metadata to filter. A
// tag starting with active- counts as activity, so the tagged cell gets no such entry.
TEST(ExporterState, RawCellsWithoutActivityBecomeInactive) {
  FormatSpec fmt = {{"extension", ".py"}};
  Cell raw = new_cell(CellType::Raw, "x");
  ExporterState s = make_exporter_state(find_family("percent")->exporter_traits, raw, "python", fmt);
  EXPECT_EQ(s.metadata, (Json{{"active", ""}}));

  raw.metadata = {{"tags", {"active-py"}}};
  ExporterState tagged = make_exporter_state(find_family("percent")->exporter_traits, raw, "python", fmt);
  EXPECT_FALSE(tagged.metadata.contains("active"));
}

// Tags and the active key matter for raw cells alone: the same active-py tag makes a raw cell code
// and leaves a Markdown cell text.
TEST(Exporter, IsCode) {
  FormatSpec fmt = {{"extension", ".py"}, {"format_name", "percent"}};
  struct Case {
    CellType type;
    Json metadata;
    bool code;
  } cases[] = {
      {CellType::Code, Json::object(), true},
      {CellType::Raw, {{"tags", {"active-py"}}}, true},
      {CellType::Raw, {{"active", "py"}}, true},
      {CellType::Raw, Json::object(), false},  // marked inactive by construction, then unmarked
      {CellType::Markdown, {{"tags", {"active-py"}}}, false},
  };
  for (const Case& c : cases) {
    Cell cell = new_cell(c.type, "x");
    cell.metadata = c.metadata;
    auto exporter = format_test::exporter_of("percent", cell, "python", fmt);
    ASSERT_TRUE(exporter.ok());
    (*exporter)->cell_to_text();
    // Asked after cell_to_text because the active entry given to an inactive raw cell would count
    // as code until it is taken away again.
    EXPECT_EQ((*exporter)->is_code(), c.code) << c.metadata.dump();
  }
}

// The refusal comes when the exporter is made, before a line is written. The whole message is
// compared, so a change to its wording has to be made here too.
TEST(Exporter, RefusesSphinxWithRst2md) {
  Cell cell = new_cell(CellType::Markdown, "x");
  FormatSpec fmt = {{"extension", ".py"}, {"format_name", "sphinx"}, {"rst2md", true}};
  auto exporter = format_test::exporter_of("sphinx", cell, "python", fmt);
  ASSERT_FALSE(exporter.ok());
  EXPECT_EQ(exporter.error().display(),
            "The 'rst2md' option is a read only option. The reverse conversion is not implemented. Please either "
            "deactivate the option, or save to another format.");
}

// The bare %% on the first line names no language, so it is still in the source when the escape
// runs. An existing // is kept, which turns // %% into // //gonb:%%, and %%time stays because a
// name follows the percent signs directly.
TEST(Exporter, GoCellMagicsAreEscaped) {
  FormatSpec fmt = {{"extension", ".go"}};
  Cell cell = new_cell(CellType::Code, "%%\n%% -args x\n// %%\n%%time");
  ExporterState s = make_exporter_state(find_family("percent")->exporter_traits, cell, "go", fmt);
  escape_go_cell_magics(s);
  EXPECT_EQ(strings(s.source.views()),
            (std::vector<std::string>{"//gonb:%%", "//gonb:%% -args x", "// //gonb:%%", "%%time"}));
}

// Triple quotes depend on the marker, raw quotes on the family: for a\b percent opens with r"""
// while light and hydrogen keep """. Without quotes, a source ending in a line feed gets a bare #
// for its last empty line.
TEST(CommentedText, TripleQuotesCommentsAndMagics) {
  struct Case {
    std::string format_name;
    Json cell_marker;  // null: none
    std::string source;
    std::string text;
  } cases[] = {
      {"percent", R"(""")", "a\\b", "r\"\"\"\na\\b\n\"\"\""},
      {"light", R"(""")", "a\\b", "\"\"\"\na\\b\n\"\"\""},
      {"percent", "r\"\"\"\n,\n\"\"\"", "x", "r\"\"\"\nx\n\"\"\""},
      {"percent", "'''", "x\ny", "'''\nx\ny\n'''"},
      {"percent", "##", "x", "# x"},  // not a triple-quote marker
      {"percent", nullptr, "%time x\n", "# %time x\n#"},
      {"light", nullptr, "%time x", "# # %time x"},  // other formats comment magics first
      {"nomarker", nullptr, "%time x", "# # %time x"},
      {"hydrogen", nullptr, "%time x", "# %time x"},
      {"spin", nullptr, "%time x", "# %time x"},
      {"hydrogen", R"(""")", "a\\b", "\"\"\"\na\\b\n\"\"\""},  // only percent opens raw quotes
  };
  for (const Case& c : cases) {
    FormatSpec fmt = {{"extension", ".py"}, {"format_name", c.format_name}};
    Cell cell = new_cell(CellType::Markdown, c.source);
    // The key is left out for null, so that the cell has no marker at all.
    if (!c.cell_marker.is_null()) cell.metadata["cell_marker"] = c.cell_marker;
    ExporterState s = make_exporter_state(find_family(c.format_name)->exporter_traits, cell, "python", fmt);
    ExportedLines out;
    // Passing a temporary through append also checks that its views survive the move into the
    // exported lines.
    out.append(commented_text(s, s.source.views()));
    EXPECT_EQ(join_lines(out.views()), c.text) << c.format_name << " " << c.source;
  }
}

// Options are written as key=value pairs and flags whenever those read back to the same metadata,
// and as JSON only otherwise.
TEST(MarkerOptions, JsonOnlyForMetadataTheKeyValueFormWouldChange) {
  // Flags are written after the pairs, so T b=2 flag can be read back, while T flag would become
  // one title and needs JSON. Only the parts that would be misread move: for depth 2 and a title
  // with a leading blank, %% stays on the line and the title goes into the JSON.
  struct Case {
    Json metadata;
    std::string text;
  } cases[] = {
      {{{"a", 1}, {"title", "T"}}, "T a=1"},
      {{{"flag", nullptr}, {"title", "T"}, {"b", 2}}, "T b=2 flag"},
      {{{"a", 1}, {"z", nullptr}}, "a=1 z"},
      {{{"a", 1}, {"x", nullptr}, {"z", nullptr}}, "a=1 x z"},
      {{{".hidden", nullptr}}, ".hidden"},
      {{{"cell_type", "markdown"}, {"a", 1}, {"z", nullptr}}, "[markdown] a=1 z"},
      // a flag alone, or before the first pair, would be read as the title
      {{{"flag", nullptr}}, R"({"flag":null})"},
      {{{"a", nullptr}, {"b", 1}}, R"({"a":null,"b":1})"},
      {{{"title", "T"}, {"flag", nullptr}}, R"(T {"flag":null})"},
      {{{"cell_type", "raw"}, {"flag", nullptr}}, R"([raw] {"flag":null})"},
      // a key the reader cannot take apart from its neighbours
      {{{"a b", 1}}, R"({"a b":1})"},
      // a title the marker line would read as a type tag, a depth or less white space
      {{{"cell_type", "markdown"}, {"title", "[markdown]"}}, R"([markdown] {"title":"[markdown]"})"},
      {{{"title", "[raw]"}}, R"({"title":"[raw]"})"},
      {{{"title", "%x"}, {"a", 1}}, R"({"a":1,"title":"%x"})"},
      {{{"cell_depth", 2}, {"title", " x"}}, R"(%% {"title":" x"})"},
      // a type tag the brackets would not give back
      {{{"cell_type", ""}}, R"({"cell_type":""})"},
      {{{"cell_type", "a]b"}, {"title", "T"}}, R"({"cell_type":"a]b","title":"T"})"},
  };
  for (const Case& c : cases) {
    // Formatting removes entries from its argument, so it works on a copy and the case keeps the
    // full metadata for the comparison below.
    Json metadata = c.metadata;
    EXPECT_EQ(format_marker_options(metadata, false), c.text) << c.metadata.dump();
    ReaderState state;
    // Parses the expected text, not the produced one, which proves that the table itself holds
    // texts the reader takes back to the same metadata.
    parse_script_options(state, c.text);
    EXPECT_EQ(state.metadata, c.metadata) << c.text;
  }
}

}  // namespace
}  // namespace nbw
