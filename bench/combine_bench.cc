// Benchmarks of combining a text notebook with a notebook's outputs: mostly unchanged cells, and
// many edits, at 10,000 and 100,000 cells (the time per cell should stay flat).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "convert/combine.h"
#include "convert/combine_match.h"

namespace {

using nbw::Cell;
using nbw::CellType;
using nbw::Json;
using nbw::Notebook;

std::string cell_source(size_t i) {
  const std::string n = std::to_string(i);
  return "import numpy as np\nvalues_" + n + " = np.arange(" + n + ")\nprint('total', values_" + n +
         ".sum())\nplot(values_" + n + ", title=\"cell " + n + "\")";
}

// A notebook whose cells all have sources, an execution count, an id and one stream output.
Notebook notebook_with_outputs(size_t cells) {
  Notebook nb;
  nb.metadata = Json::parse(R"({"kernelspec": {"name": "python3", "display_name": "Python 3"}})");
  nb.cells.reserve(cells);
  for (size_t i = 0; i < cells; ++i) {
    Cell cell = nbw::new_cell(i % 5 == 0 ? CellType::Markdown : CellType::Code, cell_source(i));
    cell.id = "id-" + std::to_string(i);
    if (cell.cell_type == CellType::Code) {
      cell.execution_count = static_cast<int64_t>(i);
      cell.outputs = std::vector<Json>{Json{{"output_type", "stream"}, {"name", "stdout"}, {"text", "total 42\n"}}};
      cell.metadata = Json{{"collapsed", false}};
    }
    nb.cells.push_back(std::move(cell));
  }
  return nb;
}

enum class Edits { Few, Many };

// The text side of `nb`. Few: one cell in 100 edited, one inserted and one deleted per 1,000, a
// few re-quoted. Many: every other cell edited (half lost their first line, half rewritten),
// and pairs of cells swapped, so every matching rule has work.
Notebook text_side(const Notebook& nb, Edits edits) {
  Notebook text;
  text.metadata = Json::parse(R"({"kernelspec": {"name": "python3", "display_name": "Python 3"}})");
  text.cells.reserve(nb.cells.size() + nb.cells.size() / 1000 + 1);
  for (size_t i = 0; i < nb.cells.size(); ++i) {
    std::string source = nb.cells[i].source;
    const CellType type = nb.cells[i].cell_type;
    if (edits == Edits::Few) {
      if (i % 1000 == 500) continue;  // deleted
      if (i % 100 == 7) source += "\n# edited";
      if (i % 100 == 31) std::replace(source.begin(), source.end(), '\'', '"');
      text.cells.push_back(nbw::new_cell(type, std::move(source)));
      if (i % 1000 == 999) text.cells.push_back(nbw::new_cell(CellType::Code, "new_cell = " + std::to_string(i)));
    } else {
      if (i % 4 == 1) source = source.substr(source.find('\n') + 1);  // lost its first line
      if (i % 4 == 3) source = "rewritten = " + std::to_string(i);
      text.cells.push_back(nbw::new_cell(type, std::move(source)));
    }
  }
  if (edits == Edits::Many) {
    for (size_t i = 0; i + 8 < text.cells.size(); i += 16) std::swap(text.cells[i], text.cells[i + 8]);
  }
  return text;
}

void run_combine(benchmark::State& state, Edits edits) {
  const Notebook nb = notebook_with_outputs(state.range(0));
  const Notebook text = text_side(nb, edits);
  for (auto _ : state) {
    state.PauseTiming();
    Notebook copy = text;  // taken over by the combination
    state.ResumeTiming();
    Notebook result = nbw::combine_text_with_notebook(std::move(copy), nb, nullptr);
    benchmark::DoNotOptimize(result.cells.data());
  }
  state.SetItemsProcessed(state.iterations() * text.cells.size());
}

void BM_CombineFewEdits(benchmark::State& state) { run_combine(state, Edits::Few); }
void BM_CombineManyEdits(benchmark::State& state) { run_combine(state, Edits::Many); }
BENCHMARK(BM_CombineFewEdits)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CombineManyEdits)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The matching alone, without copying the notebook cells' outputs.
void run_matching(benchmark::State& state, Edits edits) {
  const Notebook nb = notebook_with_outputs(state.range(0));
  const Notebook text = text_side(nb, edits);
  for (auto _ : state) {
    auto mapping = nbw::match_text_cells(text.cells, nb.cells);
    benchmark::DoNotOptimize(mapping.data());
  }
  state.SetItemsProcessed(state.iterations() * text.cells.size());
}

void BM_MatchFewEdits(benchmark::State& state) { run_matching(state, Edits::Few); }
void BM_MatchManyEdits(benchmark::State& state) { run_matching(state, Edits::Many); }
BENCHMARK(BM_MatchFewEdits)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchManyEdits)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
