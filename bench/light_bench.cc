// Benchmarks of the text cores in the light format: a notebook of 10,000 and of 100,000 cells
// written as a python light script and read back. The time per cell should stay flat, so the
// 100,000-cell case takes about ten times the 10,000-cell case.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench_support.h"

namespace {

using nbw::Json;
using nbw::Notebook;

// Code with blank lines inside (explicit markers), without (no markers), magics and strings.
std::string code_source(size_t i) {
  const std::string n = std::to_string(i);
  if (i % 2 == 0) {
    return "import numpy as np\n"
           "values_" +
           n + " = np.arange(" + n +
           ")  # it's a comment\n"
           "print(f\"total {sum(values_" +
           n +
           ")}\")\n"
           "result_" +
           n + " = {'name': \"cell " + n + "\", 'values': values_" + n + "}";
  }
  return "%matplotlib inline\n"
         "def scale_" +
         n +
         "(v, factor=2):\n"
         "    \"\"\"Scale the values.\n"
         "\n"
         "    # + is not a marker in here\n"
         "    \"\"\"\n"
         "    return [x * factor for x in v]\n"
         "\n"
         "\n"
         "!ls -l data/" +
         n +
         "\n"
         "for i in range(10):\n"
         "    total_" +
         n + " += i ** 2  # accumulate the squares of the first ten numbers";
}

// A notebook of `cells` cells: two code cells for each Markdown cell, some with metadata.
const Notebook& notebook(size_t cells) {
  static std::map<size_t, Notebook> cache;
  Notebook& nb = cache[cells];
  if (nb.cells.empty()) {
    nb = nbw::bench::python_notebook(cells, code_source, nbw::bench::markdown_section, [](size_t i) {
      return i % 10 == 0 ? Json{{"tags", {"parameters"}}, {"key", static_cast<int64_t>(i)}} : Json();
    });
  }
  return nb;
}

void BM_WriteLight(benchmark::State& state) {
  nbw::bench::write_benchmark(state, notebook(static_cast<size_t>(state.range(0))), "py:light");
}

void BM_ReadLight(benchmark::State& state) {
  const Notebook& nb = notebook(static_cast<size_t>(state.range(0)));
  nbw::bench::read_benchmark(state, nbw::bench::text_of(nb, "py:light"), "py:light");
}

BENCHMARK(BM_WriteLight)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLight)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
