// Benchmarks of the Markdown and R Markdown formats: a notebook of 10,000 and of 100,000 cells
// (about 5 MB and 50 MB of text) written as Markdown (or R Markdown) and read back. The time per
// cell should stay flat, so the 100,000-cell case takes about ten times the 10,000-cell case.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <string_view>

#include "bench_support.h"

namespace {

using nbw::Json;
using nbw::Notebook;

std::string code_source(size_t i) {
  return nbw::bench::python_code_source(i, "# it's a comment with ``` backticks", "```");
}

// Markdown text with what the reader skips over: an indented block, a non-Jupyter fence, a heading.
std::string markdown_source(size_t i) {
  return "## Section " + std::to_string(i) +
         "\n\nSome text with *emphasis*, `code`, a formula $x^2$ and ünïcödé.\n"
         "Why does it work? Because every line is read once, and every cell is read by a fresh reader.\n\n"
         "    an indented block\n\n"
         "```text\nnot a cell\n```\n\n"
         "- first item\n- second item with a [link](https://example.org)\n- third item, with `%magic` text";
}

// A notebook of `cells` cells: two code cells for each Markdown cell, some with metadata (which
// puts Markdown cells into regions).
const Notebook& notebook(size_t cells) {
  static std::map<size_t, Notebook> cache;
  Notebook& nb = cache[cells];
  if (nb.cells.empty()) {
    nb = nbw::bench::python_notebook(cells, code_source, markdown_source, [](size_t i) {
      return i % 10 == 0 || i % 10 == 5 ? Json{{"tags", {"parameters"}}, {"title", "Cell " + std::to_string(i)}}
                                        : Json();
    });
  }
  return nb;
}

void write_benchmark(benchmark::State& state, std::string_view format) {
  nbw::bench::write_benchmark(state, notebook(static_cast<size_t>(state.range(0))), format);
}

void read_benchmark(benchmark::State& state, std::string_view format) {
  const Notebook& nb = notebook(static_cast<size_t>(state.range(0)));
  nbw::bench::read_benchmark(state, nbw::bench::text_of(nb, format), format);
}

void BM_WriteMarkdown(benchmark::State& state) { write_benchmark(state, "md"); }
void BM_ReadMarkdown(benchmark::State& state) { read_benchmark(state, "md"); }
void BM_WriteRMarkdown(benchmark::State& state) { write_benchmark(state, "Rmd"); }
void BM_ReadRMarkdown(benchmark::State& state) { read_benchmark(state, "Rmd"); }

BENCHMARK(BM_WriteMarkdown)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMarkdown)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRMarkdown)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRMarkdown)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
