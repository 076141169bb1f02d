// Benchmarks of reading cell option text: many marker lines, and one very long option line.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/cell_options.h"
#include "util/lines.h"

namespace {

// Option texts as they follow percent, light and Markdown markers in real notebooks.
constexpr std::string_view kOptionLines[] = {
    "",
    "[markdown]",
    "Load the data [markdown]",
    "tags=[\"parameters\"]",
    "%% Section title",
    "slideshow={\"slide_type\": \"slide\"} tags=[\"a\", \"b\"]",
    "Plot results key=1 flag x='y' lines=[1, 2]",
    "{\"jupyter\": {\"source_hidden\": true}, \"tags\": [\"hide-input\"]}",
    "active=\"ipynb,py\" echo=False",
    "name=\"setup\" .hidden",
};
constexpr size_t kOptionKinds = sizeof(kOptionLines) / sizeof(kOptionLines[0]);

// `n` option lines cycling through the kinds above, as one text.
std::string option_text(size_t n) {
  std::string text;
  text.reserve(n * 40);
  for (size_t i = 0; i < n; ++i) {
    text.append(kOptionLines[i % kOptionKinds]);
    text.push_back('\n');
  }
  return text;
}

void BM_ParseCellOptionLines(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string text = option_text(n);
  const std::vector<std::string_view> lines = nbw::split_lines(text);
  for (auto _ : state) {
    size_t keys = 0;
    for (std::string_view line : lines) keys += nbw::parse_cell_options(line, true).metadata.size();
    benchmark::DoNotOptimize(keys);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetComplexityN(static_cast<int64_t>(n));
}
BENCHMARK(BM_ParseCellOptionLines)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// One line of `n` options: read right to left in a single pass, so it stays linear too.
void BM_ParseOneLongOptionLine(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::string line;
  for (size_t i = 0; i < n; ++i) {
    line += "key" + std::to_string(i) + (i % 2 ? "=[1, 'x'] " : "=\"text value\" ");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(nbw::parse_option_list(line).size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
  state.SetComplexityN(static_cast<int64_t>(n));
}
BENCHMARK(BM_ParseOneLongOptionLine)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
