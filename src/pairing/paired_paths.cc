#include "pairing/paired_paths.h"

#include <algorithm>
#include <unordered_set>

namespace nbw {

namespace {

using K = PairingError::Kind;

constexpr std::string_view kRootMarker = "//";

PairingError pairing_error(K kind, std::vector<std::string> args = {}) { return PairingError{kind, std::move(args)}; }

/// (directory, name) at the last "/": no "/" gives an empty directory and the whole text as name.
std::pair<std::string_view, std::string_view> split_at_last_slash(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

/// (stem, extension): the extension is the last dot and what follows it in the last component; a
/// dot that starts the component (a hidden file) and the component ".." have none.
std::pair<std::string_view, std::string_view> split_extension(std::string_view path) {
  size_t name_start = path.rfind('/');
  name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
  std::string_view name = path.substr(name_start);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {path, {}};
  return {path.substr(0, name_start + dot), path.substr(name_start + dot)};
}

/// A prefix split into its root (before the last "//"), directory and file name.
struct PrefixParts {
  std::string_view root;
  std::string_view directory;
  std::string_view file_name;
};

PrefixParts split_prefix(std::string_view prefix) {
  PrefixParts parts;
  std::string_view rest = prefix;
  size_t marker = prefix.rfind(kRootMarker);
  if (marker != std::string_view::npos) {
    parts.root = prefix.substr(0, marker);
    rest = prefix.substr(marker + kRootMarker.size());
  }
  auto [directory, file_name] = split_at_last_slash(rest);
  parts.directory = directory;
  parts.file_name = file_name;
  return parts;
}

/// True when every "/"-separated folder of `folders` is non-empty. A prefix with an empty folder
/// (one starting with "/", or holding "//") would make a relative pair absolute or name no folder.
bool all_folders_named(std::string_view folders) {
  if (folders.empty()) return true;
  return !folders.starts_with('/') && !folders.ends_with('/') && folders.find(kRootMarker) == std::string_view::npos;
}

/// True when `spec` holds a non-empty value for `key` (an empty text counts as absent).
bool has_value(const FormatSpec& spec, std::string_view key) {
  auto it = spec.find(key);
  return it != spec.end() && !(it->second.is_string() && it->second.get_ref<const std::string&>().empty());
}

/// Copies into `format` the keys it lacks from the first entry of `formats` that has its extension
/// and, when both name a format, its format name.
void complete_format(FormatSpec& format, const std::vector<FormatSpec>& formats) {
  std::string_view extension = spec_text(format, "extension");
  std::string_view name = spec_text(format, "format_name");
  for (const FormatSpec& entry : formats) {
    if (spec_text(entry, "extension") != extension) continue;
    std::string_view entry_name = spec_text(entry, "format_name");
    if (!name.empty() && !entry_name.empty() && name != entry_name) continue;
    for (const auto& [key, value] : entry) {
      if (!has_value(format, key)) format[key] = value;
    }
    return;
  }
}

std::vector<std::string> notebook_extension_args(std::string_view path) {
  std::vector<std::string> args{std::string(path)};
  for (std::string_view ext : notebook_extensions()) args.emplace_back(ext);
  return args;
}

/// Folder of the configuration file governing `directory`, when it is a text prefix of `directory`.
std::string_view configuration_root(std::string_view directory, const ConfigEnvironment& env) {
  auto config = find_config_file(std::string(directory), env);
  if (!config) return {};
  std::string_view config_dir = split_at_last_slash(*config).first;
  if (!directory.starts_with(config_dir)) return {};
  return directory.substr(0, config_dir.size());
}

/// The notebook directory while the prefix is taken off it: `absolute` records a leading "/"
/// (kept out of `relative`, so consuming the last folder of "/w" leaves the root, not "").
struct NotebookDirectory {
  bool absolute = false;
  std::string relative;

  std::string text() const { return (absolute ? "/" : "") + relative; }
};

/// Takes the folders of `prefix_dir` off the end of `dir`, last folder first; ".." puts back the
/// folder taken last. `shown` is the directory named in errors.
Status<PairingError> remove_prefix_directory(NotebookDirectory& dir, std::string_view prefix_dir,
                                             std::string_view shown) {
  auto mismatch = [&] {
    return pairing_error(K::InconsistentPrefixDirectory, {std::string(shown), std::string(prefix_dir)});
  };
  if (!all_folders_named(prefix_dir)) return fail(mismatch());
  std::string_view remaining = dir.relative;
  std::vector<std::string_view> before_each_removal;  // `remaining` as it was before each removal
  std::string_view folders = prefix_dir;
  while (true) {
    size_t slash = folders.rfind('/');
    std::string_view expected = slash == std::string_view::npos ? folders : folders.substr(slash + 1);
    if (expected == "..") {
      if (before_each_removal.empty()) return fail(mismatch());
      remaining = before_each_removal.back();
      before_each_removal.pop_back();
    } else {
      auto [parent, actual] = split_at_last_slash(remaining);
      if (actual != expected) return fail(mismatch());
      before_each_removal.push_back(remaining);
      remaining = parent;
    }
    if (slash == std::string_view::npos) break;
    folders = folders.substr(0, slash);
  }
  dir.relative = std::string(remaining);
  return Unit{};
}

/// Replaces the last occurrence of the folder path `root` in `dir` by the marker "//".
Status<PairingError> mark_prefix_root(NotebookDirectory& dir, std::string_view root) {
  auto mismatch = [&] { return pairing_error(K::InconsistentPrefixRoot, {dir.text(), std::string(root)}); };
  if (!all_folders_named(root)) return fail(mismatch());
  std::string long_root = "/" + std::string(root) + "/";
  std::string long_dir = "/" + dir.relative + "/";
  size_t at = long_dir.rfind(long_root);
  if (at == std::string::npos) return fail(mismatch());
  std::string marked = long_dir.substr(0, at) + "/" + std::string(kRootMarker) + long_dir.substr(at + long_root.size());
  std::string_view trimmed = marked;
  if (trimmed.starts_with('/')) trimmed.remove_prefix(1);
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  dir.relative = std::string(trimmed);
  return Unit{};
}

/// Joins the parts of a base path back together.
std::string join_base(std::string_view base_dir, const NotebookDirectory& dir, std::string_view file) {
  std::string directory;
  if (dir.absolute && dir.relative.empty()) {
    if (base_dir.empty()) return "/" + std::string(file);  // the file-system root
    directory = base_dir;
  } else {
    directory = std::string(base_dir) + dir.text();
  }
  return directory.empty() ? std::string(file) : directory + "/" + std::string(file);
}

/// Climbs one folder up from `directory`: "/w/x" gives "/w", "/w" gives "/", "x" gives "", and a
/// relative directory with nothing left to climb gains a "..". False above the file-system root.
bool climb_one_folder(std::string& directory) {
  while (directory.size() > 1 && directory.ends_with('/')) directory.pop_back();
  if (directory == "/") return false;
  if (directory.empty() || directory == ".." || directory.ends_with("/..")) {
    directory += directory.empty() ? ".." : "/..";
    return true;
  }
  size_t slash = directory.rfind('/');
  if (slash == std::string::npos)
    directory.clear();
  else
    directory.resize(slash == 0 ? 1 : slash);
  return true;
}

}  // namespace

Result<std::string, PairingError> compute_base_path(std::string_view main_path, const FormatSpec& main_format,
                                                    const std::vector<FormatSpec>& formats,
                                                    const ConfigEnvironment& env) {
  auto [stem, ext] = split_extension(main_path);
  FormatSpec format = main_format;
  if (spec_text(format, "extension").empty()) {
    if (!is_notebook_extension(ext))
      return fail(pairing_error(K::NonNotebookExtension, notebook_extension_args(main_path)));
    format["extension"] = std::string(ext);
  }
  if (spec_text(format, "extension") != ext) {
    return fail(
        pairing_error(K::InconsistentExtension, {std::string(main_path), std::string(spec_text(format, "extension"))}));
  }
  complete_format(format, formats.empty() ? std::vector<FormatSpec>{format} : formats);

  std::string_view base = stem;
  std::string_view suffix = spec_text(format, "suffix");
  if (!suffix.empty()) {
    if (!base.ends_with(suffix)) {
      return fail(pairing_error(K::InconsistentSuffix, {std::string(base), std::string(suffix)}));
    }
    base.remove_suffix(suffix.size());
  }
  std::string_view prefix = spec_text(format, "prefix");
  if (prefix.empty()) return std::string(base);
  PrefixParts parts = split_prefix(prefix);

  size_t slash = base.rfind('/');
  std::string_view notebook_dir = slash == std::string_view::npos ? std::string_view() : base.substr(0, slash);
  std::string_view notebook_file = slash == std::string_view::npos ? base : base.substr(slash + 1);
  std::string_view base_dir;
  if (!notebook_dir.empty()) {
    base_dir = configuration_root(notebook_dir, env);
    notebook_dir.remove_prefix(base_dir.size());
  }

  if (!parts.file_name.empty()) {
    if (!notebook_file.starts_with(parts.file_name)) {
      return fail(pairing_error(K::InconsistentPrefix, {std::string(notebook_file), std::string(parts.file_name)}));
    }
    notebook_file.remove_prefix(parts.file_name.size());
  }

  NotebookDirectory dir;
  dir.absolute = slash == 0 || notebook_dir.starts_with('/');
  dir.relative = std::string(notebook_dir.starts_with('/') ? notebook_dir.substr(1) : notebook_dir);
  if (!parts.directory.empty()) {
    auto removed = remove_prefix_directory(dir, parts.directory, notebook_dir);
    if (!removed.ok()) return fail(std::move(removed).error());
  }
  if (!parts.root.empty()) {
    auto marked = mark_prefix_root(dir, parts.root);
    if (!marked.ok()) return fail(std::move(marked).error());
  }
  return join_base(base_dir, dir, notebook_file);
}

Result<std::string, PairingError> compose_full_path(std::string_view base, const FormatSpec& format) {
  std::string_view ext = spec_text(format, "extension");
  if (ext.empty()) ext = ".ipynb";
  std::string_view suffix = spec_text(format, "suffix");
  std::string_view prefix = spec_text(format, "prefix");
  bool base_has_root = base.find(kRootMarker) != std::string_view::npos;
  auto incompatible = [&] {
    return pairing_error(K::IncompatiblePrefixRoot, {std::string(base), format_to_string(format)});
  };

  std::string path;
  if (prefix.empty()) {
    // A base that holds a prefix root's marker names no folder without a root to put there.
    if (base_has_root) return fail(incompatible());
    path = base;
  } else {
    PrefixParts parts = split_prefix(prefix);
    if (parts.root.empty() == base_has_root || !all_folders_named(parts.root)) return fail(incompatible());
    std::string directory;
    std::string_view name;
    if (!parts.root.empty()) {
      size_t marker = base.rfind(kRootMarker);
      auto [right_dir, right_name] = split_at_last_slash(base.substr(marker + kRootMarker.size()));
      directory = std::string(base.substr(0, marker)) + std::string(parts.root) + "/" + std::string(right_dir);
      name = right_name;
    } else {
      size_t slash = base.rfind('/');
      if (slash == std::string_view::npos) {
        name = base;
      } else {
        directory = base.substr(0, slash == 0 ? 1 : slash);  // "/a" lives in "/", not in ""
        name = base.substr(slash + 1);
      }
    }
    std::string file_name = std::string(parts.file_name) + std::string(name);
    std::string_view prefix_dir = parts.directory;
    if (!prefix_dir.empty()) {
      if (!all_folders_named(prefix_dir)) {
        return fail(pairing_error(K::InconsistentPrefixDirectory, {directory, std::string(prefix_dir)}));
      }
      const std::string start = directory;
      while (prefix_dir == ".." || prefix_dir.starts_with("../")) {
        if (!climb_one_folder(directory)) {
          return fail(pairing_error(K::InconsistentPrefixDirectory, {start, std::string(parts.directory)}));
        }
        prefix_dir.remove_prefix(std::min<size_t>(3, prefix_dir.size()));
      }
      if (!directory.empty() && !directory.ends_with('/') && !prefix_dir.empty()) directory += '/';
      directory += prefix_dir;
    }
    if (!directory.empty() && !directory.ends_with('/')) directory += '/';
    path = directory + file_name;
  }
  path += suffix;
  path += ext;
  return path;
}

Result<std::vector<PairedPath>, PairingError> list_paired_paths(std::string_view main_path, const FormatSpec& format,
                                                                const std::vector<FormatSpec>& formats,
                                                                const ConfigEnvironment& env) {
  if (formats.empty()) {
    FormatSpec own;
    own["extension"] = std::string(split_extension(main_path).second);
    return std::vector<PairedPath>{{std::string(main_path), std::move(own)}};
  }
  auto base = compute_base_path(main_path, format, formats, env);
  if (!base.ok()) return fail(std::move(base).error());
  std::vector<PairedPath> pairs;
  pairs.reserve(formats.size());
  bool includes_main = false;
  for (const FormatSpec& entry : formats) {
    auto path = compose_full_path(*base, entry);
    if (!path.ok()) return fail(std::move(path).error());
    includes_main = includes_main || *path == main_path;
    pairs.push_back({std::move(path).value(), entry});
  }
  if (!includes_main) {
    return fail(pairing_error(K::CurrentPathNotInPairs,
                              {std::string(main_path), format_to_string(format), format_list_to_string(formats)}));
  }
  std::unordered_set<std::string_view> seen;
  for (const PairedPath& pair : pairs) {
    if (!seen.insert(pair.path).second) return fail(pairing_error(K::DuplicatePairedPaths));
  }
  return pairs;
}

}  // namespace nbw
