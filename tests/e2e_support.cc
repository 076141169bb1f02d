/*
 * Runs commands as child processes with their standard streams on pipes, and builds the test
 * fixture's helpers on top of that. run_command makes the pipes and forks; the child goes on in
 * exec_child while the parent feeds and drains it in exchange, then waits and turns the status
 * into a CommandResult. The fixture's command helpers end in run_command with dir_ as working
 * directory, so SetUp must have made that folder first. When pipes, the fork or a file to read
 * fail, the helper records a gtest failure and still returns a default or empty result, so the
 * calling test goes on.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nbw::e2e {

namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

// On failure both ends are -1, so testing one end is enough.
Pipe make_pipe() {
  int fds[2];
  // Close-on-exec leaves the child's program with just the copies on 0, 1 and 2. If it also kept
  // the write end of its own input, it would never see end of input.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  return Pipe{fds[0], fds[1]};
}

// Resetting to -1 makes a second call harmless, and it is also how exchange marks a stream as
// finished.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Runs in the forked child and never returns: status 126 means the setup failed, 127 that the
// program could not be started. `_exit` skips the exit handlers and stdio buffers inherited from
// the test process.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& cwd, const Pipe& in,
                             const Pipe& out, const Pipe& err) {
  // The test process ignores SIGPIPE; the child must start with default dispositions so that the
  // tool's own signal handling is what gets tested.
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGXFSZ, SIG_DFL);
  if (::dup2(in.read_end, 0) < 0 || ::dup2(out.write_end, 1) < 0 || ::dup2(err.write_end, 2) < 0) ::_exit(126);
  // Done before the exec, so a relative argv[0] with a slash is resolved against `cwd`.
  if (::chdir(cwd.c_str()) != 0) ::_exit(126);
  // The pointers borrow the strings in `argv`, which live until the exec replaces the process;
  // execvp needs the closing null.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// Feeds `input` and drains both outputs together, so a child that writes much before it reads
// cannot deadlock the test.
void exchange(int& to_child, int& from_out, int& from_err, std::string_view input, CommandResult& result) {
  size_t written = 0;
  // With nothing to send, closing at once gives the child its end of input.
  if (input.empty()) close_fd(to_child);
  char buffer[65536];
  // Ends when all three descriptors are -1. An output reaches its end only after every process
  // holding its write end, including the child's own children, has closed it.
  while (to_child >= 0 || from_out >= 0 || from_err >= 0) {
    // poll skips negative descriptors and leaves their `revents` 0, so finished streams can keep
    // their slots.
    pollfd fds[3] = {{to_child, POLLOUT, 0}, {from_out, POLLIN, 0}, {from_err, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (to_child >= 0 && fds[0].revents) {
      // The pipe is non-blocking, so a write may take less than offered and the rest waits for a
      // later round. For 100000 bytes the first call offers 65536; if all are taken, the next
      // offers 34464.
      ssize_t n = ::write(to_child, input.data() + written, std::min<size_t>(input.size() - written, 65536));
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();  // the child closed its input
      if (written == input.size()) close_fd(to_child);
    }
    int* sources[2] = {&from_out, &from_err};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (*sources[i] < 0 || !fds[i + 1].revents) continue;
      ssize_t n = ::read(*sources[i], buffer, sizeof buffer);
      if (n > 0) sinks[i]->append(buffer, static_cast<size_t>(n));
      // A read of 0 is the end of the stream; an interrupted read is tried again in the next
      // round.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) close_fd(*sources[i]);
    }
  }
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, std::string_view input, const std::string& cwd) {
  // Set once, on the first call and before any fork. A write to a child that has stopped reading
  // then returns an error that exchange handles, instead of killing the test process.
  static const bool ignore_sigpipe = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignore_sigpipe;

  CommandResult result;
  Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();
  if (in.read_end < 0 || out.read_end < 0 || err.read_end < 0) {
    ADD_FAILURE() << "cannot create pipes: " << std::strerror(errno);
    return result;
  }
  pid_t pid = ::fork();
  if (pid == 0) exec_child(argv, cwd, in, out, err);
  // The parent must drop its copies of the child's ends: while it held a write end itself, reading
  // that output would never reach the end.
  close_fd(in.read_end);
  close_fd(out.write_end);
  close_fd(err.write_end);
  if (pid < 0) {
    ADD_FAILURE() << "cannot fork: " << std::strerror(errno);
    close_fd(in.write_end);
    close_fd(out.read_end);
    close_fd(err.read_end);
    return result;
  }
  ::fcntl(in.write_end, F_SETFL, O_NONBLOCK);
  // Drain first, wait second: a child blocked on a full output pipe would never exit.
  exchange(in.write_end, out.read_end, err.read_end, input, result);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // One of the two applies and the other field keeps its default: exit code 2 gives 2 and 0, death
  // by signal 9 gives -1 and 9.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string read_file_or_fail(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void E2eTest::SetUp() {
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char pattern[] = "/tmp/nbweaver-e2e-XXXXXX";
  // A failure leaves dir_ empty, which TearDown checks before it removes anything.
  ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
  dir_ = pattern;
}

void E2eTest::TearDown() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// No shell is involved, so `args` need no quoting.
CommandResult E2eTest::nbweaver(const std::vector<std::string>& args, std::string_view input) const {
  std::vector<std::string> argv{NBWEAVER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, input, dir_);
}

CommandResult E2eTest::shell(const std::string& script, std::string_view input) const {
  return run_command({"/bin/sh", "-c", "NBWEAVER='" NBWEAVER_BINARY "'; " + script}, input, dir_);
}

void E2eTest::write(const std::string& name, std::string_view content) const {
  std::filesystem::path file = path(name);
  // `name` may contain folders, such as "case1/nb/a.ipynb"; existing ones are left alone.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << file;
}

void E2eTest::copy_fixture(const std::string& fixture, const std::string& name) const {
  write(name, read_file_or_fail(std::string(NBWEAVER_FIXTURES_DIR) + "/" + fixture));
}

bool E2eTest::exists(const std::string& name) const {
  std::error_code ignored;
  // symlink_status looks at the link itself rather than its target.
  return std::filesystem::symlink_status(path(name), ignored).type() != std::filesystem::file_type::not_found;
}

std::vector<std::string> E2eTest::list() const {
  std::vector<std::string> names;
  // Not recursive: a subfolder shows up as a single name. The iteration order is unspecified,
  // hence the sort.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

Notebook parse_notebook(const std::string& text) {
  Result<Notebook, NotebookError> nb = read_ipynb(text);
  EXPECT_TRUE(static_cast<bool>(nb)) << (nb ? "" : nb.error().display());
  return nb ? std::move(nb).value() : Notebook{};
}

std::string E2eTest::tool_environment() const {
  // $PATH sits in double quotes so that the shell expands it. The trailing "; " lets callers
  // append their script directly.
  return "export PATH='" + std::filesystem::path(NBWEAVER_BINARY).parent_path().string() + "':\"$PATH\" HOME='" + dir_ +
         "' PRE_COMMIT_HOME='" + dir_ +
         "/.cache' GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t "
         "GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t; ";
}

void E2eTest::make_git_repo(const std::string& folder) const {
  // The steps are chained, so the first one to fail decides the status. Turning autocrlf off keeps
  // git from converting line endings.
  CommandResult r = shell(tool_environment() + "mkdir -p '" + folder + "' && cd '" + folder +
                          "' && git init -q -b main . && git config core.autocrlf false");
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

CommandResult E2eTest::in_repo(const std::string& script, const std::string& folder) const {
  return shell(tool_environment() + "cd '" + folder + "' && " + script);
}

std::vector<std::string> corpus_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(NBWEAVER_CORPUS_DIR)) {
    if (entry.path().extension() == ".ipynb") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string corpus_file(const std::string& name) { return std::string(NBWEAVER_CORPUS_DIR) + "/" + name; }

std::vector<std::filesystem::path> corpus_notebooks() {
  std::vector<std::filesystem::path> files;
  for (const std::string& name : corpus_names()) files.push_back(corpus_file(name));
  return files;
}

std::string small_notebook() { return read_file_or_fail(std::string(NBWEAVER_FIXTURES_DIR) + "/small.ipynb"); }

// The script catches the error of each file separately, so one bad notebook does not hide the
// next, and prints one line for each. Printing without a final newline makes the output empty when
// all pass.
std::string nbformat_validation_errors(const std::vector<std::string>& paths) {
  static const char* script =
      "import sys, nbformat\n"
      "bad = []\n"
      "for p in sys.argv[1:]:\n"
      "    try:\n"
      "        nbformat.validate(nbformat.read(p, as_version=4))\n"
      "    except Exception as e:\n"
      "        bad.append('%s: %s' % (p, str(e).splitlines()[0] if str(e) else type(e).__name__))\n"
      "print('\\n'.join(bad), end='')\n";
  std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), paths.begin(), paths.end());
  // Runs in the root folder, so `paths` should be absolute.
  CommandResult r = run_command(argv, {}, "/");
  if (r.exit_status != 0) return "python3-nbformat failed to run: " + r.err;
  return r.out;
}

}  // namespace nbw::e2e
