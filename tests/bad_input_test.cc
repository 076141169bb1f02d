// Hostile and broken ipynb input: always an error message and exit status 1, never a crash.
#include <gmock/gmock.h>

#include "e2e_support.h"

namespace nbw::e2e {
namespace {

using BadInput = E2eTest;

struct BadCase {
  std::string name;
  std::string content;
};

std::string notebook_with(const std::string& cells, const std::string& rest = R"("metadata": {}, "nbformat": 4, "nbformat_minor": 5)") {
  return "{\"cells\": " + cells + ", " + rest + "}";
}

std::string cell_with(const std::string& members) { return notebook_with("[{" + members + "}]"); }

std::vector<BadCase> bad_cases() {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i % 128);  // NUL and control bytes, still UTF-8
  const std::string deep(1000000, '[');
  std::string deep_objects;
  for (int i = 0; i < 200000; ++i) deep_objects += "{\"a\":";
  const std::string small = small_notebook();
  const std::string meta = R"("nbformat": 4, "nbformat_minor": 5)";
  return {
      {"empty", ""},
      {"blank", " \n\t\n"},
      {"binary", binary},
      {"deep array", deep},
      {"deep array in metadata", R"({"cells": [], "nbformat": 4, "nbformat_minor": 5, "metadata": {"a": )" + deep},
      {"deep closed array in outputs",
       cell_with(R"("cell_type": "code", "source": "", "outputs": [)" + std::string(100000, '[') +
                 std::string(100000, ']') + "]")},
      {"deep objects", deep_objects},
      {"truncated", small.substr(0, small.size() / 2)},
      {"trailing garbage", small + " x"},
      {"two documents", small + small},
      {"top-level array", "[]"},
      {"top-level string", "\"notebook\""},
      {"top-level null", "null"},
      {"missing nbformat_minor", R"({"cells": [], "metadata": {}, "nbformat": 4})"},
      {"missing cells", R"({"metadata": {}, "nbformat": 4, "nbformat_minor": 5})"},
      {"nbformat as text", notebook_with("[]", R"("metadata": {}, "nbformat": "4", "nbformat_minor": 5)")},
      {"negative nbformat", notebook_with("[]", R"("metadata": {}, "nbformat": -4, "nbformat_minor": 5)")},
      {"nbformat over 32 bits", notebook_with("[]", R"("metadata": {}, "nbformat": 4294967296, "nbformat_minor": 5)")},
      {"fractional nbformat_minor", notebook_with("[]", R"("metadata": {}, "nbformat": 4, "nbformat_minor": 4.5)")},
      {"metadata as array", notebook_with("[]", R"("metadata": [], )" + meta)},
      {"metadata as null", notebook_with("[]", R"("metadata": null, )" + meta)},
      {"cells as object", notebook_with("{}")},
      {"cell as number", notebook_with("[1]")},
      {"cell as null", notebook_with("[null]")},
      {"cell type heading", cell_with(R"("cell_type": "heading", "source": "")")},
      {"cell type number", cell_with(R"("cell_type": 1, "source": "")")},
      {"cell without source", cell_with(R"("cell_type": "code")")},
      {"cell without type", cell_with(R"("source": "x")")},
      {"cell metadata as text", cell_with(R"("cell_type": "raw", "source": "", "metadata": "x")")},
      {"outputs as text", cell_with(R"("cell_type": "code", "source": "", "outputs": "x")")},
      {"id as number", cell_with(R"("cell_type": "code", "source": "", "id": 5)")},
      {"duplicate cells", R"({"cells": [], "cells": [], "metadata": {}, "nbformat": 4, "nbformat_minor": 5})"},
      {"duplicate source", cell_with(R"("cell_type": "raw", "source": "a", "source": "b")")},
      {"number overflow", notebook_with("[]", R"("metadata": {"x": 1e400}, )" + meta)},
      {"NaN", notebook_with("[]", R"("metadata": {"x": NaN}, )" + meta)},
      {"bad escape", notebook_with("[]", R"("metadata": {"x": "\uzzzz"}, )" + meta)},
      {"lone surrogate", notebook_with("[]", R"("metadata": {"x": "\ud800"}, )" + meta)},
      {"raw control character", notebook_with("[]", "\"metadata\": {\"x\": \"a\x01b\"}, " + meta)},
  };
}

TEST_F(BadInput, EveryBrokenNotebookIsAParseErrorNotACrash) {
  for (const BadCase& c : bad_cases()) {
    write("bad.ipynb", c.content);
    CommandResult r = nbweaver({"-q", "--to", "ipynb", "-o", "out.ipynb", "bad.ipynb"});
    EXPECT_EQ(r.signal, 0) << c.name;
    EXPECT_EQ(r.exit_status, 1) << c.name;
    // One line: the fixed text, then the parser's reason with its position.
    EXPECT_TRUE(r.err.starts_with("Error: Cannot parse bad.ipynb as ipynb: ")) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;

    r = nbweaver({"--to", "ipynb"}, c.content);
    EXPECT_EQ(r.signal, 0) << c.name << " (stdin)";
    EXPECT_EQ(r.exit_status, 1) << c.name << " (stdin)";
    EXPECT_TRUE(r.err.starts_with("Error: Cannot parse stdin as ipynb: ")) << c.name << " (stdin): " << r.err;
  }
  EXPECT_FALSE(exists("out.ipynb"));
}

TEST_F(BadInput, TextThatIsNotUtf8IsUnreadable) {
  const std::string cases[] = {
      notebook_with("[]", "\"metadata\": {\"x\": \"caf\xe9\"}, \"nbformat\": 4, \"nbformat_minor\": 5"),
      std::string("\xff\xfe{\0}", 5),  // UTF-16 byte-order mark
      "{\"cells\": [], \"metadata\": {\"x\": \"\xed\xa0\x80\"}}",  // an encoded surrogate
  };
  for (const std::string& content : cases) {
    write("bad.ipynb", content);
    CommandResult r = nbweaver({"-q", "--to", "ipynb", "bad.ipynb"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Error: Cannot read bad.ipynb: the content is not valid UTF-8 text\n");
    r = nbweaver({"--to", "ipynb"}, content);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Error: Failed to read from stdin: the content is not valid UTF-8 text\n");
  }
}

TEST_F(BadInput, LenientButValidShapesAreAccepted) {
  // Not errors: what the reader accepts beyond the strict schema.
  const std::string cases[] = {
      cell_with(R"("cell_type": "markdown", "source": ["a\n", "b"])"),
      cell_with(R"("cell_type": "code", "source": null, "execution_count": null, "outputs": null, "id": null)"),
      cell_with(R"("cell_type": "raw", "source": 12)"),
      notebook_with("[]", R"("metadata": {}, "nbformat": 3, "nbformat_minor": 0, "extra": [1, 2])"),
  };
  for (const std::string& content : cases) {
    write("ok.ipynb", content);
    CommandResult r = nbweaver({"-q", "--to", "ipynb", "-o", "-", "ok.ipynb"});
    EXPECT_EQ(r.exit_status, 0) << content.substr(0, 80) << "\n" << r.err;
  }
}

}  // namespace
}  // namespace nbw::e2e
