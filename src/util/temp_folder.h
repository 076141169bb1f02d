// A private temporary folder that disappears with everything in it when its owner goes.
#pragma once

#include <string>
#include <string_view>

#include "util/files.h"
#include "util/result.h"

namespace nbw {

/// A folder made with mode 0700 under a base folder and removed, with all it holds, when the
/// object ends (moved-from objects own nothing).
class TempFolder {
 public:
  /// Makes a fresh folder named `prefix` plus six random characters inside `base`.
  static Result<TempFolder, IoError> create(const std::string& base, std::string_view prefix);

  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  /// The folder's path: `base` joined with its name.
  const std::string& path() const { return path_; }

 private:
  explicit TempFolder(std::string path) : path_(std::move(path)) {}
  void remove();

  std::string path_;
};

/// The system's folder for temporary files as an absolute path ($TMPDIR when it names one, else /tmp).
std::string system_temp_folder();

}  // namespace nbw
