// Hostile and broken input at every entry point (ipynb, each text format, the header, cell options,
// the configuration file): always a result or an error message with exit status 1, never a crash.
#include <gmock/gmock.h>

#include <functional>

#include "e2e_support.h"

namespace nbw::e2e {
namespace {

using BadInput = E2eTest;

// One malformed notebook: the name only labels failure messages, while the content is used byte
// for byte, both as a file and as standard input.
struct BadCase {
  std::string name;
  std::string content;
};

// Both arguments are pasted in as raw JSON text and nothing is checked, which is what lets a case
// put a broken value anywhere. A caller that passes its own rest replaces the whole default tail,
// so it must also supply the metadata and version members it does not mean to leave out.
std::string notebook_with(const std::string& cells,
                          const std::string& rest = R"("metadata": {}, "nbformat": 4, "nbformat_minor": 5)") {
  return "{\"cells\": " + cells + ", " + rest + "}";
}

// Takes the inside of one cell object without its braces: "a": 1 becomes a notebook whose cells
// are [{"a": 1}].
std::string cell_with(const std::string& members) { return notebook_with("[{" + members + "}]"); }

std::vector<BadCase> bad_cases() {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i % 128);  // NUL and control bytes, still UTF-8
  // A million opening brackets that are never closed: a parser that calls itself for each level
  // would run out of stack before it reached the end of the input.
  const std::string deep(1000000, '[');
  std::string deep_objects;
  for (int i = 0; i < 200000; ++i) deep_objects += "{\"a\":";
  const std::string small = small_notebook();
  // Only the version members, so that a case can put its own metadata in front and have that be
  // the single thing wrong.
  const std::string meta = R"("nbformat": 4, "nbformat_minor": 5)";
  // Each entry has to be valid UTF-8, because the test below expects the parser's message.
  // Undecodable bytes are refused earlier with another message and have their own test.
  return {
      {"empty", ""},
      {"blank", " \n\t\n"},
      {"binary", binary},
      {"deep array", deep},
      {"deep array in metadata", R"({"cells": [], "nbformat": 4, "nbformat_minor": 5, "metadata": {"a": )" + deep},
      {"deep closed array in outputs", cell_with(R"("cell_type": "code", "source": "", "outputs": [)" +
                                                 std::string(100000, '[') + std::string(100000, ']') + "]")},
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

// Each case runs twice, once as a named file and once through standard input, since the two differ
// in how the source is named in the message.
TEST_F(BadInput, EveryBrokenNotebookIsAParseErrorNotACrash) {
  for (const BadCase& c : bad_cases()) {
    write("bad.ipynb", c.content);
    CommandResult r = nbweaver({"-q", "--to", "ipynb", "-o", "out.ipynb", "bad.ipynb"});
    EXPECT_EQ(r.signal, 0) << c.name;
    EXPECT_EQ(r.exit_status, 1) << c.name;
    // One line: the fixed text, then the parser's reason with its position.
    EXPECT_TRUE(r.err.starts_with("Error: Cannot parse bad.ipynb as ipynb: ")) << c.name << ": " << r.err;
    // The first line feed must also be the last byte, which proves there is exactly one line. An
    // empty message would pass here, as both sides would then be npos; the prefix check above
    // rules that out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;

    // Without -q this time, so the check on the start of the message also shows that no progress
    // line comes before the error.
    r = nbweaver({"--to", "ipynb"}, c.content);
    EXPECT_EQ(r.signal, 0) << c.name << " (stdin)";
    EXPECT_EQ(r.exit_status, 1) << c.name << " (stdin)";
    EXPECT_TRUE(r.err.starts_with("Error: Cannot parse stdin as ipynb: ")) << c.name << " (stdin): " << r.err;
  }
  // One check after the loop is enough: nothing removes out.ipynb in between, so a file written by
  // any case would still be there.
  EXPECT_FALSE(exists("out.ipynb"));
}

// The encoding is checked before the JSON, so the whole message is fixed text with no parser
// position, and it can be compared exactly. The wording for a file differs from the one for
// standard input.
TEST_F(BadInput, TextThatIsNotUtf8IsUnreadable) {
  // The second entry gives its length, 5, because a string built from a plain literal would stop
  // at the NUL inside it.
  const std::string cases[] = {
      notebook_with("[]", "\"metadata\": {\"x\": \"caf\xe9\"}, \"nbformat\": 4, \"nbformat_minor\": 5"),
      std::string("\xff\xfe{\0}", 5),                              // UTF-16 byte-order mark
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

// The counterpart of the broken cases: these shapes must keep exit status 0. Only acceptance is
// checked, not what the values are turned into.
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

// One text format: how its cells are marked and how its header lines are commented.
struct TextFamily {
  // Passed as it stands to --from, and to --to where the test converts back.
  std::string format;
  std::string file;
  std::string header_comment;  // in front of each header line
  // The final line feed matters, because cells are joined by plain concatenation to make files of
  // two or of 200,000 cells.
  std::string cell;            // one cell, markers included, ending with a line feed
  std::string hostile_marker;  // a marker line whose options nest a million times
};

// The list is built on the first call and lives until the process ends, so the returned reference
// and references to its elements stay valid.
const std::vector<TextFamily>& text_families() {
  const std::string deep_brackets(1000000, '[');
  static const std::vector<TextFamily> families = {
      {"py:percent", "in.py", "# ", "# %%\nx = 1\n", "# %% " + deep_brackets},
      {"py:hydrogen", "in.py", "# ", "# %%\nx = 1\n", "# %% key=" + deep_brackets},
      {"py:light", "in.py", "# ", "# +\nx = 1\n# -\n", "# + key=" + deep_brackets},
      {"py:nomarker", "in.py", "# ", "x = 1\n\n\n", "# + " + deep_brackets},
      {"py:sphinx", "in.py", "# ", "x = 1\n" + std::string(79, '#') + "\n# text\n", "# %% " + deep_brackets},
      {"R:spin", "in.R", "#' ", "#' text\nx <- 1\n", "#+ a, b=" + deep_brackets},
      {"md", "in.md", "", "```python\nx = 1\n```\n\n", "```python " + std::string(1000000, '{')},
      {"Rmd", "in.Rmd", "", "```{r}\nx <- 1\n```\n\n", "```{r a=" + std::string(1000000, '(') + "}"},
  };
  return families;
}

// Expects text without any CR: an existing CR LF would come out as CR CR LF.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// For a format commented with "# ", the single line "jupyter:" gives "# ---", "# jupyter:", "#
// ---" and an empty line. With an empty comment prefix the same code gives a bare header between
// two --- lines.
std::string header_of(const TextFamily& f, const std::vector<std::string>& lines) {
  std::string out = f.header_comment + "---\n";
  for (const std::string& line : lines) out += f.header_comment + line + "\n";
  return out + f.header_comment + "---\n\n";
}

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Nine levels of nine aliases each: a billion leaves once expanded.
std::vector<std::string> alias_bomb_lines() {
  // a0 holds 9 leaves, a1 refers to it nine times for 81, a2 has 729, and a9 reaches 9 to the
  // power of 10, about 3.5 billion. The text itself stays at ten short lines, so the cost arises
  // only in a reader that expands aliases by copying.
  std::vector<std::string> lines = {"jupyter:", "  a0: &a0 [x, x, x, x, x, x, x, x, x]"};
  // Levels are written in rising order because a YAML alias may only refer to an anchor that came
  // before it.
  for (int i = 1; i < 10; ++i) {
    std::string line = "  a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 9; ++j) line += std::string(j ? ", " : "") + "*a" + std::to_string(i - 1);
    lines.push_back(line + "]");
  }
  return lines;
}

// Converted means exit status 0 and an output file; Refused means exit status 1, an error message
// and no output file.
enum class Outcome { Converted, Refused };

// The setup functions are lambdas held outside the fixture and get it as a const reference, so
// write has to be public here.
class HostileInput : public E2eTest {
 public:
  using E2eTest::write;
};

struct HostileCase {
  std::string name;
  std::function<void(const HostileInput&)> setup;  // writes the input files
  std::string command;                             // run in the test folder; $NBWEAVER is the binary
  Outcome outcome;
};

// Every case ends within a generous bound (a hang is killed and fails the case), without a crash,
// with exit status 0 and a written notebook, or exit status 1 and an error message.
TEST_F(HostileInput, EveryEntryPointGivesAResultOrAnError) {
  const std::string kill_after = "timeout -s KILL 300 ";
  // All cases are collected first and run by the single loop at the end of the test.
  std::vector<HostileCase> cases;
  for (const TextFamily& f : text_families()) {
    const std::string convert =
        kill_after + "\"$NBWEAVER\" -q --from " + f.format + " --to ipynb -o out.ipynb " + f.file;
    // The content is passed as a function and called only during setup. The huge inputs are
    // therefore made one at a time, instead of all being held in memory while the list is built.
    auto text_case = [&](std::string name, std::function<std::string()> content, Outcome outcome) {
      const std::string file = f.file;
      cases.push_back({f.format + ": " + name, [file, content](const HostileInput& t) { t.write(file, content()); },
                       convert, outcome});
    };
    // 100u << 20 is 104,857,600 bytes without a single line feed.
    text_case(
        "100 MB single line", [] { return std::string(100u << 20, 'x'); }, Outcome::Converted);
    text_case(
        "200,000 cells", [f] { return repeated(f.cell, 200000); }, Outcome::Converted);
    text_case(
        "10 MB header",
        [f] {
          return header_of(f, {"jupyter:", "  x: " + std::string(10u << 20, 'y')}) + f.cell;
        },
        Outcome::Converted);
    text_case(
        "YAML alias bomb in the header", [f] { return header_of(f, alias_bomb_lines()) + f.cell; }, Outcome::Converted);
    // The brackets are never closed, so the header is not valid YAML, yet the notebook must still
    // be converted.
    text_case(
        "1,000,000-deep YAML header", [f] { return header_of(f, {"jupyter: " + std::string(1000000, '[')}) + f.cell; },
        Outcome::Converted);
    // Valid YAML this time, but with a number, a list and a string as the values of the three
    // keys.
    text_case(
        "header of wrong types",
        [f] {
          return header_of(f, {"jupyter:", "  kernelspec: 5", "  nbweaver: [1]", "  jupyter: x"}) + f.cell;
        },
        Outcome::Converted);
    // The marker line is followed by one line of code and nothing else, so in md and Rmd the fence
    // is also left open.
    text_case(
        "hostile cell options", [f] { return f.hostile_marker + "\nx = 1\n"; }, Outcome::Converted);
    // The only input in this test that must be refused: a good cell in front does not save a file
    // with undecodable bytes.
    text_case(
        "invalid UTF-8", [f] { return f.cell + "x = '\xff\xfe'\n"; }, Outcome::Refused);
    // The explicit length carries the NUL bytes past the constructor. Ten covers the nine
    // characters and the literal's own closing NUL, so the file ends in a NUL after the line feed.
    text_case(
        "NUL bytes", [f] { return f.cell + std::string("x = '\0\0'\n", 10); }, Outcome::Converted);
    text_case(
        "CR LF line endings", [f] { return with_crlf(f.cell + f.cell); }, Outcome::Converted);
    // No line feed follows the second CR, so the cell's first line is joined to the text before
    // it; in py:percent the marker then no longer starts a line.
    text_case(
        "lone CR line endings", [f] { return "a = 1\rb = 2\r" + f.cell + "\r"; }, Outcome::Converted);
  }

  // Wrong JSON types where the notebook's own metadata steers the conversion.
  const std::string to_percent = kill_after + "\"$NBWEAVER\" -q --to py:percent -o out.py nb.ipynb";
  // Both metadata arguments are raw JSON. The rest of the notebook is well formed, which leaves
  // the value under test as the only oddity.
  auto ipynb_case = [&](std::string name, std::string metadata, std::string cell_metadata, Outcome outcome) {
    const std::string nb = notebook_with(R"([{"cell_type": "code", "source": "x", "metadata": )" + cell_metadata +
                                             R"(, "outputs": [], "execution_count": null}])",
                                         R"("metadata": )" + metadata + R"(, "nbformat": 4, "nbformat_minor": 5)");
    cases.push_back({"ipynb: " + name, [nb](const HostileInput& t) { t.write("nb.ipynb", nb); }, to_percent, outcome});
  };
  // Six values for each of twelve keys make 72 cases. Where an object is the normal shape, as for
  // nbweaver, {} tests missing members instead of a wrong type.
  for (const std::string& wrong : std::vector<std::string>{"5", "\"x\"", "[1]", "null", "true", "{}"}) {
    ipynb_case("nbweaver as " + wrong, R"({"nbweaver": )" + wrong + "}", "{}", Outcome::Converted);
    ipynb_case("formats as " + wrong, R"({"nbweaver": {"formats": )" + wrong + "}}", "{}", Outcome::Converted);
    ipynb_case("text_representation as " + wrong, R"({"nbweaver": {"text_representation": )" + wrong + "}}", "{}",
               Outcome::Converted);
    ipynb_case("notebook_metadata_filter as " + wrong, R"({"nbweaver": {"notebook_metadata_filter": )" + wrong + "}}",
               "{}", Outcome::Converted);
    ipynb_case("cell_metadata_filter as " + wrong, R"({"nbweaver": {"cell_metadata_filter": )" + wrong + "}}", "{}",
               Outcome::Converted);
    ipynb_case("kernelspec as " + wrong, R"({"kernelspec": )" + wrong + "}", "{}", Outcome::Converted);
    ipynb_case("language_info as " + wrong, R"({"language_info": )" + wrong + "}", "{}", Outcome::Converted);
    ipynb_case("jupyter as " + wrong, R"({"jupyter": )" + wrong + "}", "{}", Outcome::Converted);
    // From here on the value sits in the cell's metadata, and the notebook's own metadata is
    // empty.
    ipynb_case("tags as " + wrong, "{}", R"({"tags": )" + wrong + "}", Outcome::Converted);
    ipynb_case("cell title as " + wrong, "{}", R"({"title": )" + wrong + "}", Outcome::Converted);
    ipynb_case("active as " + wrong, "{}", R"({"active": )" + wrong + "}", Outcome::Converted);
    ipynb_case("lines_to_next_cell as " + wrong, "{}", R"({"lines_to_next_cell": )" + wrong + "}", Outcome::Converted);
  }

  // A configuration file that cannot be read counts as none: the conversion goes on without it.
  const std::string to_text = kill_after + "\"$NBWEAVER\" -q --to py:percent -o out.py nb.ipynb";
  // Puts a sound notebook next to the configuration file, so a failure can only come from the
  // configuration.
  auto config_case = [&](std::string name, std::string file, std::function<std::string()> content) {
    cases.push_back({"configuration: " + name,
                     [file, content](const HostileInput& t) {
                       t.write("nb.ipynb", small_notebook());
                       t.write(file, content());
                     },
                     to_text, Outcome::Converted});
  };
  config_case("1,000,000-deep JSON", "nbweaver.json", [] { return std::string(1000000, '['); });
  // The same lines as in the header case, but without a comment prefix, since here they form a
  // whole YAML file.
  config_case("YAML alias bomb", "nbweaver.yml", [] {
    std::string out;
    for (const std::string& line : alias_bomb_lines()) out += line + "\n";
    return out;
  });
  config_case("invalid UTF-8", "nbweaver.toml", [] { return std::string("formats = \"ipynb,py\xff\"\n"); });
  // 19 is the exact length of the text, counting the NUL inside the quotes and the line feed.
  config_case("NUL bytes", "nbweaver.toml", [] { return std::string("formats = \"ipynb\0\"\n", 19); });
  config_case("wrong types", "nbweaver.json", [] { return std::string(R"({"formats": 5, "comment_magics": "yes"})"); });
  // 17u << 20 is 17,825,792 characters, more than the 16,777,216 of 16 MB.
  config_case("over 16 MB", "nbweaver.toml", [] { return "formats = \"" + std::string(17u << 20, 'x') + "\"\n"; });
  // These are not regular files, so shell commands create them just before the tool runs. A FIFO
  // without a writer blocks a plain open for reading, and /dev/zero never ends, so a tool that
  // simply read them would hit the time limit.
  for (const auto& [name, make] : std::vector<std::pair<std::string, std::string>>{
           {"a folder", "mkdir nbweaver.toml"},
           {"a FIFO", "mkfifo nbweaver.toml"},
           {"/dev/zero", "ln -s /dev/zero nbweaver.toml"},
       }) {
    cases.push_back({"configuration: " + name, [](const HostileInput& t) { t.write("nb.ipynb", small_notebook()); },
                     make + " && " + to_text, Outcome::Converted});
  }

  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(*this);
    CommandResult r = shell(c.command);
    // The tool runs below a shell and timeout, so its crash may show up as an exit status above
    // 128 and not as a signal. The exact status checks below catch that form.
    EXPECT_EQ(r.signal, 0);
    if (c.outcome == Outcome::Converted) {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      // Text inputs are written to out.ipynb and notebooks to out.py, hence either name counts.
      EXPECT_TRUE(exists("out.ipynb") || exists("out.py"));
    } else {
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_THAT(r.err, ::testing::StartsWith("Error: "));
      EXPECT_FALSE(exists("out.ipynb") || exists("out.py"));
    }
    // Empties the folder, dot files included, before the next case. A leftover output would
    // satisfy or break the exists checks, and a leftover nbweaver.toml would configure later
    // cases. For the link to /dev/zero only the link is removed.
    shell("rm -rf ./* ./.[!.]*");
  }
}

// The one line rule of every text format: a line ends at LF or CR LF, and a lone CR is text.
TEST_F(HostileInput, LineEndingsInEveryTextFormat) {
  for (const TextFamily& f : text_families()) {
    SCOPED_TRACE(f.format);
    const std::string text = f.cell + f.cell;
    // Writes the content under the family's file name, converts it and returns the parsed
    // notebook; inside this test it hides the fixture's read. The status check is an EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    auto read = [&](const std::string& content) {
      write(f.file, content);
      CommandResult r = nbweaver({"-q", "--from", f.format, "--to", "ipynb", "-o", "-", f.file});
      EXPECT_EQ(r.exit_status, 0) << r.err;
      return parse_notebook(r.out);
    };
    const Notebook lf = read(text);
    EXPECT_EQ(read(with_crlf(text)).cells, lf.cells);
    // The lone CR stands in the middle of a line that ends with LF. It must survive inside some
    // cell; which one depends on the format, so all are searched.
    const Notebook cr = read("a = 1\rb = 2\n\n" + text);
    bool kept = false;
    for (const Cell& cell : cr.cells) kept = kept || cell.source.find("a = 1\rb = 2") != std::string::npos;
    EXPECT_TRUE(kept);

    // A CR LF inside a notebook's cell is a line break of the text, read back as LF.
    write(f.file, text);
    // The notebook is made from the format's own sample, so its cells are of kinds the format can
    // hold. Only the code sources are then replaced.
    CommandResult r = nbweaver({"-q", "--from", f.format, "--to", "ipynb", "-o", "-", f.file});
    Json nb = Json::parse(r.out);
    for (Json& cell : nb["cells"]) {
      if (cell["cell_type"] == "code") cell["source"] = "y = 1\r\nz = 2";
    }
    // dump writes the CR LF as escapes inside a JSON string, so it reaches the tool as cell
    // content and not as a line ending of the file.
    write("crlf.ipynb", nb.dump());
    r = nbweaver({"-q", "--to", f.format, "-o", "-", "crlf.ipynb"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    bool as_lf = false;
    // Goes back through the text format, where the former CR LF must appear as a single LF between
    // the two statements.
    for (const Cell& cell : read(r.out).cells) as_lf = as_lf || cell.source.find("y = 1\nz = 2") != std::string::npos;
    EXPECT_TRUE(as_lf) << r.out;
  }
}

}  // namespace
}  // namespace nbw::e2e
