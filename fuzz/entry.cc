// The libFuzzer entry point of one target; the build compiles it once per row of the target table,
// naming the row in NBWEAVER_FUZZ_TARGET.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nbw::fuzz::run_target(NBWEAVER_FUZZ_TARGET, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
