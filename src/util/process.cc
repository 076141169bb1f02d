#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "util/interrupts.h"

extern char** environ;

namespace nbw {

namespace {

constexpr size_t kChunk = 256 * 1024;
constexpr size_t kPipeSize = 1024 * 1024;
// While the child lives, wake up this often (ms) to notice its end even when a background
// descendant keeps its pipes open.
constexpr int kExitCheckInterval = 100;
// How long an interrupted child may take to end on the forwarded signal before it is killed (ms),
// and how often that is checked.
constexpr int kInterruptGrace = 2000;
constexpr int kInterruptPoll = 10;

std::string system_message(const char* what, int err) { return std::string(what) + ": " + strerror(err); }

/// Owns one file descriptor and closes it once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

/// Moves `fd` above the standard descriptors so that setting up the child's 0, 1 and 2 can never
/// overwrite another pipe end (possible when the parent runs with a standard stream closed).
bool lift_above_standard(Fd& fd) {
  if (fd.get() > 2) return true;
  int lifted = fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return false;
  fd = Fd(lifted);
  return true;
}

/// Larger pipes mean fewer wake-ups when much data flows; the default size still works when the
/// system refuses.
void widen_pipe(int fd) { (void)fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kPipeSize)); }

Result<Pipe, ProcessError> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return fail(ProcessError{ProcessError::Kind::Spawn, system_message("pipe", errno)});
  }
  Pipe p{Fd(fds[0]), Fd(fds[1])};
  widen_pipe(p.write_end.get());
  if (!lift_above_standard(p.read_end) || !lift_above_standard(p.write_end)) {
    return fail(ProcessError{ProcessError::Kind::Spawn, system_message("fcntl", errno)});
  }
  return p;
}

bool set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

