/*
 * Checks the notebook model by pushing small JSON texts through `read_ipynb`, looking at the cells
 * that come out, and comparing what `write_ipynb` or `write_ipynb_file` makes of them with exact
 * text. Most tests start from `notebook_text`, which wraps cell JSON in a valid document, and go
 * through `read_ok` or `read_error`, which record a failure if the parse ends the other way. Tests
 * that need a shared text call `read_ipynb` directly, so they can watch its lifetime or pass
 * options. The last test runs the whole read, write and read cycle over a directory of notebooks.
 */
#include "model/notebook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include <filesystem>
#include <set>

#include "model/ipynb_layout.h"
#include "model/json_io.h"
#include "model/json_text_value.h"
#include "util/regex.h"

namespace nbw {
namespace {

using ::testing::HasSubstr;

// A failed parse is recorded without stopping the test, and an empty notebook comes back. A test
// that indexes `cells` straight afterwards relies on the parse having worked.
Notebook read_ok(std::string_view text) {
  Result<Notebook, NotebookError> r = read_ipynb(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return r.ok() ? std::move(r).value() : Notebook{};
}

// An unexpected success returns an empty message, so a caller's substring check fails as well. The
// quoted input is cut to 200 bytes because one case is a million characters long.
std::string read_error(std::string_view text) {
  Result<Notebook, NotebookError> r = read_ipynb(text);
  EXPECT_FALSE(r.ok()) << text.substr(0, 200);
  if (r.ok()) return {};
  EXPECT_EQ(r.error().kind, NotebookError::Kind::Json);
  return r.error().message;
}

// A notebook text with the given cells (JSON texts) and version.
std::string notebook_text(const std::string& cells, int minor = 4) {
  // With a one-digit `minor` the text before `cells` is 63 characters long, so column n of the
  // first cell is reported as column 63 + n. The default of 4 is below the version at which
  // writing gives ids to cells without one.
  return R"({"nbformat": 4, "nbformat_minor": )" + std::to_string(minor) + R"(, "metadata": {}, "cells": [)" + cells +
         "]}";
}

TEST(NewCell, CodeCellsCarryNullCountAndEmptyOutputs) {
  // The count must be present and hold null, which is a different state from an absent count.
  // `read_ipynb` turns null into absent, so a cell that was read does not have this state.
  Cell code = new_cell(CellType::Code, "x = 1");
  ASSERT_TRUE(code.execution_count.has_value());
  EXPECT_TRUE(code.execution_count->is_null());
  ASSERT_TRUE(code.outputs.has_value());
  EXPECT_TRUE(code.outputs->empty());
  EXPECT_EQ(code.metadata, Json::object());
  EXPECT_FALSE(code.id);

  Cell md = new_cell(CellType::Markdown, "# T");
  EXPECT_FALSE(md.execution_count);
  EXPECT_FALSE(md.outputs);
  EXPECT_EQ(md.source, "# T");
  EXPECT_EQ(cell_type_name(CellType::Raw), "raw");
}

TEST(ReadIpynb, SourceInEveryFormFoundInTheWild) {
  // Null as the whole source gives empty text, but null inside a list becomes the word `null`.
  // List items are joined without a separator, strings as they are and other values as compact
  // JSON: "x", 1, null, {"k": [true]} and 2.5 give `x1null{"k":[true]}2.5`. An object source also
  // becomes compact JSON, with its keys sorted, so b, a comes out as a, b.
  Notebook nb = read_ok(notebook_text(R"(
    {"cell_type": "markdown", "source": ["a\n", "b"]},
    {"cell_type": "markdown", "source": "one string\n"},
    {"cell_type": "raw", "source": null},
    {"cell_type": "raw", "source": ["x", 1, null, {"k": [true]}, 2.5]},
    {"cell_type": "raw", "source": 12},
    {"cell_type": "raw", "source": {"b": 1, "a": "é"}})"));
  ASSERT_EQ(nb.cells.size(), 6u);
  EXPECT_EQ(nb.cells[0].source, "a\nb");
  EXPECT_EQ(nb.cells[1].source, "one string\n");
  EXPECT_EQ(nb.cells[2].source, "");
  EXPECT_EQ(nb.cells[3].source, R"(x1null{"k":[true]}2.5)");
  EXPECT_EQ(nb.cells[4].source, "12");
  EXPECT_EQ(nb.cells[5].source, R"({"a":"é","b":1})");
}

TEST(ReadIpynb, OptionalFieldsAndNullsAreAbsentAndOtherKeysDropped) {
  // The raw string needs the `nb` delimiter because the markdown source contains `)"` after
  // `x.png`, which would end a plain `R"(` literal early.
  Notebook nb = read_ok(notebook_text(R"nb(
    {"cell_type": "code", "source": "", "execution_count": null, "outputs": null, "id": null, "extra": 1},
    {"cell_type": "code", "source": "", "metadata": {"tags": ["t"]}, "execution_count": 3,
     "outputs": [{"output_type": "stream", "name": "stdout", "text": "hi"}], "id": "abc"},
    {"cell_type": "markdown", "source": "![x](attachment:x.png)",
     "attachments": {"x.png": {"image/png": "iVBORw0KGgo="}}})nb",
                                      5));
  const Cell& bare = nb.cells[0];
  EXPECT_FALSE(bare.execution_count) << "a present null count is read as absent";
  // Null outputs are absent too, which is not the same as the present, empty list that `new_cell`
  // gives a code cell.
  EXPECT_FALSE(bare.outputs);
  EXPECT_FALSE(bare.id);
  EXPECT_EQ(bare.metadata, Json::object());

  const Cell& full = nb.cells[1];
  EXPECT_EQ(full.execution_count, Json(3));
  ASSERT_TRUE(full.outputs);
  EXPECT_EQ((*full.outputs)[0]["text"], "hi");
  EXPECT_EQ(full.id, "abc");
  EXPECT_EQ(full.metadata["tags"][0], "t");

  ASSERT_TRUE(nb.cells[2].attachments);
  EXPECT_EQ((*nb.cells[2].attachments)["x.png"]["image/png"], "iVBORw0KGgo=");
  EXPECT_EQ(nb.nbformat, 4u);
  EXPECT_EQ(nb.nbformat_minor, 5u);
}

TEST(ReadIpynb, AnyVersionIsAccepted) {
  // The reader takes the version numbers as they come, provided the four top-level fields are
  // there with the right types.
  Notebook nb = read_ok(R"({"nbformat": 3, "nbformat_minor": 0, "metadata": {"a": 1}, "cells": []})");
  EXPECT_EQ(nb.nbformat, 3u);
  EXPECT_EQ(nb.metadata["a"], 1);
  EXPECT_TRUE(nb.cells.empty());
}

TEST(ReadIpynb, BadDocumentsGiveJsonErrorsWithFieldAndPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string ok_cell = R"({"cell_type": "code", "source": ""})";
  // Several texts have more than one fault, and the expected message shows which is reported
  // first. Wrong types and repeated fields are found as they are met, while missing fields are
  // noticed at the closing brace: `{"nbformat": "4"}` lacks three fields but reports the string.
  // Column 44 in the first case is that closing brace, column 26 is the end of the repeated key,
  // and column 86 is 63 + 23, the end of `"heading"`. 4294967296 is one above the largest 32-bit
  // value. The binary case passes its length, 11, so that its zero bytes are included.
  const Case cases[] = {
      {R"({"nbformat": 4, "metadata": {}, "cells": []})", "missing field `nbformat_minor` at line 1, column 44"},
      {R"({"nbformat_minor": 4, "metadata": {}, "cells": []})", "missing field `nbformat`"},
      {R"({"nbformat": 4, "nbformat_minor": 4, "cells": []})", "missing field `metadata`"},
      {R"({"nbformat": 4, "nbformat_minor": 4, "metadata": {}})", "missing field `cells`"},
      {R"({"nbformat": 4, "nbformat": 4})", "duplicate field `nbformat` at line 1, column 26"},
      {notebook_text(ok_cell) + " x", "syntax error"},
      {notebook_text(R"({"source": ""})"), "missing field `cell_type`"},
      {notebook_text(R"({"cell_type": "raw"})"), "missing field `source`"},
      {notebook_text(R"({"cell_type": "raw", "source": "", "source": ""})"), "duplicate field `source`"},
      {notebook_text(R"({"cell_type": "heading", "source": ""})"),
       "unknown cell type `heading`, expected one of `code`, `markdown`, `raw` at line 1, column 86"},
      {notebook_text(R"({"cell_type": 3, "source": ""})"), "invalid type for `cell_type`: integer"},
      {R"({"nbformat": "4"})", "invalid type for `nbformat`: string, expected a non-negative 32-bit integer"},
      {R"({"nbformat": -1})", "invalid type for `nbformat`: integer"},
      {R"({"nbformat": 4.0})", "invalid type for `nbformat`: floating-point number"},
      {R"({"nbformat_minor": 4294967296})", "invalid type for `nbformat_minor`"},
      {R"({"metadata": []})", "invalid type for `metadata`: array, expected an object"},
      {R"({"cells": {}})", "invalid type for `cells`: object"},
      {notebook_text("[]"), "invalid type: array, expected a cell object"},
      {notebook_text(R"({"cell_type": "raw", "source": "", "metadata": null})"), "invalid type for `metadata`"},
      {notebook_text(R"({"cell_type": "code", "source": "", "outputs": {}})"), "invalid type for `outputs`"},
      {notebook_text(R"({"cell_type": "code", "source": "", "id": 5})"), "invalid type for `id`"},
      {"[]", "invalid type: array, expected a notebook object"},
      {"", "unexpected end of input"},
      {notebook_text(ok_cell).substr(0, 60), "unexpected end of input"},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0", 11), "syntax error"},
      {std::string(1'000'000, '['), "nesting deeper than 1000 levels"},
      {notebook_text("{\"cell_type\": \"raw\", \"source\": \"\xff\"}"), "ill-formed UTF-8"},
  };
  for (const Case& c : cases) {
    std::string message = read_error(c.text);
    EXPECT_THAT(message, HasSubstr(c.message)) << c.text.substr(0, 200);
    // Whatever the fault, the message must carry a position, including for the cases whose
    // expected text above leaves it out.
    EXPECT_THAT(message, HasSubstr(" at line ")) << c.text.substr(0, 200);
  }
}

// Outputs read from a shared text view it: the notebook keeps the text alive, reads and writes
// as a copied one does, and building the outputs lets the text go.
TEST(ReadIpynb, OutputsViewASharedTextThatTheNotebookKeepsAlive) {
  const std::string text =
      R"({"cells": [{"cell_type": "code", "execution_count": 1, "metadata": {}, "source": "x",)"
      R"( "outputs": [{"output_type": "stream", "name": "stdout", "text": ["1\n"]}]},)"
      R"( {"cell_type": "code", "execution_count": null, "metadata": {}, "source": "y", "outputs": []}],)"
      R"( "metadata": {}, "nbformat": 4, "nbformat_minor": 4})";
  Result<Notebook, NotebookError> copied = read_ipynb(std::string_view(text));
  ASSERT_TRUE(copied.ok());
  // The pointer is moved into the reader below, so the weak pointer sees only the references that
  // the notebook and its copies hold.
  auto shared = std::make_shared<const std::string>(text);
  std::weak_ptr<const std::string> watch = shared;
  Result<Notebook, NotebookError> viewing = read_ipynb(std::move(shared));
  ASSERT_TRUE(viewing.ok());
  EXPECT_FALSE(watch.expired()) << "the outputs hold the text";
  EXPECT_EQ(*viewing, *copied);
  EXPECT_EQ(write_ipynb(*viewing), write_ipynb(*copied));
  // The copy is made after the comparison and the write, so finding the text still alive further
  // down also shows that neither of those let it go.
  Notebook copy = *viewing;
  // `values()` builds the outputs and gives up this cell's hold on the text. It is called on both
  // code cells, so that no view is left in this notebook.
  viewing->cells[0].outputs->values();
  viewing->cells[1].outputs->values();
  EXPECT_FALSE(watch.expired()) << "a copy of the notebook still views it";
  copy.cells[0].outputs->values();
  copy.cells[1].outputs->values();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(copy, *copied);
  // A null text pointer has to give an error result and not a crash.
  EXPECT_EQ(read_ipynb(std::shared_ptr<const std::string>()).ok(), false);
}

TEST(ReadIpynb, MetadataNoWritingStepReadsCanStayItsText) {
  // The keys cover each way the choice can go. `late` starts as an object that could be kept but
  // ends as null, `dup` ends as an array, and `n` is too large for a 64-bit integer. The object
  // under `widgets` has z before y, so writing it from its text still has to sort the keys.
  const std::string text =
      R"({"cells": [{"cell_type": "markdown", "metadata": {"big": {"b": 1, "a": 2}}, "source": "x"}],)"
      R"( "metadata": {"kernelspec": {"name": "python3", "language": "python"}, "nbweaver": {"formats": "ipynb,py"},)"
      R"( "runs": [ {"run": 0, "ok": true}, {"run": 1, "ok": false} ], "widgets": {"state": {"z": 1, "y": [2]}},)"
      R"( "tags": [], "empty": { }, "n": 12345678901234567890123, "s": "text", "dup": {"a": 1}, "dup": [1, {"b": 2}],)"
      R"( "late": {"x": 1}, "late": null},)"
      R"( "nbformat": 4, "nbformat_minor": 5})";
  const Notebook built = read_ok(text);
  Result<Notebook, NotebookError> kept =
      read_ipynb(std::make_shared<const std::string>(text), IpynbReadOptions{.keep_metadata_text = true});
  ASSERT_TRUE(kept.ok()) << kept.error().display();
  const Json& metadata = kept->metadata;
  // Kept: the non-empty collections under keys no writing step reads; the last of a repeated key.
  for (const char* key : {"runs", "widgets", "dup"}) EXPECT_TRUE(is_json_kept_as_text(metadata[key])) << key;
  // The kept text is compact: `[1, {"b": 2}]` in the document loses its spaces.
  EXPECT_EQ(json_kept_text(metadata["dup"]), R"([1,{"b":2}])");
  // Built: the working keys, scalars, empty collections, a key whose last value is a scalar, and
  // every cell's metadata.
  for (const char* key : {"kernelspec", "nbweaver", "tags", "empty", "n", "s", "late"}) {
    EXPECT_FALSE(is_json_kept_as_text(metadata[key])) << key;
    EXPECT_EQ(metadata[key], built.metadata[key]) << key;
  }
  EXPECT_EQ(kept->cells, built.cells);

  for (IpynbLayout layout : {IpynbLayout::Nbweaver, IpynbLayout::Jupyter}) {
    // Whether a value was kept as text or built must not show in the output, in either layout.
    EXPECT_EQ(write_ipynb(*kept, layout), write_ipynb(built, layout)) << ipynb_layout_name(layout);
  }
  Notebook whole = *kept;
  // Kept members have to be turned into values before the notebooks are compared, since a member
  // held as text is not the same value as a built one.
  build_kept_members(whole.metadata);
  EXPECT_EQ(whole, built);
  // Without the option, nothing is kept.
  Result<Notebook, NotebookError> plain = read_ipynb(std::make_shared<const std::string>(text));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, built);
}

// Large metadata is written in pieces as it is laid out; an object whose keys turn out to be
// unsorted after a large member goes back to its start, which must not have been written yet.
TEST(WriteIpynbFile, LargeMetadataInPiecesIsTheWholeText) {
  // `runs` is a long array of small objects. `late_key` puts about 1.5 MB of numbers under "z"
  // before "a" appears, so the writer has gone far into the object by the time it meets a key that
  // sorts first.
  std::string runs = "[";
  std::string late_key = R"({"z": [)";
  for (int i = 0; i < 40'000; ++i) {
    if (i > 0) runs += ", ";
    runs += R"({"tag": "t)" + std::to_string(i % 97) + R"(", "run": )" + std::to_string(i) + R"(, "ok": [true, {}]})";
  }
  runs += "]";
  for (int i = 0; i < 200'000; ++i) late_key += (i > 0 ? ", " : "") + std::to_string(i);
  late_key += R"(], "a": {"y": [1], "x": 2}})";
  const std::string text = R"({"cells": [], "metadata": {"runs": )" + runs + R"(, "unsorted": )" + late_key +
                           R"(, "kernelspec": {"name": "python3"}}, "nbformat": 4, "nbformat_minor": 5})";
  const std::string dir = ::testing::TempDir() + "/nbw_notebook_pieces";
  std::filesystem::remove_all(dir);
  const Notebook built = read_ok(text);
  // The same text is read both ways because built values and kept text both have to come out right
  // when written in pieces.
  Result<Notebook, NotebookError> kept =
      read_ipynb(std::make_shared<const std::string>(text), IpynbReadOptions{.keep_metadata_text = true});
  ASSERT_TRUE(kept.ok());
  for (IpynbLayout layout : {IpynbLayout::Nbweaver, IpynbLayout::Jupyter}) {
    SCOPED_TRACE(ipynb_layout_name(layout));
    const std::string expected = write_ipynb(built, layout);
    // The output must exceed 3 MiB (3145728 bytes). With a smaller one the file could be written
    // in a single piece and the test would prove nothing.
    ASSERT_GT(expected.size(), size_t{3} << 20) << "several pieces";
    // The cast gives both list elements the type `const Notebook*`, which the braced list needs to
    // deduce its type.
    for (const Notebook* nb : {&built, static_cast<const Notebook*>(&*kept)}) {
      const std::string path = dir + "/a.ipynb";
      ASSERT_TRUE(write_ipynb_file(path, *nb, layout).ok());
      // Comparing inside `EXPECT_TRUE` keeps a mismatch from printing two strings of several
      // megabytes. From the second write on, the path already exists, so replacing a file is
      // covered as well.
      EXPECT_TRUE(read_file(path).value() == expected);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ReadIpynb, RepeatedKeysElsewhereKeepTheLastValue) {
  // Only the fields of the notebook and of a cell reject repeats. Inside metadata the later value
  // wins, so 1 then 2 reads as 2.
  Notebook nb = read_ok(R"({"nbformat": 4, "nbformat_minor": 4, "metadata": {"a": 1, "a": 2},
    "cells": [{"cell_type": "raw", "source": "", "metadata": {"k": 1, "k": 3}}]})");
  EXPECT_EQ(nb.metadata["a"], 2);
  EXPECT_EQ(nb.cells[0].metadata["k"], 3);
}

TEST(WriteIpynb, ExactLayout) {
  // The input is deliberately out of order: `cells` comes first, `nbweaver` stands before
  // `kernelspec`, and `tags` before `collapsed`. The raw cell has no metadata, and the minor
  // version is 4, so no ids are added.
  Notebook nb = read_ok(R"({"cells": [
    {"cell_type": "markdown", "metadata": {}, "source": ["# Titre é\n", "tab\there \u001f"],
     "attachments": {"a.png": {"image/png": "AAA="}}},
    {"cell_type": "code", "execution_count": 2, "metadata": {"tags": ["x"], "collapsed": false},
     "outputs": [{"output_type": "execute_result", "execution_count": 2, "metadata": {},
                  "data": {"text/plain": ["0.5"]}}],
     "source": "1/2"},
    {"cell_type": "code", "execution_count": null, "outputs": [], "metadata": {}, "source": ""},
    {"cell_type": "raw", "source": "r"}],
   "metadata": {"nbweaver": {"x": 1}, "kernelspec": {"name": "python3"}, "language_info": {"name": "python"}},
   "nbformat": 4, "nbformat_minor": 4})");
  // The notebook's and the cells' own fields follow a fixed order, while keys inside metadata and
  // outputs are sorted. A source list is joined into one string, but the `text/plain` list in an
  // output stays a list. `é` is written as it is, and control characters are escaped. The raw cell
  // gains an empty metadata object.
  EXPECT_EQ(write_ipynb(nb),
            R"({
  "nbformat": 4,
  "nbformat_minor": 4,
  "metadata": {
    "kernelspec": {
      "name": "python3"
    },
    "language_info": {
      "name": "python"
    },
    "nbweaver": {
      "x": 1
    }
  },
  "cells": [
    {
      "cell_type": "markdown",
      "source": "# Titre é\ntab\there \u001f",
      "metadata": {},
      "attachments": {
        "a.png": {
          "image/png": "AAA="
        }
      }
    },
    {
      "cell_type": "code",
      "source": "1/2",
      "metadata": {
        "collapsed": false,
        "tags": [
          "x"
        ]
      },
      "execution_count": 2,
      "outputs": [
        {
          "data": {
            "text/plain": [
              "0.5"
            ]
          },
          "execution_count": 2,
          "metadata": {},
          "output_type": "execute_result"
        }
      ]
    },
    {
      "cell_type": "code",
      "source": "",
      "metadata": {},
      "execution_count": null,
      "outputs": []
    },
    {
      "cell_type": "raw",
      "source": "r",
      "metadata": {}
    }
  ]
})");
}

TEST(WriteIpynb, EmptyNotebookAndNewCells) {
  Notebook nb;
  // At the default minor version of 5 the new cells would also be given ids, which the expected
  // text does not have.
  nb.nbformat_minor = 4;
  EXPECT_EQ(write_ipynb(nb),
            "{\n  \"nbformat\": 4,\n  \"nbformat_minor\": 4,\n  \"metadata\": {},\n  \"cells\": []\n}");
  nb.cells.push_back(new_cell(CellType::Code, "a"));
  nb.cells.push_back(new_cell(CellType::Markdown, "b"));
  std::string text = write_ipynb(nb);
  EXPECT_THAT(text, HasSubstr("\"source\": \"a\",\n      \"metadata\": {},\n      \"execution_count\": null,\n"
                              "      \"outputs\": []\n    }"));
  EXPECT_THAT(text, HasSubstr("\"source\": \"b\",\n      \"metadata\": {}\n    }"));
}

TEST(WriteIpynb, FromVersionFourFiveEveryCellGetsAUniqueStableId) {
  // The first cell's content hashes to the id the second cell already has, and two cells repeat.
  Notebook probe = read_ok(notebook_text(R"({"cell_type": "code", "source": "x"})", 5));
  // Writing a notebook with just this cell reveals the id its content leads to, so the test need
  // not know how ids are derived.
  std::string taken = parse_json(write_ipynb(probe)).value()["cells"][0]["id"].get<std::string>();
  Notebook nb = read_ok(notebook_text(R"({"cell_type": "code", "source": "x"},
      {"cell_type": "markdown", "source": "", "id": ")" +
                                          taken + R"("},
      {"cell_type": "code", "source": "same"},
      {"cell_type": "code", "source": "same"})",
                                      5));

