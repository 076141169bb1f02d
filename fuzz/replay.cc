// Replays the committed fuzz corpus through every target in the ordinary build, so that each input a
// fuzzer once found keeps passing under `make test` as well. Usage: fuzz_replay CORPUS_DIR.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targets.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_replay CORPUS_DIR\n");
    return 2;
  }
  size_t replayed = 0;
  for (const nbw::fuzz::Target& target : nbw::fuzz::targets()) {
    const fs::path dir = fs::path(argv[1]) / std::string(target.name);
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A failing input aborts inside the target, after printing what did not read back.
      std::fprintf(stderr, "%s\n", file.string().c_str());
      target.run(input);
      ++replayed;
    }
  }
  std::printf("%zu inputs replayed\n", replayed);
  return replayed > 0 ? 0 : 1;
}