/// Ignores SIGPIPE for its lifetime, so writing to a child that closed its input gives EPIPE
/// instead of killing this process; the previous disposition comes back afterwards.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    installed_ = sigaction(SIGPIPE, &ignore, &previous_) == 0;
  }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;
  ~IgnoreSigpipe() {
    if (installed_) sigaction(SIGPIPE, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

/// Starts `sh -c command` with the given descriptors as its 0, 1 and 2, as the leader of a new
/// process group. The child gets default signal dispositions for SIGPIPE and an empty signal mask
/// whatever this process uses.
Result<pid_t, ProcessError> spawn_shell(const std::string& command, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    return fail(ProcessError{ProcessError::Kind::Spawn, "cannot prepare file actions"});
  }
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(ProcessError{ProcessError::Kind::Spawn, "cannot prepare spawn attributes"});
  }
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  int rc = posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = -1;
  if (rc == 0) {
    std::string sh = "sh", dash_c = "-c", cmd = command;
    char* argv[] = {sh.data(), dash_c.data(), cmd.data(), nullptr};
    rc = posix_spawnp(&pid, "sh", &actions, &attr, argv, environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(ProcessError{ProcessError::Kind::Spawn, system_message("spawn sh", rc)});
  return pid;
}

ExitStatus exit_status_from(int wait_status) {
  ExitStatus s;
  if (WIFEXITED(wait_status)) {
    s.exited = true;
    s.code = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    s.exited = false;
    s.signal = WTERMSIG(wait_status);
    s.core_dumped = WCOREDUMP(wait_status);
  }
  return s;
}

/// The child and the parent's ends of its three pipes, driven until the child has ended.
class ChildSession {
 public:
  ChildSession(pid_t pid, Fd in, Fd out, Fd err, std::string_view input, RunLimits limits)
      : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)), input_(input), limits_(limits) {}

  ChildSession(const ChildSession&) = delete;
  ChildSession& operator=(const ChildSession&) = delete;

  /// Kills and reaps a child left running by a failure, with its group, so nothing stays behind.
  ~ChildSession() {
    if (!reaped_) end_group(SIGKILL, 0);
  }

  /// Puts the parent's pipe ends in non-blocking mode; false on failure.
  bool make_nonblocking() {
    return set_nonblocking(in_.get()) && set_nonblocking(out_.get()) && set_nonblocking(err_.get());
  }

  /// Feeds the input and drains both outputs until the child has ended.
  Result<ProcessOutput, ProcessError> run() {
    if (input_.empty()) in_.reset();
    while (in_.open() || out_.open() || err_.open()) {
      if (int signal = held_interrupt()) return interrupted(signal);
      auto step = pump_once();
      if (!step.ok()) return fail(step.error());
      if (!step.value()) break;
    }
    // The pipes are closed but the child may still run (it closed them itself).
    while (!reaped_) {
      if (int signal = held_interrupt()) return interrupted(signal);
      auto waited = check_exit(true);
      if (!waited.ok()) return fail(waited.error());
    }
    return ProcessOutput{std::move(output_), std::move(error_output_), status_};
  }

 private:
  /// One poll round; false when nothing more will come (the child ended and its pipes are drained).
  Result<bool, ProcessError> pump_once() {
    std::vector<pollfd> fds;
    if (in_.open()) fds.push_back({in_.get(), POLLOUT, 0});
    if (out_.open()) fds.push_back({out_.get(), POLLIN, 0});
    if (err_.open()) fds.push_back({err_.get(), POLLIN, 0});
    int ready = poll(fds.data(), fds.size(), reaped_ ? 0 : kExitCheckInterval);
    if (ready < 0) {
      if (errno == EINTR) return true;
      return fail(ProcessError{ProcessError::Kind::Wait, system_message("poll", errno)});
    }
    if (ready == 0) {
      if (reaped_) return false;
      auto checked = check_exit(false);
      if (!checked.ok()) return fail(checked.error());
      return true;
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      Status<ProcessError> st = Unit{};
      if (p.fd == in_.get())
        st = write_some();
      else if (p.fd == out_.get())
        st = read_some(out_, output_);
      else if (p.fd == err_.get())
        st = read_some(err_, error_output_);
      if (!st.ok()) return fail(st.error());
    }
    return true;
  }

  Status<ProcessError> write_some() {
    size_t n = std::min(kChunk, input_.size() - written_);
    ssize_t w = ::write(in_.get(), input_.data() + written_, n);
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) return Unit{};
      // The child closed its input (or ended): it has had all it wanted; its status tells the rest.
      if (errno == EPIPE) {
        in_.reset();
        return Unit{};
      }
      return fail(ProcessError{ProcessError::Kind::Write, system_message("write", errno)});
    }
    written_ += static_cast<size_t>(w);
    if (written_ == input_.size()) in_.reset();
    return Unit{};
  }

  Status<ProcessError> read_some(Fd& fd, std::string& sink) {
    char* buffer = read_buffer_.data();
    ssize_t r = ::read(fd.get(), buffer, read_buffer_.size());
    if (r < 0) {
      if (errno == EAGAIN || errno == EINTR) return Unit{};
      return fail(ProcessError{ProcessError::Kind::Wait, system_message("read", errno)});
    }
    if (r == 0) {
      fd.reset();
      return Unit{};
    }
    size_t kept = output_.size() + error_output_.size();
    if (static_cast<size_t>(r) > limits_.max_output - std::min(kept, limits_.max_output)) {
      if (!reaped_) end_group(SIGKILL, 0);
      return fail(ProcessError{ProcessError::Kind::OutputLimit,
                               "more than " + std::to_string(limits_.max_output) + " bytes of output"});
    }
    sink.append(buffer, static_cast<size_t>(r));
    return Unit{};
  }

  enum class Exit { Running, Ended, Failed };

  /// Whether the child has ended, leaving it a zombie so that its process id (and with it the group
  /// id) cannot be reused while the group is signalled. A blocking wait cut short by a signal
  /// reports Running.
  Exit exit_state(bool block) {
    siginfo_t info{};
    int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, flags) != 0) return errno == EINTR ? Exit::Running : Exit::Failed;
    return info.si_pid == pid_ ? Exit::Ended : Exit::Running;
  }

  /// Once the child has ended, kills what is left of its group and reaps it; its input is then
  /// closed since nobody will read it.
  Status<ProcessError> check_exit(bool block) {
    Exit state = exit_state(block);
    if (state == Exit::Failed) return fail(ProcessError{ProcessError::Kind::Wait, system_message("waitid", errno)});
    if (state == Exit::Running) return Unit{};
    kill(-pid_, SIGKILL);
    reap();
    in_.reset();
    return Unit{};
  }

  /// Sends `signal` to the whole group; after `grace_ms` (or once the child has ended) whatever is
  /// left gets SIGKILL, and the child is reaped.
  void end_group(int signal, int grace_ms) {
    kill(-pid_, signal);
    for (int waited = 0; waited < grace_ms && exit_state(false) == Exit::Running; waited += kInterruptPoll) {
      struct timespec pause {
        0, kInterruptPoll * 1000000L
      };
      nanosleep(&pause, nullptr);
    }
    if (signal != SIGKILL) kill(-pid_, SIGKILL);
    reap();
  }

  Result<ProcessOutput, ProcessError> interrupted(int signal) {
    // Once reaped, the process id may already belong to someone else: nothing is signalled then.
    if (!reaped_) end_group(signal, kInterruptGrace);
    return fail(
        ProcessError{ProcessError::Kind::Interrupted, "interrupted by signal " + std::to_string(signal), signal});
  }

  void reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = exit_status_from(status);
  }

  pid_t pid_;
  Fd in_, out_, err_;
  std::string_view input_;
  RunLimits limits_;
  size_t written_ = 0;
  std::string output_, error_output_;
  std::vector<char> read_buffer_ = std::vector<char>(kChunk);
  ExitStatus status_;
  bool reaped_ = false;
};

}  // namespace

