// Benchmarks of the string-state tracker and the magic-command pass over one large Python cell.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/code_scan.h"
#include "text/magics.h"
#include "util/lines.h"

namespace {

// A Python cell of `n` lines mixing code, comments, docstrings, strings and a few magics.
const std::string& python_cell(size_t n) {
  // Callers split the returned text into string_views, so it lives in static strings that outlast
  // every benchmark. There is one buffer per registered size: 100000 lines go to small, 1000000 to
  // large. A buffer keeps the text of the first n that filled it, so another Arg in the same range
  // needs a buffer of its own.
  static std::string small, large;
  std::string& text = n <= 100000 ? small : large;
  if (!text.empty()) return text;
  static const char* const kPattern[] = {
      "import numpy as np",
      "def compute(values, factor=2):",
      "    \"\"\"Scale the values.",
      "    Returns a new list; the input isn't changed.",
      "    \"\"\"",
      "    result = [v * factor for v in values]  # it's a comprehension",
      "    return result",
      "",
      "%time data = compute(list(range(1000)))",
      "categories = {'a': 1, \"b\": 2}",
      "!ls -l data/",
      "s = 'text with # inside' + \"and 'quotes'\"",
      "ls_files = [f for f in files if f.endswith('.py')]",
      "for i in range(10):",
      "    total += i ** 2",
      "print(f\"total = {total}\")",
  };
  // The pattern has 16 lines, so 100000 lines are exactly 6250 repeats and 1000000 are 62500: the
  // cell never stops inside the docstring.
  constexpr size_t kPatternLines = sizeof(kPattern) / sizeof(kPattern[0]);
  text.reserve(n * 40);
  for (size_t i = 0; i < n; ++i) {
    text.append(kPattern[i % kPatternLines]);
    text.push_back('\n');
  }
  return text;
}

void BM_QuoteTracker(benchmark::State& state) {
  const std::vector<std::string_view> lines = nbw::split_lines(python_cell(state.range(0)));
  for (auto _ : state) {
    nbw::QuoteTracker tracker("python");
    size_t quoted = 0;
    for (std::string_view line : lines) {
      // Asked before read_line, so the answer is the state the preceding lines left, that is,
      // whether this line starts inside a string.
      quoted += tracker.is_quoted();
      tracker.read_line(line);
    }
    benchmark::DoNotOptimize(quoted);
  }
  state.SetItemsProcessed(state.iterations() * lines.size());
}
BENCHMARK(BM_QuoteTracker)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// comment_magic_lines walks the cell with its own tracker, so this measures both together.
void BM_CommentMagicLines(benchmark::State& state) {
  const std::vector<std::string_view> lines = nbw::split_lines(python_cell(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();  // the copy of a million line views is the harness's, not the pass's
    // The pass edits its lines in place; reusing one copy would hand the second iteration lines
    // that are already commented.
    nbw::EditableLines editable(lines);
    state.ResumeTiming();
    nbw::comment_magic_lines(editable, "python", true, false);
    benchmark::DoNotOptimize(editable[editable.size() - 1].data());
  }
  state.SetItemsProcessed(state.iterations() * lines.size());
}
BENCHMARK(BM_CommentMagicLines)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_UncommentMagicLines(benchmark::State& state) {
  const std::vector<std::string_view> lines = nbw::split_lines(python_cell(state.range(0)));
  // The commented script is prepared once, outside the timed loop. script_lines holds views and
  // not text, so script has to stay alive until the loop is done.
  nbw::EditableLines script(lines);
  nbw::comment_magic_lines(script, "python", true, false);
  const std::vector<std::string_view> script_lines(script.views().begin(), script.views().end());
  for (auto _ : state) {
    state.PauseTiming();
    nbw::EditableLines editable(script_lines);
    state.ResumeTiming();
    // Takes the same arguments as the comment_magic_lines call above, so that it meets the lines
    // which that call produced.
    nbw::uncomment_magic_lines(editable, "python", true, false);
    benchmark::DoNotOptimize(editable[editable.size() - 1].data());
  }
  state.SetItemsProcessed(state.iterations() * lines.size());
}
BENCHMARK(BM_UncommentMagicLines)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