  std::string text = write_ipynb(nb);
  EXPECT_EQ(write_ipynb(nb), text) << "deterministic";
  Json written = parse_json(text).value();
  std::set<std::string> ids;
  for (const Json& cell : written["cells"]) {
    ASSERT_TRUE(cell.contains("id"));
    std::string id = cell["id"].get<std::string>();
    // This is the form nbformat 4.5 requires of a cell id: 1 to 64 letters, digits, hyphens or
    // underscores.
    EXPECT_TRUE(regex_full_match(id, "^[a-zA-Z0-9-_]{1,64}$")) << id;
    ids.insert(id);
  }
  // Four different ids for four cells means that the clash with the existing id and the one
  // between the two equal cells were both resolved.
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(written["cells"][1]["id"], taken) << "an existing id is kept";

  // Inserting a cell elsewhere does not change the others' fresh ids.
  nb.cells.insert(nb.cells.begin(), new_cell(CellType::Raw, "new"));
  Json again = parse_json(write_ipynb(nb)).value();
  // The insertion at the front moves the first "same" cell from index 2 to 3, so its id must not
  // depend on its position.
  EXPECT_EQ(again["cells"][3]["id"], written["cells"][2]["id"]);

  // Before 4.5 ids are neither required nor invented.
  nb.nbformat_minor = 4;
  // The markdown cell still has an id of its own in the model, so the test looks for one
  // particular fresh id and not for the absence of the `id` key.
  EXPECT_THAT(write_ipynb(nb), ::testing::Not(HasSubstr("\"id\": \"" + written["cells"][2]["id"].get<std::string>())));
}

