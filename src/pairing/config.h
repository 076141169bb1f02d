// Finding the configuration file that governs a notebook, and reading it (TOML, YAML or JSON).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format_spec.h"
#include "model/ipynb_layout.h"
#include "util/result.h"

namespace nbw {

/// The process facts the configuration search depends on. Read once (`from_process`) by the
/// command line and handed down, so nothing below it consults the real environment.
struct ConfigEnvironment {
  /// Set variables by name; a variable that is absent here counts as unset.
  std::map<std::string, std::string, std::less<>> variables;
  /// The current working directory, absolute; none when it cannot be determined.
  std::optional<std::string> working_directory;

  /// The six variables the search reads (unset or non-UTF-8 values left out) and the working directory.
  static ConfigEnvironment from_process();

  /// The value of `name`, or none when unset.
  std::optional<std::string_view> get(std::string_view name) const;
};

/// The configuration record; an absent key leaves its field empty, and no field has a default.
struct NbweaverConfig {
  std::optional<std::string> formats;
  std::optional<std::string> default_nbweaver_formats;
  std::optional<std::string> preferred_nbweaver_formats_save;
  std::optional<std::string> preferred_nbweaver_formats_read;
  std::optional<std::string> notebook_metadata_filter;
  std::optional<std::string> default_notebook_metadata_filter;
  std::optional<bool> hide_notebook_metadata;
  std::optional<bool> root_level_metadata_as_raw_cell;
  std::optional<std::string> root_level_metadata_filter;
  std::optional<std::string> cell_metadata_filter;
  std::optional<std::string> default_cell_metadata_filter;
  std::optional<bool> comment_magics;
  std::optional<bool> split_at_heading;
  std::optional<bool> sphinx_convert_rst2md;
  std::optional<bool> doxygen_equation_markers;
  std::optional<double> outdated_text_notebook_margin;
  std::optional<std::string> cm_config_log_level;
  std::optional<std::string> cell_markers;
  std::optional<std::string> default_cell_markers;
  std::optional<std::vector<std::string>> notebook_extensions;
  std::optional<std::string> custom_cell_magics;
  std::optional<IpynbLayout> ipynb_layout;  // the layout of new .ipynb files

  bool operator==(const NbweaverConfig&) const = default;
};

/// The format options `config` sets (its filters, booleans, cell markers and custom cell magics under
/// their format-option names; `sphinx_convert_rst2md` as `rst2md`, which only the sphinx format reads).
/// They rank below the command line's and the notebook's own.
FormatSpec config_format_options(const NbweaverConfig& config);

/// Why a configuration file could not be loaded: `message` is shown ("Invalid Nbweaver
/// configuration in {path}"), `cause` is the lower error's text (empty when there is none).
struct ConfigError {
  std::string message;
  std::string cause;
};

/// CONFIG_FILE_NAMES: the eleven file names probed inside one directory, in probing order.
const std::vector<std::string_view>& config_file_names();

/// Largest configuration file read; a bigger one is refused as unreadable.
inline constexpr size_t kMaxConfigFileSize = 16u << 20;

/// The configuration file for `notebook_path` (a file or a directory, relative or absolute): the
/// first accepted name in the notebook's folder or the nearest parent, stopping at the ceiling
/// directories, else in the user and system configuration directories. Never fails; none when
/// nothing is found. A "pyproject.toml" counts only when it holds a [tool.nbweaver] table.
std::optional<std::string> find_config_file(const std::string& notebook_path, const ConfigEnvironment& env);

/// Reads the file at `path` as TOML, YAML or JSON (chosen by its name) into a checked record.
/// Unreadable, unparsable, wrongly typed or oversized files give an error, never a partial record.
Result<NbweaverConfig, ConfigError> load_config_file(const std::string& path);

/// Reads configuration `text` the way the file at `path` would be read (its name chooses TOML, YAML
/// or JSON); text that is not UTF-8 is refused like an unreadable file.
Result<NbweaverConfig, ConfigError> parse_config_text(const std::string& path, std::string_view text);

/// The configuration of `notebook_path`: none when no file is found or when the notebook is itself
/// that file, else what `load_config_file` gives.
Result<std::optional<NbweaverConfig>, ConfigError> load_config_for(const std::string& notebook_path,
                                                                   const ConfigEnvironment& env);

}  // namespace nbw