std::string ExitStatus::describe() const {
  if (exited) return "exit status: " + std::to_string(code);
  std::string text = "signal: " + std::to_string(signal);
  if (const char* name = sigabbrev_np(signal)) text += std::string(" (SIG") + name + ")";
  if (core_dumped) text += " (core dumped)";
  return text;
}

Result<ProcessOutput, ProcessError> run_shell(std::string_view command, std::string_view input, RunLimits limits) {
  InterruptScope hold_interrupts;
  if (int signal = held_interrupt()) {
    return fail(ProcessError{ProcessError::Kind::Interrupted, "interrupted before the start", signal});
  }
  // An argument cannot carry a NUL byte; running a cut-off command would run something else.
  if (command.find('\0') != std::string_view::npos) {
    return fail(ProcessError{ProcessError::Kind::Spawn, "the command holds a NUL byte"});
  }
  auto in = make_pipe();
  if (!in.ok()) return fail(in.error());
  auto out = make_pipe();
  if (!out.ok()) return fail(out.error());
  auto err = make_pipe();
  if (!err.ok()) return fail(err.error());

  auto pid = spawn_shell(std::string(command), in->read_end.get(), out->write_end.get(), err->write_end.get());
  if (!pid.ok()) return fail(pid.error());
  in->read_end.reset();
  out->write_end.reset();
  err->write_end.reset();

  ChildSession session(*pid, std::move(in->write_end), std::move(out->read_end), std::move(err->read_end), input,
                       limits);
  if (!session.make_nonblocking()) {
    return fail(ProcessError{ProcessError::Kind::Spawn, system_message("fcntl", errno)});
  }
  IgnoreSigpipe ignore_sigpipe;
  return session.run();
}

bool is_plain_shell_word(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || byte >= 0x80 ||
                 std::string_view("_-.+,@%:/").find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  return true;
}

std::string shell_quote(std::string_view text) {
  if (is_plain_shell_word(text)) return std::string(text);
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace nbw
