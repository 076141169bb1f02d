/*
 * Checks the Jupyter writer byte for byte, along with layout detection and layout names. Most
 * notebook cases run from a JSON literal through read_ipynb into a Notebook, then through
 * write_ipynb_jupyter into text that must equal a literal. Tests of a single cell go through a
 * helper that wraps the cell in a minimal notebook and cuts its text back out. The tests share no
 * state, so their order does not matter.
 */
#include "model/ipynb_layout.h"

#include <gtest/gtest.h>

namespace nbw {
namespace {

// A failed read is recorded with EXPECT, because gtest's fatal ASSERT macros need a function
// returning void. The test then goes on with an empty Notebook.
Notebook read_ok(std::string_view text) {
  Result<Notebook, NotebookError> r = read_ipynb(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return r.ok() ? std::move(r).value() : Notebook{};
}

// The Jupyter text of a notebook holding only the given cell, between its "cells" brackets.
std::string jupyter_cell(std::string_view cell) {
  // Minor version 4 matters: the expected cells have no "id" line, while the cell lacking an id in
  // a minor 5 notebook gets a fresh one.
  std::string text = write_ipynb_jupyter(read_ok(R"({"nbformat": 4, "nbformat_minor": 4, "metadata": {},
    "cells": [)" + std::string(cell) + "]}"));
  // Exactly two blanks before a brace mark the cell level. Deeper closing braces have more blanks
  // after their line feed, so the first match of the end pattern is the cell's own.
  size_t begin = text.find("  {\n");
  size_t end = text.find("\n  }\n");
  if (begin == std::string::npos || end == std::string::npos) return text;
  // The 4 keeps the line feed, two blanks and brace of the end pattern, and drops its last line
  // feed.
  return text.substr(begin, end + 4 - begin);
}

TEST(IpynbLayout, DetectedFromTheFirstBytes) {
  // All four bytes of the prefix must match: a second blank fails at the fourth byte, "\r" at the
  // second, and a text shorter than four bytes can't match at all.
  const std::pair<std::string_view, IpynbLayout> cases[] = {
      {"{\n \"cells\": [", IpynbLayout::Jupyter},
      {"{\n \"metadata\": {}", IpynbLayout::Jupyter},
      {"{\n  \"nbformat\": 4", IpynbLayout::Nbweaver},
      {"{\n  \"cells\": [", IpynbLayout::Nbweaver},
      {"{\r\n \"cells\": [", IpynbLayout::Nbweaver},
      {"{\"cells\": []}", IpynbLayout::Nbweaver},
      {"{\n\t\"cells\"", IpynbLayout::Nbweaver},
      {"{\n", IpynbLayout::Nbweaver},
      {"", IpynbLayout::Nbweaver},
      {"not json", IpynbLayout::Nbweaver},
  };
  for (const auto& [head, layout] : cases) EXPECT_EQ(detect_ipynb_layout(head), layout) << head;
}

TEST(IpynbLayout, NamesReadBack) {
  for (IpynbLayout layout : {IpynbLayout::Nbweaver, IpynbLayout::Jupyter}) {
    EXPECT_EQ(parse_ipynb_layout(ipynb_layout_name(layout)), layout);
  }
  // Names match exactly, so case and surrounding blanks count.
  for (std::string_view bad : {"", "Jupyter", "nbformat", " jupyter", "jupyter "}) {
    EXPECT_EQ(parse_ipynb_layout(bad), std::nullopt) << bad;
  }
}

// Jupyter cuts texts at every line break Python knows, keeping the break with its line.
TEST(IpynbLayout, SourceCutIntoLinesAtEveryLineBreak) {
  // Each pair is the JSON of a source and its expected lines. A list is joined before it is cut:
  // "a\n", "b", "c\n" becomes "a\nbc\n", hence two lines. A break at the end adds no empty last
  // line.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("")", "[]"},
      {R"("x")", "[\n    \"x\"\n   ]"},
      {R"("a\nb\n")", "[\n    \"a\\n\",\n    \"b\\n\"\n   ]"},
      {R"("a\r\nb\rc")", "[\n    \"a\\r\\n\",\n    \"b\\r\",\n    \"c\"\n   ]"},
      {R"("\n\n")", "[\n    \"\\n\",\n    \"\\n\"\n   ]"},
      {R"("a\u000bb\fc\u001cd\u001de\u001ef")",
       "[\n    \"a\\u000b\",\n    \"b\\f\",\n    \"c\\u001c\",\n    \"d\\u001d\",\n    \"e\\u001e\",\n    \"f\"\n   ]"},
      {"\"a\u0085b\u2028c\u2029d\"", "[\n    \"a\u0085\",\n    \"b\u2028\",\n    \"c\u2029\",\n    \"d\"\n   ]"},
      // Neighbours of the multi-byte breaks are plain characters.
      {"\"\u00a0\u2027\u202a\"", "[\n    \"\u00a0\u2027\u202a\"\n   ]"},
      {R"(["a\n", "b", "c\n"])", "[\n    \"a\\n\",\n    \"bc\\n\"\n   ]"},
  };
  for (const auto& [source, lines] : cases) {
    // A raw cell keeps the frame short; a code cell would also get execution_count and outputs.
    std::string expected =
        "  {\n   \"cell_type\": \"raw\",\n   \"metadata\": {},\n   \"source\": " + std::string(lines) + "\n  }";
    EXPECT_EQ(jupyter_cell(R"({"cell_type": "raw", "metadata": {}, "source": )" + std::string(source) + "}"), expected)
        << source;
  }
}

TEST(IpynbLayout, CellKeysSortedAndTransientKeysLeftOut) {
  Notebook nb = read_ok(R"({"nbformat": 4, "nbformat_minor": 5,
    "metadata": {"signature": "s", "orig_nbformat": 3, "orig_nbformat_minor": 1, "b": 1, "a": 2.0},
    "cells": [{"cell_type": "code", "id": "x", "metadata": {"trusted": true, "tags": ["t"]}, "source": "1",
               "outputs": [], "execution_count": 7},
              {"cell_type": "code", "metadata": {"trusted": false}, "source": ""}]})");
  // The second cell has neither outputs nor a count, yet both appear, as [] and null. Its id comes
  // from a separate fresh_cell_ids call, so this also needs equal ids on repeated calls for one
  // notebook.
  EXPECT_EQ(write_ipynb_jupyter(nb), R"({
 "cells": [
  {
   "cell_type": "code",
   "execution_count": 7,
   "id": "x",
   "metadata": {
    "tags": [
     "t"
    ]
   },
   "outputs": [],
   "source": [
    "1"
   ]
  },
  {
   "cell_type": "code",
   "execution_count": null,
   "id": ")" + fresh_cell_ids(nb)[1] + R"(",
   "metadata": {},
   "outputs": [],
   "source": []
  }
 ],
 "metadata": {
  "a": 2.0,
  "b": 1
 },
 "nbformat": 4,
 "nbformat_minor": 5
}
)");
  Notebook empty = read_ok(R"({"nbformat": 4, "nbformat_minor": 2, "metadata": {"signature": "s"}, "cells": []})");
  // With its only key left out, metadata must collapse to {} rather than an opened, empty block.
  EXPECT_EQ(write_ipynb_jupyter(empty),
            "{\n \"cells\": [],\n \"metadata\": {},\n \"nbformat\": 4,\n \"nbformat_minor\": 2\n}\n");
  EXPECT_EQ(write_ipynb(empty, IpynbLayout::Nbweaver), write_ipynb(empty));
  EXPECT_EQ(write_ipynb(empty, IpynbLayout::Jupyter), write_ipynb_jupyter(empty));
}

