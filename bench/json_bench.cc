// Reading and writing ipynb in-process: the JSON reader with its notebook observer, and the writer.
// Notebooks come from $NBWEAVER_BENCH_DIR (bench/run generates large ones there) and the corpus.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/json_io.h"
#include "model/notebook.h"
#include "util/files.h"

namespace nbw {
namespace {

namespace fs = std::filesystem;

// One input file, kept both as raw text for the two reading benchmarks and as a parsed notebook
// for the writing one, so no timed loop has to prepare its input.
struct Sample {
  std::string name;
  std::string text;
  Notebook notebook;
};

// The result is destroyed at the end of each iteration, so the time includes freeing the notebook.
void bm_read_ipynb(benchmark::State& state, const Sample* s) {
  for (auto _ : state) {
    Result<Notebook, NotebookError> nb = read_ipynb(s->text);
    benchmark::DoNotOptimize(nb);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s->text.size()));
}

// Reads the same text into a plain Json value and counts the same bytes, so its rate compares
// directly with bm_read_ipynb.
void bm_parse_json(benchmark::State& state, const Sample* s) {
  for (auto _ : state) {
    Result<Json, std::string> v = parse_json(s->text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s->text.size()));
}

void bm_write_ipynb(benchmark::State& state, const Sample* s) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = write_ipynb(s->notebook);
    // Overwritten and not summed: the notebook doesn't change, so the last size times the
    // iterations gives the total. The rate counts output bytes, not the size of the file read.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The generated notebooks first (they are what the targets are about), then the largest corpus file.
std::vector<fs::path> sample_paths() {
  std::vector<fs::path> paths;
  if (const char* dir = std::getenv("NBWEAVER_BENCH_DIR"); dir && fs::is_directory(dir)) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".ipynb") paths.push_back(e.path());
    }
  }
  // Directory iteration has no specified order; sorting keeps the benchmark order repeatable. The
  // corpus file is added afterwards so that it stays last.
  std::sort(paths.begin(), paths.end());
  fs::path corpus_sample = fs::path(NBWEAVER_CORPUS_DIR) / "gophernotes__Display.ipynb";
  if (fs::exists(corpus_sample)) paths.push_back(corpus_sample);
  return paths;
}

bool register_benchmarks() {
  // The benchmarks run after this function has returned and hold raw pointers to the samples. The
  // static vector keeps them alive, and unique_ptr keeps each address fixed while the vector
  // grows.
  static std::vector<std::unique_ptr<Sample>> samples;
  for (const fs::path& p : sample_paths()) {
    Result<std::string, IoError> text = read_file(p.string());
    // A file that can't be read or parsed is left out, and the others are still registered.
    if (!text.ok()) continue;
    Result<Notebook, NotebookError> nb = read_ipynb(*text);
    if (!nb.ok()) continue;
    auto s = std::make_unique<Sample>(Sample{p.stem().string(), std::move(text).value(), std::move(nb).value()});
    const Sample* raw = s.get();
    samples.push_back(std::move(s));
    benchmark::RegisterBenchmark(("ReadIpynb/" + raw->name).c_str(), bm_read_ipynb, raw)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ParseJson/" + raw->name).c_str(), bm_parse_json, raw)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("WriteIpynb/" + raw->name).c_str(), bm_write_ipynb, raw)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}

// Initialising this constant is what runs the registration, ahead of main; the value itself
// carries nothing.
const bool registered = register_benchmarks();

}  // namespace
}  // namespace nbw
