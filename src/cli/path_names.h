// The pieces of a file path the driver names files by: folder, file name, stem and extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nbw {

/// The final component of `path`, ignoring trailing slashes; none for "", "/", "." or "..".
std::optional<std::string_view> path_file_name(std::string_view path);

/// The folder part of `path` (before its final component): "" when there is none ("a.ipynb"),
/// "/" for a file at the root.
std::string_view path_directory(std::string_view path);

/// The text after the last dot of the file name, when that dot is neither its first nor its last
/// character ("a.py" -> "py"; ".bashrc", "a." and "a" have none).
std::optional<std::string_view> path_extension(std::string_view path);

/// The file name up to its last dot ("a.nb.py" -> "a.nb", "a." -> "a", ".bashrc" stays whole);
/// none when there is no file name.
std::optional<std::string_view> path_stem(std::string_view path);

/// `name` placed in `directory`; just `name` when the directory is "" (never a "./" in front).
std::string join_path(std::string_view directory, std::string_view name);

}  // namespace nbw