// Bundles of outputs and attachments: textual entries as lines, other lists of strings joined,
// JSON payloads kept as they are; only stream texts are cut, other output texts joined.
TEST(IpynbLayout, OutputsAndAttachmentsAsJupyterStoresThem) {
  // The empty JavaScript list counts as an empty text and is written as [], while the number under
  // image/gif passes through unchanged.
  std::string cell = jupyter_cell(R"({"cell_type": "code", "metadata": {}, "execution_count": 1, "source": "",
    "outputs": [
      {"output_type": "stream", "name": "stdout", "text": ["a", "b\n", "c"]},
      {"output_type": "display_data", "metadata": {},
       "data": {"text/plain": "x\ny", "image/png": ["iV", "BO"], "application/json": ["p", "q"],
                "application/vnd.v+json": "s\nt", "image/svg+xml": "<s>\n</s>", "application/javascript": [],
                "image/gif": 5}},
      {"output_type": "error", "ename": "E", "evalue": "v", "traceback": ["t1\n", "t2"], "text": ["u", "v"]}]})");
  EXPECT_EQ(cell, R"(  {
   "cell_type": "code",
   "execution_count": 1,
   "metadata": {},
   "outputs": [
    {
     "name": "stdout",
     "output_type": "stream",
     "text": [
      "ab\n",
      "c"
     ]
    },
    {
     "data": {
      "application/javascript": [],
      "application/json": [
       "p",
       "q"
      ],
      "application/vnd.v+json": "s\nt",
      "image/gif": 5,
      "image/png": "iVBO",
      "image/svg+xml": [
       "<s>\n",
       "</s>"
      ],
      "text/plain": [
       "x\n",
       "y"
      ]
     },
     "metadata": {},
     "output_type": "display_data"
    },
    {
     "ename": "E",
     "evalue": "v",
     "output_type": "error",
     "text": "uv",
     "traceback": [
      "t1\n",
      "t2"
     ]
    }
   ],
   "source": []
  })");
  // Attachments nest one level more than output data: file name first, then the bundle, which
  // follows the same joining and cutting rules.
  EXPECT_EQ(jupyter_cell(R"({"cell_type": "markdown", "metadata": {}, "source": "s",
    "attachments": {"a.png": {"image/png": ["iV", "BO"], "text/plain": "p\nq"}}})"),
            R"(  {
   "attachments": {
    "a.png": {
     "image/png": "iVBO",
     "text/plain": [
      "p\n",
      "q"
     ]
    }
   },
   "cell_type": "markdown",
   "metadata": {},
   "source": [
    "s"
   ]
  })");
}

}  // namespace
}  // namespace nbw
