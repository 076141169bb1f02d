// Whole-file reading and writing; an existing file is only ever replaced atomically.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace nbw {

/// An operating-system I/O failure; `message` is the system's own text (e.g. "No such file or directory").
struct IoError {
  std::string message;
};

/// Reads the whole file at `path`.
Result<std::string, IoError> read_file(const std::string& path);

/// Reads all of standard input.
Result<std::string, IoError> read_stdin();

/// The first `max_bytes` bytes (fewer when the file is shorter) of the regular file at `path`;
/// none when there is no such file or it cannot be read. Never blocks on a FIFO or a device.
std::optional<std::string> read_regular_file_head(const std::string& path, size_t max_bytes);

/// Writes `data` to `path`, creating missing parent folders. A regular file (or the file a symbolic
/// link points to) is replaced atomically through a temporary file in the same folder, keeping its
/// permission bits; on failure the old file is left whole and no temporary file remains. A path
/// that is not a regular file (a device, a FIFO) is written directly.
Status<IoError> write_file(const std::string& path, std::string_view data);

/// Writes `data` to standard output in full.
Status<IoError> write_stdout(std::string_view data);

/// Reserves at least `capacity` bytes in `buffer`. A large buffer is backed by huge pages where
/// the kernel allows it, which makes the first touch of fresh memory several times cheaper.
void reserve_large_buffer(std::string& buffer, size_t capacity);

/// Creates the folder `dir` and its missing parents; succeeds when it already exists.
Status<IoError> create_directories(const std::string& dir);

}  // namespace nbw
