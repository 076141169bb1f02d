#include "util/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "util/mapped_inputs.h"

namespace nbw {
namespace {

constexpr int kMaxSymlinkHops = 40;
constexpr size_t kHugePage = size_t{2} << 20;
// Below this a file is read: mapping and unmapping cost more than copying a few pages.
constexpr size_t kMapBytes = size_t{64} << 10;

IoError error_from_errno(int err) { return IoError{std::strerror(err)}; }
IoError last_error() { return error_from_errno(errno); }

// A file-size limit must turn a write into an error (EFBIG), not kill the process with SIGXFSZ
// before it can clean up and report.
void ignore_file_size_signal() {
  static const bool done = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Closes a descriptor when it goes out of scope, unless released.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error close may bring (late write errors surface here).
  int close_checked() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

Status<IoError> write_all(int fd, std::string_view data) {
  ignore_file_size_signal();
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return Unit{};
}

Result<std::string, IoError> read_all(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return error_from_errno(EISDIR);
  std::string data;
  size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 64 * 1024;
  reserve_large_buffer(data, capacity);
  data.resize(capacity);
  // An endless stream (a device such as /dev/zero, a runaway pipe) must end in an error, not in
  // memory exhaustion; a regular file is bounded by its size.
  bool bounded = !S_ISREG(st.st_mode);
  size_t used = 0;
  while (true) {
    if (bounded && used > kMaxStreamBytes) {
      return IoError{"more than " + std::to_string(kMaxStreamBytes >> 20) +
                     " MiB from a source that is not a regular file"};
    }
    if (used == data.size()) {
      data.resize(bounded ? std::min(data.size() * 2, kMaxStreamBytes + 1) : data.size() * 2);
    }
    ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  data.resize(used);
  return data;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links from `path` to the file they finally name, which may not exist yet
// (writing through a dangling link creates its target, as the shell does).
Result<std::string, IoError> resolve_links(std::string path) {
  for (int hop = 0; hop <= kMaxSymlinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return last_error();
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return last_error();
    if (static_cast<size_t>(n) >= target.size()) return error_from_errno(ENAMETOOLONG);
    std::string next(target.data(), static_cast<size_t>(n));
    path = next.starts_with('/') ? next : parent_of(path) + "/" + next;
  }
  return error_from_errno(ELOOP);
}

mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Writes into a fresh temporary file beside `target` and renames it over `target`, so readers
// see either the old bytes or the new ones and a failure leaves the old file untouched.
// The bytes of a file being written: whole, or made piece by piece.
struct FileContent {
  std::string_view data;
  const PieceMaker* make = nullptr;
};

// The whole text of `content`, gathered into `store` when it is made in pieces.
std::string_view whole_text(const FileContent& content, std::string& store) {
  if (!content.make) return content.data;
  PieceSink sink;
  (*content.make)(sink);
  store = std::move(sink.buffer());
  return store;
}

Status<IoError> replace_atomically(const std::string& target, const FileContent& content, const struct stat* old) {
  // Long names are cut so the temporary name stays within the file system's limit.
  std::string temp = parent_of(target) + "/." + name_of(target).substr(0, 200) + ".nbweaver-XXXXXX";
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  TemporaryFileWatch watch(temp);

  auto abandon = [&](int err) {
    ::unlink(temp.c_str());
    return error_from_errno(err);
  };
  mode_t mode = old ? (old->st_mode & 07777) : (0666 & ~current_umask());
  if (::fchmod(fd.get(), mode) != 0) return abandon(errno);
  if (old && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
    // Keeping the owner needs privileges we may lack; without them the new file is ours.
    int ignored = ::fchown(fd.get(), old->st_uid, old->st_gid);
    (void)ignored;
  }
  Status<IoError> written = Unit{};
  if (content.make) {
    PieceSink sink(fd.get());
    try {
      (*content.make)(sink);
    } catch (...) {
      ::unlink(temp.c_str());  // no half-written temporary file may stay behind
      throw;
    }
    written = sink.finish();
  } else {
    written = write_all(fd.get(), content.data);
  }
  if (!written.ok()) {
    ::unlink(temp.c_str());
    return written;
  }
  if (int err = fd.close_checked()) return abandon(err);
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
  return Unit{};
}

// Overwrites a regular file through its own inode, so every hard link to it sees the new text.
// The space is reserved first, so a full disk fails before the old bytes are touched.
Status<IoError> overwrite_in_place(const std::string& target, std::string_view data) {
  FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  if (!data.empty()) {
    int err = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(data.size()));
    if (err != 0 && err != EOPNOTSUPP && err != EINVAL) return error_from_errno(err);
  }
  Status<IoError> written = write_all(fd.get(), data);
  if (!written.ok()) return written;
  if (::ftruncate(fd.get(), static_cast<off_t>(data.size())) != 0) return last_error();
  if (int err = fd.close_checked()) return error_from_errno(err);
  return Unit{};
}

// A file nobody may write (no write bit at all), or one the process may not write, is refused as
// a plain write would refuse it; replacing it through a rename would only need the folder.
bool write_protected(const std::string& path, const struct stat& st) {
  return (st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
}

// Writes straight into something that is not a regular file: a device, a FIFO, a terminal.
Status<IoError> write_in_place(const std::string& target, std::string_view data) {
  FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  Status<IoError> written = write_all(fd.get(), data);
  if (!written.ok()) return written;
  if (int err = fd.close_checked()) return error_from_errno(err);
  return Unit{};
}

// The descriptor named by /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N. Writing to the
// descriptor itself keeps what the shell set up (a pipe, or a file opened for appending).
std::optional<int> open_stream_path(std::string_view path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view digits = path.substr(prefix.size());
    int fd = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() && ::fcntl(fd, F_GETFD) != -1) {
      return fd;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::string, IoError> read_file(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  return read_all(fd.get());
}

Result<SharedBytes, IoError> read_file_shared(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size >= static_cast<off_t>(kMapBytes)) {
    // Mapped at once: one call maps every page the page cache holds, where faulting them in one
    // by one, or copying them into fresh memory, costs more than reading them does.
    const auto size = static_cast<size_t>(st.st_size);
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
    if (at != MAP_FAILED && watch_mapped_input(at, size, path)) {
      std::shared_ptr<const void> owner(at, [size](const void* p) {
        forget_mapped_input(p);
        ::munmap(const_cast<void*>(p), size);
      });
      return SharedBytes{std::string_view(static_cast<const char*>(at), size), std::move(owner)};
    }
    if (at != MAP_FAILED) ::munmap(at, size);
  }
  Result<std::string, IoError> text = read_all(fd.get());
  if (!text) return text.error();
  auto owner = std::make_shared<const std::string>(std::move(text).value());
  return SharedBytes{*owner, owner};
}

Result<std::string, IoError> read_stdin() { return read_all(STDIN_FILENO); }

std::optional<std::string> read_regular_file_head(const std::string& path, size_t max_bytes) {
  // Non-blocking, so that a FIFO at the path is never waited on; it is refused below anyway.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string head(max_bytes, '\0');
  size_t filled = 0;
  while (filled < max_bytes) {
    ssize_t n = ::read(fd.get(), head.data() + filled, max_bytes - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  head.resize(filled);
  return head;
}

namespace {

FileReplacedHook file_replaced_hook = nullptr;

Status<IoError> write_file_unobserved(const std::string& path, const FileContent& content);

}  // namespace

void set_file_replaced_hook(FileReplacedHook hook) { file_replaced_hook = hook; }

Status<IoError> write_file(const std::string& path, std::string_view data) {
  if (!file_replaced_hook) return write_file_unobserved(path, FileContent{data});
  // Only a regular file has a "before" worth showing; reading a FIFO or a device would consume it.
  std::string before;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (Result<std::string, IoError> old = read_file(path)) before = std::move(old).value();
  }
  Status<IoError> written = write_file_unobserved(path, FileContent{data});
  if (written) file_replaced_hook(path, before, data);
  return written;
}

void PieceSink::expect(size_t bytes) {
  if (fd_ < 0) {
    reserve_large_buffer(buffer_, buffer_.size() + bytes);
  } else {
    buffer_.reserve(2 * kPieceBytes);
  }
}

void PieceSink::write_buffer() {
  if (!error_) {
    if (Status<IoError> written = write_all(fd_, buffer_); !written) error_ = written.error();
  }
  buffer_.clear();  // after a failure too: what is left is only made to be dropped
}

Status<IoError> PieceSink::finish() {
  if (fd_ >= 0) write_buffer();
  if (error_) return *error_;
  return Unit{};
}

Status<IoError> write_file_in_pieces(const std::string& path, const PieceMaker& make) {
  if (file_replaced_hook) {
    std::string whole;
    return write_file(path, whole_text(FileContent{{}, &make}, whole));
  }
  return write_file_unobserved(path, FileContent{{}, &make});
}

Status<IoError> copy_modification_time(const std::string& source, const std::string& path) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return last_error();
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return last_error();
  return Unit{};
}

namespace {

// Writes `content` to `path` without telling the file-replaced hook.
Status<IoError> write_file_unobserved(const std::string& path, const FileContent& content) {
  if (path.empty()) return error_from_errno(ENOENT);
  std::string whole;
  if (std::optional<int> fd = open_stream_path(path)) return write_all(*fd, whole_text(content, whole));

  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return error_from_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) return write_in_place(path, whole_text(content, whole));
    Result<std::string, IoError> target = resolve_links(path);
    if (!target.ok()) return target.error();
    struct stat found {};
    if (::lstat(target->c_str(), &found) != 0 || found.st_dev != st.st_dev || found.st_ino != st.st_ino) {
      // Reached through a link we cannot follow to a folder entry (such as one under /proc).
      return write_in_place(path, whole_text(content, whole));
    }
    if (write_protected(*target, st)) return error_from_errno(EACCES);
    if (st.st_nlink > 1) return overwrite_in_place(*target, whole_text(content, whole));
    return replace_atomically(*target, content, &st);
  }
  if (errno != ENOENT) return last_error();
  // A new file, or a dangling link whose target is to be created.
  Result<std::string, IoError> target = resolve_links(path);
  if (!target.ok()) return target.error();
  Status<IoError> made = create_directories(parent_of(*target));
  if (!made.ok()) return made;
  return replace_atomically(*target, content, nullptr);
}

}  // namespace

Status<IoError> check_writable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Unit{};
  if (write_protected(path, st)) return error_from_errno(EACCES);
  return Unit{};
}

Status<IoError> write_stdout(std::string_view data) { return write_all(STDOUT_FILENO, data); }

void reserve_large_buffer(std::string& buffer, size_t capacity) {
  buffer.reserve(capacity);
  if (buffer.capacity() < 2 * kHugePage) return;
  // Faulting in 4 KiB pages one by one dominates copying tens of megabytes into new memory; the
  // advice only covers whole huge pages inside the buffer and is ignored where unsupported.
  auto begin = reinterpret_cast<uintptr_t>(buffer.data());
  uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t last = (begin + buffer.capacity()) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

Status<IoError> create_directories(const std::string& dir) {
  if (dir.empty()) return Unit{};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Unit{};
    return error_from_errno(ENOTDIR);
  }
  // Create each missing folder from the top down.
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    std::string prefix = dir.substr(0, pos);
    if (prefix.empty() || prefix == "/") continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    int err = errno;
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return error_from_errno(err == EEXIST ? ENOTDIR : err);
  }
  return Unit{};
}

}  // namespace nbw
