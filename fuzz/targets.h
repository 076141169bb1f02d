// The fuzz targets of nbweaver: one row per parser or writer/reader property, found by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nbw::fuzz {

/// One fuzz target: its name (also the name of its binary, `fuzz_NAME`) and what it does with an input.
struct Target {
  std::string_view name;
  void (*run)(std::string_view input);
};

/// Every target, in a fixed order.
const std::vector<Target>& targets();

/// Runs the target `name` on `input`; an unknown name aborts. A crash or an abort is a finding:
/// property targets abort after printing what did not read back.
void run_target(std::string_view name, std::string_view input);

/// Cells for the notebook-to-text properties from an input: records split at "\x1e", each record's
/// first byte choosing the cell type (byte % 3: code, markdown, raw) and the rest its source.
std::string encode_cells(const std::vector<std::pair<int, std::string>>& cells);

}  // namespace nbw::fuzz
