/*
 * Finds the folder that bounds a notebook's project and decides whether a path to be written stays
 * within it. Paths are first made absolute by name alone, then compared step by step. The check
 * also follows symbolic links on disk for both the path and the root, because a name that lies
 * inside can still lead elsewhere. Nothing is created or changed here, so an answer holds for the
 * links as they were during the call.
 */
#include "pairing/project_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace nbw {

namespace {

// Links in a loop supply new steps endlessly, so this count is what ends the walk.
constexpr int kMaxSymlinkHops = 40;

// Empty steps vanish: "/a//b/" gives "a" and "b".
std::vector<std::string> split_steps(std::string_view path) {
  std::vector<std::string> steps;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > at) steps.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return steps;
}

// The parent of "/" is "/", so ".." cannot climb past the top.
std::string parent_of(const std::string& dir) {
  size_t slash = dir.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : dir.substr(0, slash);
}

std::string child_of(const std::string& dir, std::string_view name) {
  return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
}

// `path` made absolute against the working directory, its "." and ".." steps taken by name.
std::string normal_absolute(const std::string& path, const ConfigEnvironment& env) {
  std::string full = path;
  if (!path.starts_with('/')) full = env.working_directory.value_or("/") + "/" + path;
  std::string out = "/";
  for (const std::string& step : split_steps(full)) {
    if (step == ".") continue;
    out = step == ".." ? parent_of(out) : child_of(out, step);
  }
  return out;
}

// The absolute `path` with every symbolic link met on the way replaced by what it points to,
// including a last link whose target does not exist yet (writing through it would create that
// target). Steps past the first missing folder are taken by name. None on a link loop.
std::optional<std::string> resolve_links(const std::string& path) {
  std::deque<std::string> steps;
  for (std::string& step : split_steps(path)) steps.push_back(std::move(step));
  std::string out = "/";
  bool missing = false;
  int hops = 0;
  while (!steps.empty()) {
    std::string step = std::move(steps.front());
    steps.pop_front();
    if (step == ".") continue;
    if (step == "..") {
      out = parent_of(out);
      continue;
    }
    std::string next = child_of(out, step);
    struct stat info {};
    bool found = !missing && ::lstat(next.c_str(), &info) == 0;
    // Once set this stays set, as `found` requires it to be false.
    missing = !found;
    if (!found || !S_ISLNK(info.st_mode)) {
      out = std::move(next);
      continue;
    }
    if (++hops > kMaxSymlinkHops) return std::nullopt;
    // Some file systems report size 0 for a link, hence the fallback. The extra byte reveals a
    // target that grew meanwhile: a full buffer may be cut short and is refused.
    std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
    ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
    std::string_view link(target.data(), static_cast<size_t>(n));
    std::vector<std::string> link_steps = split_steps(link);
    // The target's steps go before those still waiting. With "/w/nb" linking to "../data",
    // "/w/nb/a" continues from "/w" with "..", "data", "a" and ends at "/data/a".
    steps.insert(steps.begin(), link_steps.begin(), link_steps.end());
    if (link.starts_with('/')) out = "/";
  }
  return out;
}

bool is_inside(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  // The slash test keeps "/w/proj2" out of "/w/proj"; the index is valid because `path` is longer
  // than `root` here.
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

bool exists(const std::string& path) {
  struct stat info {};
  // lstat does not follow links, so a dangling one counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string project_root(const std::string& notebook_path, const ConfigEnvironment& env,
                         const std::string& own_folder) {
  std::string notebook_dir = parent_of(normal_absolute(notebook_path, env));
  if (std::optional<std::string> config = find_config_file(notebook_path, env)) {
    std::string config_dir = parent_of(normal_absolute(*config, env));
    // A configuration file found elsewhere, such as a user-wide one, does not define the project.
    if (is_inside(notebook_dir, config_dir)) return config_dir;
  }
  for (std::string dir = notebook_dir;; dir = parent_of(dir)) {
    if (exists(child_of(dir, ".git"))) return dir;
    if (dir == "/") break;
  }
  return own_folder.empty() ? notebook_dir : normal_absolute(own_folder, env);
}

Status<std::string> check_inside_project(const std::string& path, const std::string& root, bool name_must_be_inside,
                                         const ConfigEnvironment& env) {
  std::string named = normal_absolute(path, env);
  std::string named_root = normal_absolute(root, env);
  if (!is_inside(named, named_root)) {
    // Returns before any link is followed.
    if (!name_must_be_inside) return Unit{};
    return fail("the paired file " + path + " is outside the project root " + named_root +
                " (formats stored in a notebook may not write outside its project; give them with "
                "--set-formats or in a configuration file to do so)");
  }
  std::optional<std::string> resolved = resolve_links(named);
  // The root is resolved as well; otherwise a project reached through a link would seem to lie
  // outside itself.
  std::optional<std::string> resolved_root = resolve_links(named_root);
  if (!resolved || !resolved_root) {
    return fail("the paired file " + path + " cannot be resolved: too many levels of symbolic links");
  }
  if (!is_inside(*resolved, *resolved_root)) {
    return fail("the paired file " + path + " leads through a symbolic link to " + *resolved +
                ", outside the project root " + named_root);
  }
  return Unit{};
}

}  // namespace nbw
