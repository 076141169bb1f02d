/*
 * Splits and joins paths purely as text, without asking the file system. The extension and stem
 * are both cut from what path_file_name returns, so a dot in a folder name never counts. Returned
 * views point into the caller's characters and must not outlive them.
 */
#include "cli/path_names.h"

namespace nbw {

namespace {

// Stops at one character so that "/" and "//" both end as "/", not as an empty path.
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::optional<std::string_view> path_file_name(std::string_view path) {
  path = without_trailing_slashes(path);
  size_t slash = path.rfind('/');
  // For "/" the part after the slash is empty, which the next check turns into none.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::string_view path_directory(std::string_view path) {
  path = without_trailing_slashes(path);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // Cutting at position 0 would give "", the answer for a path without a folder.
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::optional<std::string_view> path_extension(std::string_view path) {
  std::optional<std::string_view> name = path_file_name(path);
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name->size()) return std::nullopt;
  return name->substr(dot + 1);
}

std::optional<std::string_view> path_stem(std::string_view path) {
  std::optional<std::string_view> name = path_file_name(path);
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

std::string join_path(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string joined(directory);
  // back() needs a non-empty string, which the early return above ensures.
  if (joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

}  // namespace nbw
