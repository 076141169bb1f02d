/*
 * Chooses the layout of .ipynb output by asking one source after another and returning at the
 * first answer. Each source gives an optional, so "no opinion" simply passes the question on, and
 * the configuration is loaded from disk only when the earlier sources are silent and the caller
 * supplied none.
 */
#include "cli/ipynb_output.h"

#include "util/utf8.h"

namespace nbw {

namespace {

// Built on the first call and kept until the process ends, so each configuration lookup shares one
// environment object.
const ConfigEnvironment& process_environment() {
  static const ConfigEnvironment environment = ConfigEnvironment::from_process();
  return environment;
}

// The layout the configuration governing `path` names; one that fails to load counts as none.
std::optional<IpynbLayout> configured_layout(const std::string& path) {
  Result<std::optional<NbweaverConfig>, ConfigError> loaded = load_config_for(path, process_environment());
  // Two levels of absence: the outer one is a failed load, the inner one a path with no
  // configuration.
  if (!loaded || !*loaded) return std::nullopt;
  return (*loaded)->ipynb_layout;
}

// Drops the error, so an invalid value counts as no request here; call requested_ipynb_layout
// directly to report it.
std::optional<IpynbLayout> option_layout(const Cli& cli) {
  Result<std::optional<IpynbLayout>, CliError> requested = requested_ipynb_layout(cli);
  return requested ? *requested : std::nullopt;
}

}  // namespace

Result<std::optional<IpynbLayout>, CliError> requested_ipynb_layout(const Cli& cli) {
  std::optional<IpynbLayout> layout;
  for (const std::string& entry : cli.format_options) {
    size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    if (trim_unicode(std::string_view(entry).substr(0, equals)) != kIpynbLayoutOption) continue;
    std::string_view value = trim_unicode(std::string_view(entry).substr(equals + 1));
    layout = parse_ipynb_layout(value);
    // Returns at the first bad value, even if a later entry would be valid.
    if (!layout) {
      return fail(
          CliError("Invalid value for ipynb_layout: '" + std::string(value) + "' (expected 'nbweaver' or 'jupyter')"));
    }
  }
  return layout;
}

IpynbLayout ipynb_layout_for_file(const Cli& cli, const std::string& path, const NbweaverConfig* config) {
  if (std::optional<IpynbLayout> existing = existing_ipynb_layout(path)) return *existing;
  if (std::optional<IpynbLayout> requested = option_layout(cli)) return *requested;
  // A config passed in is final: if it names no layout, no other is searched for by path.
  std::optional<IpynbLayout> configured = config ? config->ipynb_layout : configured_layout(path);
  return configured.value_or(IpynbLayout::Nbweaver);
}

IpynbLayout ipynb_layout_for_stdout(const Cli& cli, const std::optional<std::string>& input_path) {
  if (std::optional<IpynbLayout> requested = option_layout(cli)) return *requested;
  std::optional<IpynbLayout> configured = input_path ? configured_layout(*input_path) : std::nullopt;
  return configured.value_or(IpynbLayout::Nbweaver);
}

Status<IoError> write_ipynb_output(const Cli& cli, const std::string& path, const Notebook& nb,
                                   const NbweaverConfig* config) {
  // The layout argument is evaluated before the write begins, so the old file is still there to be
  // inspected.
  return write_ipynb_file(path, nb, ipynb_layout_for_file(cli, path, config));
}

}  // namespace nbw