TEST(WriteIpynb, DoesNotEndWithALineFeed) {
  Notebook nb = read_ok(notebook_text(R"({"cell_type": "raw", "source": "x\n"})"));
  std::string text = write_ipynb(nb);
  EXPECT_TRUE(text.ends_with("\n  ]\n}"));
}

TEST(WriteIpynbFile, WritesTheExactText) {
  std::string dir = ::testing::TempDir() + "/nbw_notebook_file";
  std::filesystem::remove_all(dir);
  Notebook nb = read_ok(notebook_text(R"({"cell_type": "raw", "source": "x"})"));
  // Neither `dir` nor `sub` exists at this point, so the write succeeds only if it creates the
  // missing parent directories.
  std::string path = dir + "/sub/a.ipynb";
  ASSERT_TRUE(write_ipynb_file(path, nb).ok());
  EXPECT_EQ(read_file(path).value(), write_ipynb(nb));
  // `a.ipynb` is now a regular file and cannot serve as a directory, so this write must return an
  // error.
  EXPECT_FALSE(write_ipynb_file(dir + "/sub/a.ipynb/x.ipynb", nb).ok());
  std::filesystem::remove_all(dir);
}

// Every real notebook reads, writes and reads back to the same model, and writing is a fixed point.
TEST(IpynbCorpus, RoundTripsEveryNotebook) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(NBWEAVER_CORPUS_DIR)) {
    if (entry.path().extension() != ".ipynb") continue;
    ++count;
    SCOPED_TRACE(entry.path().filename().string());
    Result<std::string, IoError> text = read_file(entry.path().string());
    ASSERT_TRUE(text.ok());
    Notebook nb = read_ok(*text);
    // `read_ok` returns an empty notebook after a failed parse, so this also stops the test before
    // it compares nothing with nothing.
    ASSERT_FALSE(nb.cells.empty());
    std::string written = write_ipynb(nb);
    Notebook again = read_ok(written);

    // Only the fresh ids and the mandatory code-cell fields may be new.
    ASSERT_EQ(again.cells.size(), nb.cells.size());
    for (size_t i = 0; i < nb.cells.size(); ++i) {
      Cell expected = nb.cells[i];
      // Below 4.5 no id is added, and this copies an absent id over an absent one. The count needs
      // no such step: a code cell without one is written with null, which reads back as absent.
      if (!expected.id) expected.id = again.cells[i].id;
      if (expected.cell_type == CellType::Code && !expected.outputs) expected.outputs = std::vector<Json>{};
      EXPECT_EQ(again.cells[i], expected) << "cell " << i;
    }
    EXPECT_EQ(again.metadata, nb.metadata);
    // The fresh ids are now stored in the cells, so the second write must keep them and give the
    // same bytes.
    EXPECT_EQ(write_ipynb(again), written);

    // Nothing of the original document is lost apart from the layout.
    Json original = parse_json(*text).value();
    Json rewritten = parse_json(written).value();
    EXPECT_EQ(rewritten["metadata"], original["metadata"]);
    for (size_t i = 0; i < original["cells"].size(); ++i) {
      // Going over the original's keys lets added fields pass, while a lost key fails because its
      // value differs.
      for (const auto& [key, value] : original["cells"][i].items()) {
        // A source may change from a list to one string, and its text was already compared through
        // the model. A null count is not kept by the reader.
        if (key == "source" || (key == "execution_count" && value.is_null())) continue;
        EXPECT_EQ(rewritten["cells"][i][key], value) << "cell " << i << " key " << key;
      }
    }
  }
  // Without a minimum, an empty directory would pass with no notebook checked.
  EXPECT_GE(count, 17u);
}

}  // namespace
}  // namespace nbw
