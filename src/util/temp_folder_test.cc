/*
 * Exercises temporary folders on the real file system: mode, transfer of ownership by move, and
 * deletion with all contents but without touching what a link points to. It also checks that a
 * missing base gives an error and that the system folder has the form other paths can be joined
 * to.
 */
#include "util/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace nbw {
namespace {

namespace fs = std::filesystem;

TEST(TempFolder, IsPrivateAndGoesWithEverythingInIt) {
  // Declared outside the block so that the location can still be checked once each owner has
  // ended.
  std::string path;
  {
    auto made = TempFolder::create(system_temp_folder(), "temp-folder-test-");
    ASSERT_TRUE(made.ok()) << made.error().message;
    TempFolder folder = std::move(made).value();
    path = folder.path();
    EXPECT_TRUE(path.starts_with(system_temp_folder() + "/temp-folder-test-")) << path;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // What a command may leave behind: files, a folder it made read-only, a link out of the folder.
    ASSERT_TRUE(write_file(path + "/a.py", "x = 1\n").ok());
    // Relies on write_file to create the missing `locked` folder.
    ASSERT_TRUE(write_file(path + "/locked/inner.txt", "data").ok());
    // Without write permission on `locked` an ordinary user cannot delete inner.txt, so the first
    // removal attempt fails and the pass that restores permissions has to do its work.
    fs::permissions(path + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto outside = TempFolder::create(system_temp_folder(), "temp-folder-outside-");
    ASSERT_TRUE(outside.ok());
    ASSERT_TRUE(write_file(outside->path() + "/keep.txt", "kept").ok());
    fs::create_directory_symlink(outside->path(), path + "/link");

    // An optional lets the new owner be ended at a chosen moment, while `outside` is still alive
    // and can be inspected.
    std::optional<TempFolder> moved(std::move(folder));
    EXPECT_EQ(moved->path(), path);
    EXPECT_TRUE(folder.path().empty());
    moved.reset();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(outside->path() + "/keep.txt")) << "removal must not follow links";
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(TempFolder, MissingBaseIsAnError) {
  // mkdtemp creates just the last path component, so a base that does not exist makes it fail.
  auto made = TempFolder::create("/nonexistent-nbweaver-base", "x-");
  EXPECT_FALSE(made.ok());
}

TEST(TempFolder, SystemFolderIsAbsolute) {
  std::string base = system_temp_folder();
  EXPECT_TRUE(base.starts_with('/')) << base;
  // The root folder is the one path allowed to end in a slash.
  EXPECT_TRUE(base == "/" || !base.ends_with('/')) << base;
}

}  // namespace
}  // namespace nbw
