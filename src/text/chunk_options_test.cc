#include "text/chunk_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "util/utf8.h"

namespace nbw {
namespace {

Json J(const char* text) { return Json::parse(text); }

TEST(ChunkOptions, ReadsRChunkHeaders) {
  struct Case {
    const char* text;
    const char* language;
    const char* metadata;
  };
  const Case cases[] = {
      {"r setup, include=FALSE, fig.width=5", "R", R"({"name": "setup", "include": false, "fig.width": 5})"},
      {"r,echo=T", "R", R"({"echo": true})"},
      {"python", "python", "{}"},
      {"wolfram language, x=1", "wolfram language", R"({"x": 1})"},
      {"wolfram language=\"wolfram\"", "wolfram", "{}"},
      {"wolfram languages", "wolfram", R"({"name": "languages"})"},
      {"r a=c(1, 2), b=c(\"x\", \"y\"), l=list(1, \"z\")", "R", R"({"a": [1, 2], "b": ["x", "y"], "l": [1, "z"]})"},
      {"r cap='A \"q\", b', h=-2.5, d=png, n=NULL, v=c(x, y)", "R",
       R"j({"cap": "A \"q\", b", "h": -2.5, "d": "#R_CODE#png", "n": "#R_CODE#NULL", "v": "#R_CODE#c(x, y)"})j"},
      {"r inf=Inf, j={\"a\": 1}", "R", R"({"inf": "#R_CODE#Inf", "j": {"a": 1}})"},
      {"r first, second", "R", R"({"name": "first", "": "#R_CODE#second"})"},
      {"r x=1,, y=2,", "R", R"({"x": 1, "y": 2})"},
      {"r language=\"python\", k=1", "python", R"({"k": 1})"},
      {"r eval=FALSE, tags=c(\"active-py\")", "R", R"({"tags": ["active-py"]})"},
      {"r eval=FALSE, active=\"Rmd\"", "R", R"({"eval": false, "active": "Rmd"})"},
      // R's backquoted names carry any key; escapes read as in a JSON text
      {"r `a, b`=1, ` `=TRUE, `q\"=`='x', `c\\u0060d\\n`=2", "R", R"({"a, b": 1, " ": true, "q\"=": "x", "c`d\n": 2})"},
      {"r `open=1", "R", R"({"`open": 1})"},
  };
  for (const auto& c : cases) {
    const ChunkOptions chunk = parse_chunk_options(c.text);
    EXPECT_EQ(chunk.language, c.language) << c.text;
    EXPECT_EQ(chunk.metadata, J(c.metadata)) << c.text;
  }
}

TEST(ChunkOptions, WritesRChunkHeaders) {
  struct Case {
    std::optional<std::string_view> language;
    const char* metadata;
    const char* text;
  };
  const Case cases[] = {
      {"R", R"({"name": "setup", "include": false, "fig.width": 5})", "r setup, fig.width=5, include=FALSE"},
      {std::nullopt, R"({"echo": true})", "echo=TRUE"},
      {std::nullopt, "{}", "r"},
      {"", "{}", ""},
      {"Python", R"({"name": 3})", "python name=3"},
      {"R", R"({"active": "Rmd", "q": "say \"hi\"", "p": "plain", "c": "#R_CODE#png"})",
       R"j(r active="Rmd", c=png, p="plain", q='say "hi"')j"},
      {"R", R"({"v": ["a", 1, "b\"c"], "o": {"k": null}, " padded ": 1})",
       R"j(r ` padded `=1, o={"k":null}, v=c("a", 1, "b\"c"))j"},
      {"R", R"({"a\"b": "x", "": 1, "`": 2})", R"j(r ``=1, `\u0060`=2, `a\"b`="x")j"},
      // Balanced R code stays bare; code that would take the next option is written as its text.
      {"R", R"j({"a": "#R_CODE#f(x, y)", "b": "#R_CODE#f(x", "c": true})j",
       R"j(r a=f(x, y), b="#R_CODE#f(x", c=TRUE)j"},
      // A language the front of the header would cut goes with the options, its case kept.
      {"My Engine", R"({"name": "x"})", R"j(r x, language="My Engine")j"},
      {"", R"({"name": "x"})", ", x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_chunk_options(c.language, J(c.metadata)), c.text) << c.metadata;
  }
}

TEST(ChunkOptions, WrittenChunkOptionsReadBack) {
  const char* maps[] = {
      R"({"name": "setup", "include": false, "fig.width": 5, "fig.cap": "A, b"})",
      R"({"v": ["a", 1, "b\"c", 2.5], "dev": "#R_CODE#png", "n": -3, "q": "it's"})",
      // Names that would not read back as the bare name after the language.
      R"({"name": "#R_CODE#\"x\f eval=TRUE"})",
      R"({"name": "a=b", "echo": true})",
      R"({"name": "a, b"})",
      R"({"name": " padded"})",
      R"({"name": "say \"hi\""})",
      R"({"name": ""})",
      R"({"name": "`x", "b": 1})",
      // R code that leaves a bracket or a quote open, holds a comma, or reads as another value
      // form: written bare it would take the options after it, or read as something else.
      R"({"a": "#R_CODE#TRUE( x y=1", "b": true})",
      R"({"a": "#R_CODE#f(1, 2", "b": "#R_CODE#g[", "c": 1})",
      R"({"a": "#R_CODE#'open", "z": false})",
      R"({"a": "#R_CODE#x, y", "b": "#R_CODE#12", "c": "#R_CODE# padded "})",
      R"({"a": "#R_CODE#say \"hi\" (", "b": true})",
      // An escaped line break inside quotes: bare, it would break the header line in two.
      R"j({"a": "#R_CODE#f(\"a\\\n\")", "b": true})j",
      // Keys the separators, quotes or brackets of the header would take apart, and R code with a
      // backquote, which opens a name the reader keeps whole.
      R"({"sc\"rolled": "#R_CODE#TRUENone, truste=TRhon tr truUE"})",
      R"j({"a=b": 1, "c,d": [1], "(e": "f)", "g'h": "i\"j", "k\nl": true, " m": false, "": 0})j",
      R"({"a": "#R_CODE#x`", "b": 1})",
      // `active` goes in double quotes: a text holding one, or a backslash, is escaped.
      R"j({"active": "#R_CODE#\",", "b": 1})j",
      R"j({"active": "a\\b"})j",
  };
  for (const char* text : maps) {
    const Json metadata = J(text);
    const std::string written = format_chunk_options("R", metadata);
    const ChunkOptions read = parse_chunk_options(written);
    EXPECT_TRUE(
        std::none_of(written.begin(), written.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        << "a chunk header is one line of text: " << written;
    EXPECT_EQ(read.language, "R") << written;
    EXPECT_EQ(read.metadata, metadata) << written;
  }
}

TEST(ChunkOptions, WrittenLanguagesReadBack) {
  struct Case {
    const char* language;
    const char* metadata = R"({"name": "n", "echo": true})";
  };
  const Case cases[] = {
      {"python"},
      {"Python"},
      {"wolfram language"},
      {"Wolfram Language"},
      {"wolfram languages"},
      {"My Engine"},
      {"a,b"},
      {"x,"},
      {" x"},
      {"x\ny"},
      {"#R_CODE#TRU#E(slidel editable=TR"},
      {""},
      // Names that make the two-word language with its short name in front.
      {"wolfraM", R"({"name": "language", "": "#R_CODE#E"})"},
      {"Wolfram", R"({"name": "language langua2"})"},
      {"Wolfram", R"({"language tags": "#R_CODE#[\"a\"]x"})"},
  };
  for (const auto& [language, text] : cases) {
    const Json metadata = J(text);
    const std::string written = format_chunk_options(language, metadata);
    const ChunkOptions read = parse_chunk_options(written);
    // Languages are written in lower case when the front of the header carries them.
    EXPECT_EQ(to_lower(read.language), to_lower(language)) << written;
    EXPECT_EQ(read.metadata, metadata) << written;
  }
}

}  // namespace
}  // namespace nbw
