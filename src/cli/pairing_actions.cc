#include "cli/pairing_actions.h"

#include "cli/messages.h"

namespace nbw {

namespace {

// The object `metadata[name]`, created empty when absent; null when the member is not an object,
// which the edits then leave alone.
Json* object_member(Json& metadata, const std::string& name) {
  auto it = metadata.find(name);
  if (it == metadata.end()) it = metadata.emplace(name, Json::object()).first;
  return it->is_object() ? &*it : nullptr;
}

void set_formats(const Cli& cli, Notebook& nb) {
  const std::string& formats = *cli.set_formats;
  if (Json* own = object_member(nb.metadata, "nbweaver")) (*own)["formats"] = formats;
  print_info(cli, "Setting formats to '" + formats + "'");
}

Status<CliError> update_metadata(const Cli&, Notebook&) {
  return fail(CliError("--update-metadata is not supported yet"));
}

void set_kernel(const Cli& cli, Notebook& nb) {
  const std::string& kernel = *cli.set_kernel;
  if (Json* spec = object_member(nb.metadata, "kernelspec")) {
    (*spec)["name"] = kernel;
    (*spec)["language"] = kernel;
    (*spec)["display_name"] = kernel;
  }
  print_info(cli, "Setting kernel to '" + kernel + "'");
}

}  // namespace

Status<CliError> apply_metadata_edits(const Cli& cli, Notebook& nb) {
  if (cli.set_formats) set_formats(cli, nb);
  if (cli.update_metadata) {
    if (auto updated = update_metadata(cli, nb); !updated) return updated;
  }
  if (cli.set_kernel) set_kernel(cli, nb);
  return Unit{};
}

Status<CliError> print_paired_paths(const Cli&, const std::string&, const Notebook&) {
  return fail(CliError("--paired-paths is not supported yet"));
}

Status<CliError> sync_notebook(const Cli&, const std::optional<std::string>&, const Notebook&,
                               const NbweaverConfig*) {
  return fail(CliError("--sync is not supported yet"));
}

}  // namespace nbw
