// Benchmarks of the script families without a bench of their own: hydrogen, nomarker and sphinx
// (python) and R spin, each on a notebook of 10,000 and of 100,000 cells written and read back.
// The time per cell should stay flat, so the 100,000-cell case takes about ten times the 10,000.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <string_view>

#include "bench_support.h"

namespace {

using nbw::Json;
using nbw::Notebook;

std::string python_source(size_t i) {
  return nbw::bench::python_code_source(i, "# it's a comment", "# %% is not a marker in here");
}

// R code with a chunk-like comment, a string holding a quote and a function.
std::string r_source(size_t i) {
  // The index goes into the names, so cells differ: i = 4 gives values_4 <- seq_len(4), scale_4
  // and total_4. The doubled backslash below leaves 'it\'s' in the R text, a quote escaped inside
  // a string.
  const std::string n = std::to_string(i);
  return "library(stats)\nvalues_" + n + " <- seq_len(" + n +
         ")  # it's a comment\n"
         "scale_" +
         n +
         " <- function(v, factor = 2) {\n"
         "  # - is not a chunk in here\n"
         "  v * factor\n"
         "}\n"
         "print(paste(\"total\", sum(scale_" +
         n + "(values_" + n + ")), 'it\\'s'))\nfor (i in 1:10) total_" + n + " <- total_" + n + " + i^2";
}

// A null Json tells the notebook builder to leave the cell's own metadata alone. Every tenth cell
// gets tags and a title, and both kinds are reached: cells 0 and 10 are code, cell 20 is Markdown
// (20 % 3 == 2).
Json cell_metadata(size_t i) {
  return i % 10 == 0 ? Json{{"tags", {"parameters"}}, {"title", "Cell " + std::to_string(i)}} : Json();
}

const Notebook& python_notebook(size_t cells) {
  // A std::map never moves its entries, so the returned reference stays valid when the other size
  // is added. That matters twice, because text_of also uses the notebook's address as its cache
  // key.
  static std::map<size_t, Notebook> cache;
  Notebook& nb = cache[cells];
  // operator[] inserts an empty notebook for a new size, so having no cells means not built yet.
  // The assignment fills the entry in place and keeps its address.
  if (nb.cells.empty())
    nb = nbw::bench::python_notebook(cells, python_source, nbw::bench::markdown_section, cell_metadata);
  return nb;
}

const Notebook& r_notebook(size_t cells) {
  static std::map<size_t, Notebook> cache;
  Notebook& nb = cache[cells];
  if (nb.cells.empty()) {
    nb = nbw::bench::python_notebook(cells, r_source, nbw::bench::markdown_section, cell_metadata);
    // The shared builder always writes a python kernelspec, so it is replaced here, before the
    // notebook is handed out and text_of can cache a text made from it.
    nb.metadata = {{"kernelspec", {{"display_name", "R"}, {"language", "R"}, {"name", "ir"}}}};
  }
  return nb;
}

// Make is the cached notebook function to use, fixed at compile time. It is called before the
// timed loop starts, so building the notebook isn't measured.
template <const Notebook& (*Make)(size_t)>
void write_family(benchmark::State& state, std::string_view format) {
  nbw::bench::write_benchmark(state, Make(static_cast<size_t>(state.range(0))), format);
}

template <const Notebook& (*Make)(size_t)>
void read_family(benchmark::State& state, std::string_view format) {
  const Notebook& nb = Make(static_cast<size_t>(state.range(0)));
  // text_of is evaluated before read_benchmark enters its loop, so the first use of a format pays
  // for writing the text outside the measured time.
  nbw::bench::read_benchmark(state, nbw::bench::text_of(nb, format), format);
}

void BM_WriteHydrogen(benchmark::State& state) { write_family<python_notebook>(state, "py:hydrogen"); }
void BM_ReadHydrogen(benchmark::State& state) { read_family<python_notebook>(state, "py:hydrogen"); }
void BM_WriteNomarker(benchmark::State& state) { write_family<python_notebook>(state, "py:nomarker"); }
void BM_ReadNomarker(benchmark::State& state) { read_family<python_notebook>(state, "py:nomarker"); }
void BM_WriteSphinx(benchmark::State& state) { write_family<python_notebook>(state, "py:sphinx"); }
void BM_ReadSphinx(benchmark::State& state) { read_family<python_notebook>(state, "py:sphinx"); }
// Spin takes the notebook with R sources and an R kernelspec; the three python formats above share
// one notebook per size.
void BM_WriteSpin(benchmark::State& state) { write_family<r_notebook>(state, "R:spin"); }
void BM_ReadSpin(benchmark::State& state) { read_family<r_notebook>(state, "R:spin"); }

// Each Arg arrives as state.range(0), the number of cells to build, and is also reported as the
// cells counter.
BENCHMARK(BM_WriteHydrogen)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHydrogen)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteNomarker)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNomarker)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSphinx)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSphinx)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSpin)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSpin)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
