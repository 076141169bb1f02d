/*
 * Ties the life of a directory on disk to a path string: a non-empty path means the folder is
 * owned and will be deleted, an empty one means nothing is owned. Creation obtains the path from
 * mkdtemp, a move hands it over and empties the source, and both destruction and move assignment
 * end in the same removal routine, which clears the path when done.
 */
#include "util/temp_folder.h"

#include <stdlib.h>
#include <string.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace nbw {

Result<TempFolder, IoError> TempFolder::create(const std::string& base, std::string_view prefix) {
  std::string pattern = base;
  if (!pattern.ends_with('/')) pattern += '/';
  pattern.append(prefix).append("XXXXXX");
  // mkdtemp writes the chosen characters over the six X's, so it needs a writable, null-terminated
  // buffer, from which the final name is read back.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return fail(IoError{strerror(errno)});
  return TempFolder(std::string(name.data()));
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far goes first, since its path is about to be overwritten and nothing
    // else would delete it.
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempFolder::~TempFolder() { remove(); }

void TempFolder::remove() {
  if (path_.empty()) return;
  namespace fs = std::filesystem;
  std::error_code error;
  fs::remove_all(path_, error);
  if (error) {
    // Whatever ran in the folder may have taken away write permission on folders inside it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::recursive_directory_iterator it(path_, error), end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      // The iterator yields a folder before it descends, so access is granted in time for the next
      // increment to open it. Links are left out because changing permissions through one would
      // alter its target, which may lie elsewhere.
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(path_, error);
  }
  path_.clear();
}

std::string system_temp_folder() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error || base.empty()) return "/tmp";
  std::filesystem::path absolute = std::filesystem::absolute(base, error);
  if (error) return "/tmp";
  // Normalising `/var/tmp/` keeps the last slash, so the loop below strips it; a lone `/` stays.
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

}  // namespace nbw
