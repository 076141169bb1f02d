#include "util/files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace nbw {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("nbw_files_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Every entry of the folder, to catch temporary files left behind.
  std::vector<std::string> entries(const std::string& sub = "") const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / sub)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(FilesTest, ReadsWholeFilesAndReportsSystemErrors) {
  std::string data(300'000, 'x');
  data += std::string("\0end", 4);
  ASSERT_TRUE(write_file(path("a"), data).ok());
  EXPECT_EQ(read_file(path("a")).value(), data);

  Result<std::string, IoError> missing = read_file(path("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory");
  EXPECT_EQ(read_file(dir_.string()).error().message, "Is a directory");
}

// Shared reading maps large files: the bytes must be those of plain reading, and must stay what
// was read when the program then writes the same path (a file with other links is overwritten in
// place, so it must not be mapped).
TEST_F(FilesTest, SharedReadingKeepsTheBytesReadWhateverIsWrittenAfter) {
  for (size_t size : {size_t{0}, size_t{100}, size_t{65'535}, size_t{65'536}, size_t{1'000'003}}) {
    for (bool linked : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << " bytes" << (linked ? ", two links" : ""));
      std::string data(size, 'x');
      if (size > 4) data.replace(size / 2, 4, std::string("\0end", 4));
      const std::string file = path("a");
      ASSERT_TRUE(write_file(file, data).ok());
      if (linked) {
        ASSERT_EQ(::link(file.c_str(), path("b").c_str()), 0);
      }
      Result<SharedBytes, IoError> read = read_file_shared(file);
      ASSERT_TRUE(read.ok());
      EXPECT_TRUE(read->bytes == data);
      ASSERT_TRUE(write_file(file, std::string(size, 'y')).ok());
      EXPECT_TRUE(read->bytes == data);
      fs::remove(path("b"));
    }
  }
  EXPECT_EQ(read_file_shared(path("missing")).error().message, "No such file or directory");
  EXPECT_EQ(read_file_shared(dir_.string()).error().message, "Is a directory");
}

// Another program may shorten a mapped input while it is read: the pages past the new end fault.
// That must end in a clear error, with no temporary file left beside the file being written.
TEST_F(FilesTest, AMappedInputShortenedWhileReadEndsInAnErrorAndLeavesNoTemporaryFile) {
  const std::string input = path("in.ipynb");
  ASSERT_TRUE(write_file(input, std::string(1'000'000, 'x')).ok());
  ::mkdir(path("out").c_str(), 0755);
  auto copy_after_shortening = [&] {
    Result<SharedBytes, IoError> read = read_file_shared(input);
    if (!read.ok() || ::truncate(input.c_str(), 0) != 0) std::_Exit(3);
    Status<IoError> written = write_file_in_pieces(path("out/copy.ipynb"), [&](PieceSink& sink) {
      sink.buffer().append("head");
      sink.pass_on();
      sink.buffer().append(read->bytes);
    });
    std::_Exit(written.ok() ? 0 : 4);
  };
  EXPECT_EXIT(copy_after_shortening(), testing::ExitedWithCode(1),
              "^Error: Cannot read .*in\\.ipynb: the file was shortened by another program while it was being "
              "read\n$");
  EXPECT_EQ(entries("out"), std::vector<std::string>{});
}

TEST_F(FilesTest, WriteCreatesMissingFoldersAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(write_file(path("x/y/z.txt"), "hello").ok());
  EXPECT_EQ(read_file(path("x/y/z.txt")).value(), "hello");
  EXPECT_EQ(entries("x/y"), std::vector<std::string>{"z.txt"});

  ASSERT_TRUE(write_file(path("x/y/z.txt"), "").ok());
  EXPECT_EQ(read_file(path("x/y/z.txt")).value(), "");
  EXPECT_EQ(entries("x/y"), std::vector<std::string>{"z.txt"});
}

TEST_F(FilesTest, ReplacingKeepsPermissionBitsAndNewFilesFollowTheUmask) {
  ASSERT_TRUE(write_file(path("p"), "old").ok());
  ASSERT_EQ(::chmod(path("p").c_str(), 0640), 0);
  ASSERT_TRUE(write_file(path("p"), "new").ok());
  EXPECT_EQ(fs::status(path("p")).permissions(), fs::perms(0640));
  EXPECT_EQ(read_file(path("p")).value(), "new");

  mode_t old_mask = ::umask(027);
  ASSERT_TRUE(write_file(path("q"), "x").ok());
  ::umask(old_mask);
  EXPECT_EQ(fs::status(path("q")).permissions(), fs::perms(0640));
}

TEST_F(FilesTest, ASymbolicLinkKeepsPointingAtTheReplacedFile) {
  fs::create_directories(dir_ / "real");
  ASSERT_TRUE(write_file(path("real/t.txt"), "old").ok());
  fs::create_symlink("real/t.txt", dir_ / "link");    // relative to the link's folder
  fs::create_symlink(dir_ / "link", dir_ / "link2");  // a chain

  ASSERT_TRUE(write_file(path("link2"), "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link2"));
  EXPECT_EQ(read_file(path("real/t.txt")).value(), "new");
  EXPECT_EQ(entries("real"), std::vector<std::string>{"t.txt"});

  fs::create_symlink("real/created.txt", dir_ / "dangling");
  ASSERT_TRUE(write_file(path("dangling"), "made").ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
  EXPECT_EQ(read_file(path("real/created.txt")).value(), "made");

  fs::create_symlink("loop", dir_ / "loop");
  EXPECT_FALSE(write_file(path("loop"), "x").ok());
}

TEST_F(FilesTest, SpecialFilesAreWrittenDirectly) {
  ASSERT_TRUE(write_file("/dev/null", "discarded").ok());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = read_file(path("fifo")).value(); });
  Status<IoError> written = write_file(path("fifo"), "through the pipe");
  reader.join();
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
}

