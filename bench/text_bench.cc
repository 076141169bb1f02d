// Benchmarks of the text cores in the percent format: a notebook of 10,000 and of 100,000 cells
// (about 5 MB and 50 MB of text) written as a python percent script and read back. The time per
// cell should stay flat, so the 100,000-cell case takes about ten times the 10,000-cell case.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench_support.h"

namespace {

using nbw::Json;
using nbw::Notebook;

std::string code_source(size_t i) {
  return nbw::bench::python_code_source(i, "# it's a comment", "# %% is not a marker in here");
}

// A notebook of `cells` cells: two code cells for each Markdown cell, some with metadata.
const Notebook& notebook(size_t cells) {
  static std::map<size_t, Notebook> cache;
  Notebook& nb = cache[cells];
  if (nb.cells.empty()) {
    nb = nbw::bench::python_notebook(cells, code_source, nbw::bench::markdown_section, [](size_t i) {
      return i % 10 == 0 ? Json{{"tags", {"parameters"}}, {"title", "Cell " + std::to_string(i)}} : Json();
    });
  }
  return nb;
}

void BM_WritePercent(benchmark::State& state) {
  nbw::bench::write_benchmark(state, notebook(static_cast<size_t>(state.range(0))), "py:percent");
}

void BM_ReadPercent(benchmark::State& state) {
  const Notebook& nb = notebook(static_cast<size_t>(state.range(0)));
  nbw::bench::read_benchmark(state, nbw::bench::text_of(nb, "py:percent"), "py:percent");
}

BENCHMARK(BM_WritePercent)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPercent)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
