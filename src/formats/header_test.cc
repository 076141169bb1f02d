/*
 * Checks the writing and reading of a notebook's metadata header by comparing exact lines, parsed
 * metadata and the index where the body starts. Fixed examples come first: written headers are
 * compared line by line and often fed back to the reader, then handmade texts cover root-level
 * keys, first lines, blank lines and YAML that must be refused. Two seeded random tests follow,
 * one for the round trip and one for position bounds on jumbled input. The tests share the two
 * line helpers and one sample kernelspec, and keep no state between them, so their order does not
 * matter.
 */
#include "formats/header.h"

#include <gtest/gtest.h>

#include <random>

#include "util/lines.h"

namespace nbw {
namespace {

using Lines = std::vector<std::string>;

// The view vector dies on return and callers often pass temporary lines, so the checks made
// afterwards rely on a result that holds its own strings. By default the text is a .py script and
// no raw cell is asked for; tests about root-level keys pass `raw_cell` themselves.
HeaderReadResult read(const Lines& lines, std::string_view comment, std::string_view suffix = "",
                      std::string_view ext = ".py", bool raw_cell = false) {
  std::vector<std::string_view> views(lines.begin(), lines.end());
  return read_header(views, comment, suffix, ext, raw_cell);
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// In the nested braces, a list of pairs that each begin with a string becomes a JSON object, not
// an array.
const Json KERNELSPEC = {{"kernelspec", {{"display_name", "Python 3"}, {"language", "python"}, {"name", "python3"}}}};

TEST(HeaderWrite, KernelspecInAPythonScript) {
  EXPECT_EQ(header_lines(KERNELSPEC, {}, "#", ""),
            (Lines{"# ---", "# jupyter:", "#   kernelspec:", "#     display_name: Python 3", "#     language: python",
                   "#     name: python3", "# ---"}));
}

TEST(HeaderWrite, NothingLeftAfterFilteringWritesNothing) {
  // Three ways to end up with nothing: no metadata at all, a filter that removes everything, and a
  // `tags` entry that is an empty array. None of them may leave bare delimiters behind.
  EXPECT_TRUE(header_lines(Json::object(), {}, "#", "").empty());
  EXPECT_TRUE(header_lines(KERNELSPEC, {{"notebook_metadata_filter", "-all"}}, "#", "").empty());
  EXPECT_TRUE(header_lines({{"tags", Json::array()}}, {}, "", "").empty());
}

TEST(HeaderWrite, FilterAndBlockComments) {
  Json meta = KERNELSPEC;
  meta["secret"] = 1;
  // A version kept as a string: it has to be written in quotes, or YAML would read 1.3 back as a
  // number and the comparison with `meta` below would fail.
  meta["nbweaver"] = {{"text_representation", {{"format_version", "1.3"}}}};
  Lines lines = header_lines(meta, {{"notebook_metadata_filter", "-secret"}}, "(*", "*)");
  EXPECT_EQ(lines.front(), "(* --- *)");
  EXPECT_EQ(lines[1], "(* jupyter: *)");
  // Seven spaces follow the opening comment: one separates it from the YAML, six are the indent of
  // a key three levels below `jupyter`.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "(*       format_version: '1.3' *)"), lines.end());
  for (const auto& l : lines) EXPECT_EQ(l.find("secret"), std::string::npos);
  auto back = read(lines, "(*", "*)", ".wolfram");
  // The filter kept this key out of the text, so it must leave the expected value too before the
  // two are compared.
  meta.erase("secret");
  EXPECT_EQ(back.metadata, meta);
  EXPECT_TRUE(back.has_header);
  EXPECT_EQ(back.start_line, lines.size());
}

TEST(HeaderWrite, HiddenMarkdownHeader) {
  FormatSpec hide{{"hide_notebook_metadata", true}};
  Lines lines = header_lines(KERNELSPEC, hide, "", "");
  // The hidden form puts the block in an HTML comment, with a blank line inside each end of it.
  EXPECT_EQ(lines, (Lines{"<!--", "", "---", "jupyter:", "  kernelspec:", "    display_name: Python 3",
                          "    language: python", "    name: python3", "---", "", "-->"}));
  Lines text = concat({lines, {"", "# Title"}});
  auto back = read(text, "", "", ".md");
  EXPECT_EQ(back.metadata, KERNELSPEC);
  // The header has 11 lines and one blank line follows, which the reader takes as well: the body
  // starts at index 12, the title.
  EXPECT_EQ(back.start_line, lines.size() + 1);
  EXPECT_FALSE(back.first_cell);
}

TEST(HeaderWrite, HiddenHeaderInAScriptReadsBack) {
  Lines lines = header_lines(KERNELSPEC, {{"hide_notebook_metadata", true}}, "#", "");
  EXPECT_EQ(lines.front(), "# <!--");
  auto back = read(concat({lines, {"x = 1"}}), "#");
  EXPECT_EQ(back.metadata, KERNELSPEC);
  // Code follows the closing comment directly here, so there is no blank line to add to the count.
  EXPECT_EQ(back.start_line, lines.size());
  EXPECT_FALSE(back.first_cell);
}

TEST(HeaderRead, ShebangAndEncodingSitBesideTheHeadersOwnEntries) {
  Lines text = {"#!/usr/bin/env python",
                "# -*- coding: utf-8 -*-",
                "# ---",
                "# jupyter:",
                "#   nbweaver:",
                "#     formats: ipynb,py",
                "# ---",
                "",
                "x = 1"};
  auto r = read(text, "#");
  EXPECT_TRUE(r.has_header);
  // Indexes 0 to 6 are the two first lines and the header, 7 is the blank line taken with it, and
  // 8 is the code.
  EXPECT_EQ(r.start_line, 8u);
  // The executable is stored without its "#!", the encoding as the whole comment line; both join
  // the `formats` entry that the header itself holds.
  EXPECT_EQ(r.metadata, Json({{"nbweaver",
                               {{"encoding", "# -*- coding: utf-8 -*-"},
                                {"executable", "/usr/bin/env python"},
                                {"formats", "ipynb,py"}}}}));

  // A copy, because `script_leading_lines` takes the entries it writes out of its argument. That
  // removal must come before `header_lines`, or the shebang and encoding would be written a second
  // time inside the header.
  Json meta = r.metadata;
  Lines written = script_leading_lines(meta, ".py");
  EXPECT_EQ(written, (Lines{"#!/usr/bin/env python", "# -*- coding: utf-8 -*-"}));
  EXPECT_EQ(meta, Json({{"nbweaver", {{"formats", "ipynb,py"}}}}));
  // Two leading lines and five header lines give back the first seven lines of the text; the blank
  // line and the code are not theirs to write.
  EXPECT_EQ(concat({written, header_lines(meta, {}, "#", "")}), Lines(text.begin(), text.begin() + 7));
}

TEST(HeaderRead, ShebangAndEncodingWithoutHeader) {
  auto r = read({"#!/bin/sh", "# vim: set fileencoding=latin-1 :", "echo hi"}, "#", "", ".sh");
  EXPECT_FALSE(r.has_header);
  // Even without a header, the position moves past the lines that were turned into metadata, so
  // that they do not come back as code.
  EXPECT_EQ(r.start_line, 2u);
  EXPECT_EQ(r.metadata["nbweaver"]["encoding"], "# vim: set fileencoding=latin-1 :");

  // The spin comment "#'" still finds an encoding written with "#".
  auto spin = read({"# coding: utf-8", "#' text"}, "#'", "", ".R");
  EXPECT_EQ(spin.metadata["nbweaver"]["encoding"], "# coding: utf-8");
  EXPECT_EQ(spin.start_line, 1u);

  // A coding comment after a line of code is code, not a declaration to swallow.
  auto code = read({"x = 1", "# coding: utf-8"}, "#");
  EXPECT_EQ(code.metadata, Json::object());
  EXPECT_EQ(code.start_line, 0u);

  // Markdown has neither.
  auto md = read({"#!not a shebang", "Decoding: done"}, "", "", ".md");
  EXPECT_EQ(md.metadata, Json::object());
  EXPECT_EQ(md.start_line, 0u);

  // An executable that is not a string gives no line, yet its entry is still taken out, leaving an
  // empty `nbweaver` object.
  Json other = {{"nbweaver", {{"executable", 3}}}};
  EXPECT_TRUE(script_leading_lines(other, ".py").empty());
  EXPECT_EQ(other, Json({{"nbweaver", Json::object()}}));
  // An encoding the reader would not take for a declaration stays in the header, not a first line.
  for (const char* value : {".", "x = 1", "# coding: utf-8\nx = 1"}) {
    Json kept = {{"nbweaver", {{"encoding", value}}}};
    EXPECT_TRUE(script_leading_lines(kept, ".R").empty()) << value;
    EXPECT_EQ(kept["nbweaver"]["encoding"], value);
  }
  // For Markdown the entry is neither written nor removed, unlike the script case above.
  Json md_meta = {{"nbweaver", {{"executable", "/bin/sh"}}}};
  EXPECT_TRUE(script_leading_lines(md_meta, ".md").empty());
  EXPECT_EQ(md_meta["nbweaver"]["executable"], "/bin/sh");
}

TEST(HeaderRead, RootLevelKeys) {
  Lines text = {"---", "title: A study", "author: Me", "jupyter:", "  kernelspec:", "    name: python3", "---",
                "",    "# Intro"};
  auto stored = read(text, "", "", ".md", false);
  // What stands under `jupyter` moves to the top of the metadata, while the keys beside it are
  // gathered in `root_level_metadata`.
  EXPECT_EQ(stored.metadata, Json({{"kernelspec", {{"name", "python3"}}},
                                   {"nbweaver", {{"root_level_metadata", {{"author", "Me"}, {"title", "A study"}}}}}}));
  EXPECT_FALSE(stored.first_cell);

  auto raw = read(text, "", "", ".md", true);
  ASSERT_TRUE(raw.first_cell);
  EXPECT_EQ(raw.first_cell->cell_type, CellType::Raw);
  // The raw cell keeps the delimiters and the root-level lines in their written order, without the
  // `jupyter` section.
  EXPECT_EQ(raw.first_cell->source, "---\ntitle: A study\nauthor: Me\n---");
  EXPECT_EQ(raw.first_cell->metadata, Json::object());
  EXPECT_EQ(raw.metadata, Json({{"kernelspec", {{"name", "python3"}}}}));
  EXPECT_EQ(raw.start_line, 8u);

  // Without a blank line after the header the raw cell records that.
  auto tight = read({"---", "title: x", "---", "text"}, "", "", ".md", true);
  ASSERT_TRUE(tight.first_cell);
  EXPECT_EQ(tight.first_cell->metadata, Json({{"lines_to_next_cell", 0}}));
  // Root-level keys alone do not count as a notebook header, though the position still moves past
  // the block.
  EXPECT_FALSE(tight.has_header);
  EXPECT_EQ(tight.start_line, 3u);
  // At the end of the text it has no blank line to miss.
  auto last = read({"---", "title: x", "---"}, "", "", ".md", true);
  ASSERT_TRUE(last.first_cell);
  EXPECT_EQ(last.first_cell->metadata, Json::object());

  // Root-level YAML that does not read is dropped; the header still ends where it ends.
  auto broken = read({"---", "title: [unclosed", "---", "text"}, "", "", ".md", false);
  EXPECT_EQ(broken.metadata, Json::object());
  EXPECT_EQ(broken.start_line, 3u);
}

TEST(HeaderRead, BlankLinesAfterTheHeader) {
  // At most one blank line goes with the header. The position is 4 with none and 5 with one; with
  // two it stays 5, and the second belongs to the body. A bare comment sign counts as blank.
  Lines header = {"# ---", "# jupyter:", "#   a: 1", "# ---"};
  EXPECT_EQ(read(concat({header, {"x = 1"}}), "#").start_line, 4u);
  EXPECT_EQ(read(concat({header, {""}}), "#").start_line, 5u);
  EXPECT_EQ(read(concat({header, {"", "", "x"}}), "#").start_line, 5u);
  EXPECT_EQ(read(concat({header, {"#", "x"}}), "#").start_line, 5u);
}

TEST(HeaderRead, WhatIsNotAHeader) {
  struct Case {
    Lines text;
    std::string_view comment;
    const char* why;
  };
  const Case cases[] = {
      {{"# ---", "# jupyter:", "#   a: 1", "x = 1"}, "#", "no closing delimiter"},
      {{"# ---", "# jupyter:", "#   a: 1"}, "#", "ends before closing"},
      {{"x = 1", "# ---", "# jupyter:", "#   a: 1", "# ---"}, "#", "code first"},
      {{"# Title", "# ---", "# ---"}, "#", "comment first"},
      {{"<!--", "---", "jupyter:", "  a: 1", "---", "", "# Title", "text"}, "", "HTML comment never closes"},
      {{"Some text", "---", "jupyter:", "  a: 1", "---"}, "", "text first"},
      {{}, "#", "empty"},
  };
  for (const auto& c : cases) {
    // The raw cell is asked for so that a block wrongly taken for a header would also show up as a
    // first cell.
    auto r = read(c.text, c.comment, "", ".py", true);
    EXPECT_EQ(r.metadata, Json::object()) << c.why;
    EXPECT_EQ(r.start_line, 0u) << c.why;
    EXPECT_FALSE(r.has_header) << c.why;
    EXPECT_FALSE(r.first_cell) << c.why;
  }
}

TEST(HeaderRead, RawCellSpacingFollowsPep8) {
  Lines text = {"# ---", "# title: x", "# ---", "", "def f():", "    pass"};
  auto r = read(text, "#", "", ".py", true);
  ASSERT_TRUE(r.first_cell);
  EXPECT_EQ(r.first_cell->source, "---\ntitle: x\n---");
  // One blank line stands before a function, where PEP 8 wants two, so the difference is recorded.
  // The Markdown text with one blank line above records nothing.
  EXPECT_EQ(r.first_cell->metadata, Json({{"lines_to_next_cell", 1}}));
  EXPECT_EQ(r.start_line, 4u);
}

TEST(HeaderRead, HostileYamlGivesNoMetadataButKeepsTheTextMoving) {
  std::string bomb_refs = "*a";
  for (int i = 0; i < 8; ++i) bomb_refs += ",*a";
  Lines bomb = {"---", "jupyter:", "  a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]"};
  // Each level refers nine times to the one before. From nine strings in `a`, the 15 levels up to
  // `p` would expand to 9^16, about 1.9 quadrillion strings, so the reader must give up before
  // copying aliases out.
  for (char c = 'b'; c <= 'p'; ++c) {
    std::string prev(1, char(c - 1));
    std::string refs = "*" + prev;
    for (int i = 0; i < 8; ++i) refs += ",*" + prev;
    bomb.push_back("  " + std::string(1, c) + ": &" + c + " [" + refs + "]");
  }
  bomb.insert(bomb.end(), {"---", "text"});

  // Ten thousand nested lists test the depth limit: a parser recursing without one could exhaust
  // the stack.
  Lines deep = {"---", "jupyter:", "  a: " + std::string(10000, '[') + std::string(10000, ']'), "---", "text"};
  Lines tags = {"---", "jupyter:", "  a: !!python/object/apply:os.system [ls]", "---", "text"};
  Lines invalid = {"---", "jupyter:", "  a: [1, 2", "  b: }{", "---", "text"};
  // YAML does not allow tabs as indentation.
  Lines tab = {"---", "jupyter:", "\tkernelspec: 1", "---", "text"};

  for (const Lines* text : {&bomb, &deep, &tags, &invalid, &tab}) {
    auto r = read(*text, "", "", ".md", true);
    EXPECT_EQ(r.metadata, Json::object());
    // Each sample ends with its closing delimiter and one body line, so the body is the last index
    // whatever became of the YAML.
    EXPECT_EQ(r.start_line, text->size() - 1);
    EXPECT_FALSE(r.first_cell);
  }
}

// Header lines of any metadata read back to the same metadata, for every comment style.
TEST(HeaderRoundTrip, RandomMetadata) {
  // The fixed seed makes each run draw the same values, so a failure can be repeated.
  std::mt19937 rng(7);
  // Strings that plain YAML would read as another type ("1.3", "true", "~", "0x10"), that need
  // quoting or escaping, or that look like the header's own delimiters and HTML comment. They
  // serve as keys as well as values.
  const std::string words[] = {"a",       "1.3", "true",   "",  " x",   "é😀",  "a: b", "#c",  "- d",  "line\nbreak",
                               "trail\n", "'q'", "\"dq\"", "~", "0x10", "-->", "<!--", "---", "x # y"};
  // A `std::function`, since the lambda has to call itself.
  std::function<Json(int)> value = [&](int depth) -> Json {
    // Beyond depth 3 only the five scalar cases can be drawn, which ends the recursion: starting
    // from 1, lists and objects occur at depths 1 to 3.
    switch (rng() % (depth > 3 ? 5 : 7)) {
      case 0: return nullptr;
      case 1: return bool(rng() % 2);
      case 2: return int64_t(rng() % 2000) - 1000;
      // Eighths are exact in binary and need at most three decimals (1/8 is 0.125), so writing and
      // parsing can return the same number.
      case 3: return double(rng() % 1000) / 8.0;
      case 4: return words[rng() % std::size(words)];
      case 5: {
        Json a = Json::array();
        for (unsigned i = rng() % 4; i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // A word drawn twice overwrites its earlier value, so the object may hold fewer entries
        // than were drawn.
        for (unsigned i = rng() % 4; i > 0; --i) o[words[rng() % std::size(words)]] = value(depth + 1);
        return o;
      }
    }
  };
  const std::pair<std::string_view, std::string_view> comments[] = {{"#", ""}, {"//", ""}, {"(*", "*)"}, {"/*", "*/"},
                                                                    {"", ""},  {"#'", ""}, {"--", ""},   {"%", ""}};
  for (int n = 0; n < 400; ++n) {
    Json meta = Json::object();
    for (unsigned i = 1 + rng() % 4; i > 0; --i) meta[words[rng() % std::size(words)]] = value(1);
    meta.erase("tags");
    for (auto [comment, suffix] : comments) {
      for (bool hide : {false, true}) {
        Lines lines = header_lines(meta, {{"hide_notebook_metadata", hide}}, comment, suffix);
        if (meta.empty()) continue;
        auto r = read(concat({lines, {"", "body"}}), comment, suffix, ".py", true);
        // An assertion, not an expectation: the first mismatch ends the test and prints the header
        // that caused it, instead of repeating over the remaining combinations.
        ASSERT_EQ(r.metadata, meta) << join_lines(lines);
        // The one blank line before the body is taken with the header.
        EXPECT_EQ(r.start_line, lines.size() + 1);
        EXPECT_FALSE(r.first_cell) << join_lines(lines);
      }
    }
  }
}

// Any jumble of header-like lines reads without trouble and leaves a sane position.
TEST(HeaderRead, RandomLinesNeverUpsetTheReader) {
  // Delimiters, comment openers and closers, first lines and YAML fragments, the self-referring
  // alias among them, in several comment styles, so that half-built and mismatched headers are
  // common.
  const std::string pool[] = {"---",        "# ---",     "#",
                              "",           "<!--",      "-->",
                              "# <!--",     "# -->",     "jupyter:",
                              "# jupyter:", "  a: 1",    "#   a: &x [*x]",
                              "title: x",   "#!/bin/sh", "# coding: utf-8",
                              "x = 1",      "  - item",  "#   b: |",
                              "#     text", "\t",        "#' ---",
                              "*/",         "(* --- *)"};
  std::mt19937 rng(11);
  for (int n = 0; n < 5000; ++n) {
    Lines lines;
    // Zero to eleven lines, the empty text included.
    for (unsigned i = rng() % 12; i > 0; --i) lines.push_back(pool[rng() % std::size(pool)]);
    for (auto [comment, suffix] : {std::pair<std::string_view, std::string_view>{"#", ""}, {"", ""}, {"(*", "*)"}}) {
      // Raw cells are asked for on even rounds, so both treatments of root-level keys meet random
      // input.
      auto r = read(lines, comment, suffix, ".py", n % 2 == 0);
      ASSERT_TRUE(r.metadata.is_object());
      // Equality is allowed: a header may take up the whole text and leave no body.
      ASSERT_LE(r.start_line, lines.size());
      ASSERT_LE(r.lines_examined, lines.size());
    }
  }
}

}  // namespace
}  // namespace nbw
