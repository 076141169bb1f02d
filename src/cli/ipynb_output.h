// Which layout the .ipynb files and texts written by the command line get.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_error.h"
#include "cli/options.h"
#include "model/ipynb_layout.h"
#include "pairing/config.h"
#include "util/result.h"

namespace nbw {

/// The option key naming the layout of new .ipynb files.
inline constexpr std::string_view kIpynbLayoutOption = "ipynb_layout";

/// The layout `--opt ipynb_layout=...` asks for (the last one given); none when absent, an error
/// when the value is neither "nbweaver" nor "jupyter".
Result<std::optional<IpynbLayout>, CliError> requested_ipynb_layout(const Cli& cli);

/// The layout of an .ipynb written to `path`: the layout of the file already there, else the one
/// `--opt ipynb_layout` names, else the `ipynb_layout` of `config` (when null: of the configuration
/// governing `path`), else nbweaver's.
IpynbLayout ipynb_layout_for_file(const Cli& cli, const std::string& path, const NbweaverConfig* config = nullptr);

/// The layout of an .ipynb printed on standard output, the one a new file would get: the one
/// `--opt ipynb_layout` names, else the `ipynb_layout` of the configuration governing `input_path`
/// (when there is one), else nbweaver's.
IpynbLayout ipynb_layout_for_stdout(const Cli& cli, const std::optional<std::string>& input_path);

/// Writes the notebook to `path` in `ipynb_layout_for_file(cli, path, config)`.
Status<IoError> write_ipynb_output(const Cli& cli, const std::string& path, const Notebook& nb,
                                   const NbweaverConfig* config = nullptr);

}  // namespace nbw
