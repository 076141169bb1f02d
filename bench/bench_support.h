// Shared pieces of the text-format benchmarks: large generated notebooks and the write/read loops.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "convert/read_text.h"
#include "convert/write_text.h"
#include "model/notebook.h"

namespace nbw::bench {

/// A Markdown cell of ordinary prose: a numbered heading, inline markup, non-ASCII text and a list.
inline std::string markdown_section(size_t i) {
  return "## Section " + std::to_string(i) +
         "\n\nSome text with *emphasis*, `code`, a formula $x^2$ and ünïcödé.\n"
         "Why does it work? Because every line is read once, and every cell is read by a fresh reader.\n\n"
         "- first item\n- second item with a [link](https://example.org)\n- third item, with `%magic` text";
}

/// A python code cell `i` of the percent and Markdown benchmarks: a magic, a shell command, a
/// function with a docstring, an f-string and comments. `comment` ends the first line and
/// `docstring_line` sits inside the docstring, so each family gets the text its reader must not
/// take for a marker or a fence.
inline std::string python_code_source(size_t i, std::string_view comment, std::string_view docstring_line) {
  const std::string n = std::to_string(i);
  std::string s = "%matplotlib inline\nimport numpy as np\nvalues_" + n + " = np.arange(" + n + ")  ";
  s += comment;
  s += "\n\ndef scale_" + n + "(v, factor=2):\n    \"\"\"Scale the values.\n    ";
  s += docstring_line;
  s += "\n    \"\"\"\n    return [x * factor for x in v]\n\nprint(f\"total {sum(scale_" + n + "(values_" + n +
       "))}\")\n!ls -l data/" + n + "\nfor i in range(10):\n    total_" + n +
       " += i ** 2  # accumulate the squares of the first ten numbers\nresult_" + n + " = {'name': \"cell " + n +
       "\", 'values': values_" + n + ", 'total': total_" + n + "}";
  return s;
}

/// A python notebook of `cells` cells, two code cells for each Markdown cell; cell `i` takes its
/// source from `code_source(i)` or `markdown_source(i)` and, when `cell_metadata(i)` is not null,
/// that metadata.
template <typename CodeSource, typename MarkdownSource, typename CellMetadata>
Notebook python_notebook(size_t cells, CodeSource code_source, MarkdownSource markdown_source,
                         CellMetadata cell_metadata) {
  Notebook nb;
  nb.metadata = {{"kernelspec", {{"display_name", "Python 3"}, {"language", "python"}, {"name", "python3"}}}};
  nb.cells.reserve(cells);
  for (size_t i = 0; i < cells; ++i) {
    Cell cell =
        new_cell(i % 3 == 2 ? CellType::Markdown : CellType::Code, i % 3 == 2 ? markdown_source(i) : code_source(i));
    if (Json metadata = cell_metadata(i); !metadata.is_null()) cell.metadata = std::move(metadata);
    nb.cells.push_back(std::move(cell));
  }
  return nb;
}

/// `nb` written as `format`, written once per notebook and format and kept for the whole run.
inline const std::string& text_of(const Notebook& nb, std::string_view format) {
  static std::map<std::pair<const Notebook*, std::string>, std::string> cache;
  std::string& text = cache[{&nb, std::string(format)}];
  if (text.empty()) text = *write_notebook_text(nb, format);
  return text;
}

/// Times writing `nb` as `format`; reports the bytes written and the cell count of `state.range(0)`.
inline void write_benchmark(benchmark::State& state, const Notebook& nb, std::string_view format) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = write_notebook_text(nb, format);
    if (!text.ok()) {
      state.SkipWithError(text.error().display().c_str());
      break;
    }
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["cells"] = static_cast<double>(state.range(0));
}

/// Times reading `text` as `format`; reports the bytes read and the cell count of `state.range(0)`.
inline void read_benchmark(benchmark::State& state, const std::string& text, std::string_view format) {
  for (auto _ : state) {
    auto nb = read_notebook_text(text, format);
    if (!nb.ok()) {
      state.SkipWithError(nb.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(nb);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["cells"] = static_cast<double>(state.range(0));
}

}  // namespace nbw::bench
