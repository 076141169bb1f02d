// Replacing files: a failed write leaves the old file whole and no temporary file behind; links,
// devices and permission bits are respected.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e_support.h"

namespace nbw::e2e {
namespace {

using ::testing::StartsWith;

using AtomicWrite = E2eTest;

namespace fs = std::filesystem;

// A notebook of about 2 MB, far above the file-size limits used below.
std::string big_notebook() {
  return R"({"cells": [{"cell_type": "markdown", "metadata": {}, "source": ")" + std::string(2 << 20, 'x') +
         R"("}], "metadata": {}, "nbformat": 4, "nbformat_minor": 5})";
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(AtomicWrite, AFileSizeLimitLeavesTheOldFileWholeAndNoTemporaryFile) {
  write("big.ipynb", big_notebook());
  write("out.ipynb", "old content");
  // dash counts ulimit -f in blocks of 512 bytes: 64 KB here.
  CommandResult r = shell("ulimit -f 128; exec \"$NBWEAVER\" -q --to ipynb -o out.ipynb big.ipynb");
  EXPECT_EQ(r.signal, 0) << "killed instead of reporting the failure";
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: "));
  EXPECT_EQ(read("out.ipynb"), "old content");
  EXPECT_EQ(list(), (std::vector<std::string>{"big.ipynb", "out.ipynb"}));

  // Without an old file, nothing at all is left.
  r = shell("ulimit -f 128; exec \"$NBWEAVER\" -q --to ipynb -o new.ipynb big.ipynb");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(list(), (std::vector<std::string>{"big.ipynb", "out.ipynb"}));

  // The same write succeeds without the limit.
  r = nbweaver({"-q", "--to", "ipynb", "-o", "out.ipynb", "big.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_GT(read("out.ipynb").size(), size_t{2} << 20);
}

TEST_F(AtomicWrite, AnOutputThatCannotBeAFileFailsCleanly) {
  write("a.ipynb", small_notebook());
  write("folder/keep.txt", "kept");
  CommandResult r = nbweaver({"-q", "-o", "folder", "a.ipynb"});  // a folder cannot be replaced by a file
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: "));
  EXPECT_EQ(read("folder/keep.txt"), "kept");
  EXPECT_EQ(list(), (std::vector<std::string>{"a.ipynb", "folder"}));

  r = nbweaver({"-q", "-o", "a.ipynb/inside.ipynb", "a.ipynb"});  // a file where a folder is needed
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(read("a.ipynb"), small_notebook());
}

TEST_F(AtomicWrite, ASymbolicLinkKeepsPointingAtTheReplacedFile) {
  write("a.ipynb", small_notebook());
  write("real/target.ipynb", "old content");
  fs::create_symlink("real/target.ipynb", path("link.ipynb"));
  CommandResult r = nbweaver({"--to", "ipynb", "-o", "link.ipynb", "a.ipynb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, testing::EndsWith("[nbweaver] Wrote link.ipynb\n"));
  EXPECT_TRUE(fs::is_symlink(path("link.ipynb")));
  EXPECT_EQ(fs::read_symlink(path("link.ipynb")), "real/target.ipynb");
  EXPECT_EQ(read("real/target.ipynb"), nbweaver({"-o", "-", "a.ipynb"}).out);
  EXPECT_EQ(list(), (std::vector<std::string>{"a.ipynb", "link.ipynb", "real"}));
}

TEST_F(AtomicWrite, DevicesAreWrittenDirectly) {
  write("a.ipynb", small_notebook());
  CommandResult r = nbweaver({"--to", "ipynb", "-o", "/dev/null", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, testing::EndsWith("[nbweaver] Wrote /dev/null\n"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // Standard output here is a pipe: written into, never renamed over.
  r = nbweaver({"-q", "--to", "ipynb", "-o", "/dev/stdout", "a.ipynb"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, nbweaver({"-o", "-", "a.ipynb"}).out);
}

TEST_F(AtomicWrite, PermissionBitsOfAnExistingFileAreKept) {
  write("a.ipynb", small_notebook());
  for (mode_t mode : {0600, 0640, 0755}) {
    write("out.ipynb", "old");
    ASSERT_EQ(::chmod(path("out.ipynb").c_str(), mode), 0);
    CommandResult r = nbweaver({"-q", "-o", "out.ipynb", "a.ipynb"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(mode_of(path("out.ipynb")), mode);
    EXPECT_NE(read("out.ipynb"), "old");
  }
  // A new file gets the usual bits: 0666 less the umask.
  mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  ASSERT_EQ(nbweaver({"-q", "-o", "fresh.ipynb", "a.ipynb"}).exit_status, 0);
  EXPECT_EQ(mode_of(path("fresh.ipynb")), 0666 & ~umask_now);
}

TEST_F(AtomicWrite, AnUnwritableFolderIsReportedAndLeftAlone) {
  write("a.ipynb", small_notebook());
  write("locked/out.ipynb", "old content");
  ASSERT_EQ(::chmod(path("locked").c_str(), 0555), 0);
  // Root writes anywhere: then the tool runs as "nobody", for whom the folder is as closed as intended.
  std::string as_user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  CommandResult r = shell(as_user + "\"$NBWEAVER\" -q -o locked/out.ipynb a.ipynb");
  ::chmod(path("locked").c_str(), 0755);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_THAT(r.err, StartsWith("Error: "));
  EXPECT_EQ(read("locked/out.ipynb"), "old content");
  EXPECT_EQ(std::distance(fs::directory_iterator(path("locked")), fs::directory_iterator()), 1);  // no temporary
}

}  // namespace
}  // namespace nbw::e2e
