// The project a notebook belongs to, and keeping the files a sync writes inside it.
#pragma once

#include <string>

#include "pairing/config.h"
#include "util/result.h"

namespace nbw {

/// The folder that holds the project of the notebook at `notebook_path`, absolute and without "."
/// or ".." steps: the folder of the configuration file that governs the notebook (when that folder
/// encloses it), else the nearest enclosing git work tree (a folder holding ".git"), else
/// `own_folder` (the folder the paired files are placed from; the notebook's folder when empty).
std::string project_root(const std::string& notebook_path, const ConfigEnvironment& env,
                         const std::string& own_folder = {});

/// Fails with a message naming `path` and `root` when writing `path` could reach outside `root`:
/// by its name when `name_must_be_inside`, and always when its name lies inside but symbolic
/// links on the way (or a link at `path` itself, dangling or not) resolve outside. A path whose
/// name lies outside is accepted when the name is not checked.
Status<std::string> check_inside_project(const std::string& path, const std::string& root, bool name_must_be_inside,
                                         const ConfigEnvironment& env);

}  // namespace nbw
