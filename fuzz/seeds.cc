// Writes the generated seeds of the fuzz targets: small notebooks cut from the test corpus, and the
// texts the tool writes from them in each format, so that fuzzing starts from realistic inputs.
// Usage: fuzz_seeds CORPUS_DIR OUT_DIR MAX_LEN (one folder per target under OUT_DIR), or --list.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/write_text.h"
#include "formats/yaml.h"
#include "model/json_io.h"
#include "model/notebook.h"
#include "targets.h"
#include "text/cell_options.h"
#include "text/chunk_options.h"
#include "util/files.h"

namespace fs = std::filesystem;
using namespace nbw;

namespace {

struct Writer {
  fs::path root;
  size_t max_len;
  size_t written = 0;

  void add(std::string_view target, std::string_view content) {
    if (content.empty() || content.size() > max_len) return;
    fs::path dir = root / std::string(target);
    fs::create_directories(dir);
    std::ofstream(dir / ("seed" + std::to_string(written++)), std::ios::binary) << content;
  }
};

// The text targets and the format each reads.
const std::pair<std::string_view, std::string_view> kTextTargets[] = {
    {"percent", "py:percent"},
    {"light", "py:light"},
    {"hydrogen", "py:hydrogen"},
    {"nomarker", "py:nomarker"},
    {"sphinx", "py:sphinx"},
    {"spin", "R:spin"},
    {"md", "md"},
    {"rmd", "Rmd"},
};

void add_window(Writer& out, const Notebook& window) {
  out.add("ipynb", write_ipynb(window));
  for (const auto& [target, format] : kTextTargets) {
    Result<std::string, NotebookError> text = write_notebook_text(window, format);
    if (!text.ok()) continue;
    out.add(target, *text);
    if (target == "percent") out.add("header", *text);
  }
  std::vector<std::pair<int, std::string>> cells;
  for (const Cell& cell : window.cells) {
    cells.emplace_back(static_cast<int>(cell.cell_type), cell.source);
    if (cell.metadata.is_object() && !cell.metadata.empty()) {
      out.add("cell_options", "1" + format_cell_options("", cell.metadata, false));
      out.add("chunk_options", format_chunk_options("python", cell.metadata));
    }
  }
  const std::string encoded = fuzz::encode_cells(cells);
  for (std::string_view target :
       {"notebook_percent", "notebook_hydrogen", "notebook_light", "notebook_md", "notebook_rmd"}) {
    out.add(target, encoded);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--list") {
    for (const fuzz::Target& t : fuzz::targets()) std::printf("%.*s\n", static_cast<int>(t.name.size()), t.name.data());
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: fuzz_seeds CORPUS_DIR OUT_DIR MAX_LEN | --list\n");
    return 2;
  }
  Writer out{argv[2], std::stoul(argv[3])};
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    if (entry.path().extension() == ".ipynb") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    Result<std::string, IoError> json = read_file(path.string());
    if (!json.ok()) continue;
    Result<Notebook, NotebookError> nb = read_ipynb(*json);
    if (!nb.ok()) continue;
    out.add("yaml", emit_yaml(nb->metadata));
    // Windows of a few cells, outputs dropped: small inputs keep the fuzzers fast.
    constexpr size_t kWindow = 3;
    for (size_t i = 0; i < nb->cells.size(); i += kWindow) {
      Notebook window;
      window.metadata = nb->metadata;
      for (size_t j = i; j < std::min(nb->cells.size(), i + kWindow); ++j) {
        Cell cell = nb->cells[j];
        if (cell.outputs) cell.outputs->clear();
        window.cells.push_back(std::move(cell));
      }
      add_window(out, window);
    }
  }
  std::printf("%zu seeds written to %s\n", out.written, argv[2]);
  return 0;
}
