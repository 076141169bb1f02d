// Files mapped into memory can be shortened by another program while they are read; touching a
// page past the new end raises SIGBUS. This turns that into a clear error that cleans up first.
#pragma once

#include <cstddef>
#include <string>

namespace nbw {

/// Records that the `size` bytes at `at` map the file at `path`, so that a bus error in them ends
/// the process with "Error: Cannot read PATH: ..." and exit code 1, after removing the temporary
/// file being written, instead of killing it. False when it cannot be recorded: do not map then.
bool watch_mapped_input(const void* at, size_t size, const std::string& path);

/// Forgets the mapping recorded at `at`; called before it is unmapped.
void forget_mapped_input(const void* at);

/// While alive, the temporary file at `path` is removed should a mapped input fault; scopes nest.
class TemporaryFileWatch {
 public:
  explicit TemporaryFileWatch(const std::string& path);
  ~TemporaryFileWatch();
  TemporaryFileWatch(const TemporaryFileWatch&) = delete;
  TemporaryFileWatch& operator=(const TemporaryFileWatch&) = delete;

 private:
  int slot_;
};

}  // namespace nbw