// /dev/stdout and its kin write to the descriptor the shell set up, never through a rename.
TEST_F(FilesTest, StandardStreamPathsWriteToTheDescriptor) {
  for (std::string name : {"/dev/stdout", "/proc/self/fd/1"}) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    Status<IoError> written = write_file(name, "to the pipe");
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(pipe_fds[1]);
    char buf[64] = {};
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    ::close(pipe_fds[0]);
    ASSERT_TRUE(written.ok()) << name << ": " << written.error().message;
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "to the pipe") << name;
  }

  // An appending descriptor keeps what the file held.
  int fd = ::open(path("log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "first ", 6), 6);
  ASSERT_TRUE(write_file("/dev/fd/" + std::to_string(fd), "second").ok());
  ::close(fd);
  EXPECT_EQ(read_file(path("log")).value(), "first second");
}

TEST_F(FilesTest, UnwritableTargetsAreErrors) {
  ASSERT_TRUE(write_file(path("file"), "x").ok());
  EXPECT_EQ(write_file(path("file/inside"), "y").error().message, "Not a directory");
  EXPECT_EQ(write_file(dir_.string(), "y").error().message, "Is a directory");
  EXPECT_FALSE(create_directories(path("file/sub")).ok());
  EXPECT_TRUE(create_directories(path("d1/d2/")).ok());
  EXPECT_TRUE(fs::is_directory(dir_ / "d1/d2"));
}

// A maker of `lines` numbered lines, handing them on one at a time.
PieceMaker numbered_lines(size_t lines) {
  return [lines](PieceSink& sink) {
    sink.expect(64);
    for (size_t i = 0; i < lines; ++i) {
      sink.buffer() += "line " + std::to_string(i) + " of the text written in pieces\n";
      sink.pass_on();
    }
  };
}

std::string gathered(const PieceMaker& make) {
  PieceSink sink;
  make(sink);
  return std::move(sink.buffer());
}

// Past the file-size limit the write must fail with an error (not SIGXFSZ), keep the old file whole
// and leave no temporary file, whether the text is whole or made in pieces (the error then comes
// from a piece in the middle). Runs in a child so the limit does not touch the test runner.
TEST_F(FilesTest, AFailedWriteLeavesTheOldFileWhole) {
  const std::string old_content = "old content\n";
  ASSERT_TRUE(write_file(path("keep.txt"), old_content).ok());
  for (bool in_pieces : {false, true}) {
    SCOPED_TRACE(in_pieces ? "in pieces" : "whole");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct rlimit limit {
        4096, 4096
      };
      ::setrlimit(RLIMIT_FSIZE, &limit);
      Status<IoError> r = in_pieces ? write_file_in_pieces(path("keep.txt"), numbered_lines(100'000))
                                    : write_file(path("keep.txt"), std::string(100'000, 'n'));
      ::_exit(!r.ok() && r.error().message == "File too large" ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(path("keep.txt")).value(), old_content);
    EXPECT_EQ(entries(), std::vector<std::string>{"keep.txt"});
  }
}

// Text made in pieces lands exactly as the whole text would, wherever it goes: a new file in a new
// folder, a replaced file (its permission bits kept), a file with two hard links (both see it), a
// file behind a symbolic link, a device.
TEST_F(FilesTest, WritingInPiecesGivesWhatWritingTheWholeTextGives) {
  const PieceMaker make = numbered_lines(100'000);  // several pieces
  const std::string expected = gathered(make);
  ASSERT_GT(expected.size(), size_t{3} << 20);

  ASSERT_TRUE(write_file(path("replaced"), "old").ok());
  ASSERT_EQ(::chmod(path("replaced").c_str(), 0640), 0);
  ASSERT_TRUE(write_file(path("linked"), "old").ok());
  fs::create_hard_link(dir_ / "linked", dir_ / "second_link");
  ASSERT_TRUE(write_file(path("target"), "old").ok());
  fs::create_symlink("target", dir_ / "symlink");

  for (const std::string name : {"new/folder/file", "replaced", "linked", "symlink"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write_file_in_pieces(path(name), make).ok());
    EXPECT_EQ(read_file(path(name)).value(), expected);
  }
  EXPECT_EQ(read_file(path("second_link")).value(), expected);
  EXPECT_EQ(read_file(path("target")).value(), expected);
  EXPECT_TRUE(fs::is_symlink(dir_ / "symlink"));
  EXPECT_EQ(fs::status(path("replaced")).permissions(), fs::perms(0640));
  EXPECT_EQ(entries(), (std::vector<std::string>{"linked", "new", "replaced", "second_link", "symlink", "target"}));
  EXPECT_TRUE(write_file_in_pieces("/dev/null", make).ok());
  EXPECT_EQ(gathered(numbered_lines(0)), "");
}

// Replacing a file writes the pieces to the temporary file while the rest is still being made,
// so the whole text is never held at once.
TEST_F(FilesTest, PiecesReachTheTemporaryFileBeforeTheLastIsMade) {
  ASSERT_TRUE(write_file(path("big"), "old").ok());
  uintmax_t written_meanwhile = 0;
  const PieceMaker lines = numbered_lines(100'000);
  ASSERT_TRUE(write_file_in_pieces(path("big"), [&](PieceSink& sink) {
                lines(sink);
                for (const auto& e : fs::directory_iterator(dir_)) {
                  if (e.path().filename() != "big") written_meanwhile = fs::file_size(e.path());
                }
                sink.buffer() += "end\n";
              }).ok());
  EXPECT_GE(written_meanwhile, uintmax_t{2} << 20);
  EXPECT_EQ(read_file(path("big")).value(), gathered(lines) + "end\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"big"});
}

TEST_F(FilesTest, ReadsStandardInputToTheEnd) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::string data(200'000, 's');
  std::thread writer([&] {
    ssize_t n = ::write(pipe_fds[1], data.data(), data.size());
    EXPECT_EQ(n, static_cast<ssize_t>(data.size()));
    ::close(pipe_fds[1]);
  });
  int saved = ::dup(STDIN_FILENO);
  ::dup2(pipe_fds[0], STDIN_FILENO);
  Result<std::string, IoError> in = read_stdin();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(pipe_fds[0]);
  writer.join();
  EXPECT_EQ(in.value(), data);
}

}  // namespace
}  // namespace nbw
