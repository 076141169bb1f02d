// Whole-file reading and writing; an existing file is only ever replaced atomically.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace nbw {

/// An operating-system I/O failure; `message` is the system's own text (e.g. "No such file or directory").
struct IoError {
  std::string message;
};

/// Most bytes read from something that is not a regular file (a pipe, a device, standard input).
inline constexpr size_t kMaxStreamBytes = size_t{256} << 20;

/// Reads the whole file at `path`; a source that is not a regular file fails past `kMaxStreamBytes`.
Result<std::string, IoError> read_file(const std::string& path);

/// Bytes that stay in place while `owner` lives.
struct SharedBytes {
  std::string_view bytes;
  std::shared_ptr<const void> owner;
};

/// `read_file(path)` for a reader that may keep views into the bytes. A large regular file with a
/// single link is mapped into memory rather than copied: its pages are the page cache's own, so
/// nothing is zeroed or copied. Writing through this program never changes the mapped bytes (a
/// single-link file is only ever replaced by a new one); another program shortening the file
/// while it is mapped ends the process with a clear error (see `watch_mapped_input`).
Result<SharedBytes, IoError> read_file_shared(const std::string& path);

/// Reads all of standard input, failing past `kMaxStreamBytes` unless it is a regular file.
Result<std::string, IoError> read_stdin();

/// The first `max_bytes` bytes (fewer when the file is shorter) of the regular file at `path`;
/// none when there is no such file or it cannot be read. Never blocks on a FIFO or a device.
std::optional<std::string> read_regular_file_head(const std::string& path, size_t max_bytes);

/// Writes `data` to `path`, creating missing parent folders. A regular file (or the file a symbolic
/// link points to) is replaced atomically through a temporary file in the same folder, keeping its
/// permission bits; on failure the old file is left whole and no temporary file remains. A file
/// with several hard links is overwritten in place so the links stay one file. A file without any
/// write bit, or one the process may not write, fails with "Permission denied" and is left alone.
/// A path that is not a regular file (a device, a FIFO) is written directly.
Status<IoError> write_file(const std::string& path, std::string_view data);

/// Gathers the bytes of a file made in pieces: a maker appends to `buffer()` and calls `pass_on()`
/// between pieces. Bound to a file, it writes what has gathered once there is enough of it, so the
/// whole text is never held at once; unbound, it keeps every byte in `buffer()`.
class PieceSink {
 public:
  /// A sink that keeps every byte.
  PieceSink() = default;

  /// A sink writing to the open descriptor `fd`.
  explicit PieceSink(int fd) : fd_(fd) {}

  /// Where the next bytes are appended.
  std::string& buffer() { return buffer_; }

  /// Makes room for `bytes` more bytes, or for the piece size when bound to a file.
  void expect(size_t bytes);

  /// Writes the gathered bytes when bound to a file and enough of them have gathered.
  void pass_on() {
    if (fd_ >= 0 && buffer_.size() >= kPieceBytes) write_buffer();
  }

  /// Writes the rest; the first write error met, if any.
  Status<IoError> finish();

 private:
  static constexpr size_t kPieceBytes = size_t{1} << 20;
  void write_buffer();

  std::string buffer_;
  int fd_ = -1;
  std::optional<IoError> error_;
};

/// Makes the bytes of a file into a sink.
using PieceMaker = std::function<void(PieceSink&)>;

/// `write_file(path, bytes)` for the bytes `make` hands its sink. Replacing a regular file through
/// a temporary one writes them as they come; every other case (a stream, a device, hard links, a
/// file-replaced hook that needs the whole text) gathers them first.
Status<IoError> write_file_in_pieces(const std::string& path, const PieceMaker& make);

/// Fails with "Permission denied" when `path` is an existing regular file that `write_file` would
/// refuse as write-protected; succeeds for anything else.
Status<IoError> check_writable(const std::string& path);

/// Called after `write_file` replaced the file at `path`: `before` is what the file held (empty for a
/// new file), `after` what it holds now.
using FileReplacedHook = void (*)(const std::string& path, std::string_view before, std::string_view after);

/// Makes every later successful `write_file` call `hook` (null: none). Set once, before any write,
/// by the program entry when the user asked to see each change.
void set_file_replaced_hook(FileReplacedHook hook);

/// Sets the modification time of `path` to that of `source`.
Status<IoError> copy_modification_time(const std::string& source, const std::string& path);

/// Writes `data` to standard output in full.
Status<IoError> write_stdout(std::string_view data);

/// Reserves at least `capacity` bytes in `buffer`. A large buffer is backed by huge pages where
/// the kernel allows it, which makes the first touch of fresh memory several times cheaper.
void reserve_large_buffer(std::string& buffer, size_t capacity);

/// Creates the folder `dir` and its missing parents; succeeds when it already exists.
Status<IoError> create_directories(const std::string& dir);

}  // namespace nbw
