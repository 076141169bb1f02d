// Benchmarks of the text cores in the light format: a notebook of 10,000 and of 100,000 cells
// written as a python light script and read back. The time per cell should stay flat, so the
// 100,000-cell case takes about ten times the 10,000-cell case.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "convert/read_text.h"
#include "convert/write_text.h"

namespace {

using nbw::Cell;
using nbw::CellType;
using nbw::Notebook;

// Code with blank lines inside (explicit markers), without (no markers), magics and strings.
std::string code_source(size_t i) {
  const std::string n = std::to_string(i);
  if (i % 2 == 0) {
    return "import numpy as np\n"
           "values_" + n + " = np.arange(" + n + ")  # it's a comment\n"
           "print(f\"total {sum(values_" + n + ")}\")\n"
           "result_" + n + " = {'name': \"cell " + n + "\", 'values': values_" + n + "}";
  }
  return "%matplotlib inline\n"
         "def scale_" + n + "(v, factor=2):\n"
         "    \"\"\"Scale the values.\n"
         "\n"
         "    # + is not a marker in here\n"
         "    \"\"\"\n"
         "    return [x * factor for x in v]\n"
         "\n"
         "\n"
         "!ls -l data/" + n + "\n"
         "for i in range(10):\n"
         "    total_" + n + " += i ** 2  # accumulate the squares of the first ten numbers";
}

std::string markdown_source(size_t i) {
  return "## Section " + std::to_string(i) +
         "\n\nSome text with *emphasis*, `code`, a formula $x^2$ and ünïcödé.\n"
         "Why does it work? Because every line is read once, and every cell is read by a fresh reader.\n\n"
         "- first item\n- second item with a [link](https://example.org)\n- third item, with `%magic` text";
}

// A notebook of `cells` cells: two code cells for each Markdown cell, some with metadata.
const Notebook& notebook(size_t cells) {
  static std::map<size_t, Notebook> cache;
  Notebook& nb = cache[cells];
  if (!nb.cells.empty()) return nb;
  nb.metadata = {{"kernelspec", {{"display_name", "Python 3"}, {"language", "python"}, {"name", "python3"}}}};
  nb.cells.reserve(cells);
  for (size_t i = 0; i < cells; ++i) {
    Cell cell = nbw::new_cell(i % 3 == 2 ? CellType::Markdown : CellType::Code,
                              i % 3 == 2 ? markdown_source(i) : code_source(i));
    if (i % 10 == 0) cell.metadata = {{"tags", {"parameters"}}, {"key", static_cast<int64_t>(i)}};
    nb.cells.push_back(std::move(cell));
  }
  return nb;
}

const std::string& light_text(size_t cells) {
  static std::map<size_t, std::string> cache;
  std::string& text = cache[cells];
  if (text.empty()) text = *nbw::write_notebook_text(notebook(cells), "py:light");
  return text;
}

void BM_WriteLight(benchmark::State& state) {
  const Notebook& nb = notebook(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = nbw::write_notebook_text(nb, "py:light");
    if (!text.ok()) state.SkipWithError(text.error().display().c_str());
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["cells"] = static_cast<double>(state.range(0));
}

void BM_ReadLight(benchmark::State& state) {
  const std::string& text = light_text(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto nb = nbw::read_notebook_text(text, "py:light");
    if (!nb.ok()) state.SkipWithError(nb.error().display().c_str());
    benchmark::DoNotOptimize(nb);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["cells"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_WriteLight)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLight)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
