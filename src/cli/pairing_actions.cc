#include "cli/pairing_actions.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "cli/format_args.h"
#include "cli/ipynb_output.h"
#include "cli/messages.h"
#include "cli/path_names.h"
#include "convert/combine_unchanged.h"
#include "convert/read_text.h"
#include "convert/write_text.h"
#include "formats/format_spec.h"
#include "formats/guess.h"
#include "formats/registry.h"
#include "model/json_io.h"
#include "model/metadata_filter.h"
#include "model/tool_metadata.h"
#include "pairing/paired_paths.h"
#include "pairing/project_root.h"
#include "util/comma_list.h"
#include "util/files.h"
#include "util/utf8.h"

namespace nbw {

namespace {

// The object `metadata[name]`, created empty when absent; null when the member is not an object,
// which the edits then leave alone.
Json* object_member(Json& metadata, const std::string& name) {
  auto it = metadata.find(name);
  if (it == metadata.end()) it = metadata.emplace(name, Json::object()).first;
  return it->is_object() ? &*it : nullptr;
}

bool filter_shows(std::string_view filter, const std::string& key) {
  Json probe = Json::object();
  probe[key] = true;
  return apply_metadata_filter(probe, filter, NOTEBOOK_DEFAULT_FILTER).contains(key);
}

// A text read without a header carries the filter "-all", which would hide a key the user just set
// from the header written next while "Wrote" is still printed. Such a key joins the filter's
// include side (and leaves its exclude side); a key the filter syntax cannot name stays as it was.
void let_filter_show(Json& metadata, const std::string& key) {
  Json* own = tool_metadata(metadata);
  if (!own) return;
  std::string filter = filter_text_at(*own, "notebook_metadata_filter");
  if (filter.empty() || filter_shows(filter, key)) return;
  std::string widened = key;
  for (const std::string& item : split_comma_list(filter)) {
    if (trim_unicode(item) != "-" + key) {
      widened += ',';
      widened += item;
    }
  }
  if (filter_shows(widened, key)) (*own)["notebook_metadata_filter"] = widened;
}

FormatList parse_entries(std::string text) {
  FormatList list{std::move(text), {}};
  for (const std::string& item : split_comma_list(list.text)) {
    std::string_view entry = trim_unicode(item);
    if (!entry.empty()) list.entries.push_back(parse_format(entry));
  }
  return list;
}

}  // namespace

// The files written and read during one sync then parse no list again (where they hold this same list).
ParsedFormats notebook_reading(const FormatList& list, const Json& metadata) {
  std::vector<FormatSpec> parsed;
  parsed.reserve(list.entries.size());
  for (const Result<FormatSpec, NbweaverFormatError>& entry : list.entries) {
    if (entry) parsed.push_back(*entry);
  }
  return parsed_formats_of(list.text, parsed, metadata);
}

namespace {

// Each entry of the list checked in order: a misspelt entry must stop the run with its reason, or
// it would be stored (or skipped by --sync) without a word. An "auto" entry is checked as the
// notebook's script extension when the notebook names its language, as writing will see it.
Status<CliError> check_format_list(const FormatList& list, const Json& metadata) {
  for (const Result<FormatSpec, NbweaverFormatError>& parsed : list.entries) {
    if (!parsed) return fail(CliError::from(NotebookError::format(parsed.error())));
    FormatSpec spec = *parsed;
    if (spec_text(spec, "extension") == ".auto" && resolve_auto_extension(spec, metadata)) {
      if (auto checked = check_format(spec); !checked) {
        return fail(CliError::from(NotebookError::format(std::move(checked.error()))));
      }
    }
    std::string_view extension = spec_text(spec, "extension");
    std::string_view name = spec_text(spec, "format_name");
    if (!extension.empty() && extension != ".ipynb" && extension != ".auto") {
      auto row = find_text_format(extension, name.empty() ? std::nullopt : std::optional(name));
      if (!row) return fail(CliError::from(NotebookError::format(std::move(row.error()))));
      if (auto refused = refusal(**row)) return fail(CliError::from(*refused));
    }
  }
  return Unit{};
}

Status<CliError> set_formats(const Cli& cli, Notebook& nb, bool announce) {
  const std::string& formats = *cli.set_formats;
  if (auto checked = check_format_list(parse_entries(formats), nb.metadata); !checked) return checked;
  if (Json* own = tool_metadata_for_update(nb.metadata)) {
    (*own)["formats"] = formats;
    let_filter_show(nb.metadata, std::string(TOOL_METADATA_KEY));
  }
  if (announce) print_info(cli, "Setting formats to '" + formats + "'");
  return Unit{};
}

// Levels of arrays and objects in `value` (0 for a scalar); values come through the JSON reader,
// so the recursion is bounded.
size_t nesting(const Json& value) {
  if (!value.is_structured()) return 0;
  size_t deepest = 0;
  for (const Json& item : value) deepest = std::max(deepest, nesting(item));
  return deepest + 1;
}

// Each key of the JSON object replaces the notebook's value whole; a null value removes the key.
Status<CliError> update_metadata(const Cli& cli, Notebook& nb) {
  Result<Json, std::string> update = parse_json(*cli.update_metadata);
  if (!update) return fail(CliError::with_context("--update-metadata requires valid JSON", update.error()));
  if (!update->is_object()) return fail(CliError("--update-metadata value must be a JSON object"));
  // The update lands two levels down (the notebook, its metadata): deeper than the readers allow,
  // the notebook would be written but never read again.
  if (nesting(*update) + 1 > kMaxJsonDepth) {
    return fail(CliError("--update-metadata value is nested deeper than a notebook can hold (" +
                         std::to_string(kMaxJsonDepth) + " levels in all)"));
  }
  for (auto& [key, value] : update->items()) {
    if (value.is_null()) {
      nb.metadata.erase(key);
    } else {
      nb.metadata[key] = std::move(value);
      let_filter_show(nb.metadata, key);
    }
  }
  return Unit{};
}

void set_kernel(const Cli& cli, Notebook& nb, bool announce) {
  const std::string& kernel = *cli.set_kernel;
  if (Json* spec = object_member(nb.metadata, "kernelspec")) {
    (*spec)["name"] = kernel;
    (*spec)["language"] = kernel;
    (*spec)["display_name"] = kernel;
    let_filter_show(nb.metadata, "kernelspec");
  }
  if (announce) print_info(cli, "Setting kernel to '" + kernel + "'");
}

Status<CliError> edit_metadata(const Cli& cli, Notebook& nb, bool announce) {
  if (cli.set_formats) {
    if (auto set = set_formats(cli, nb, announce); !set) return set;
  }
  if (cli.update_metadata) {
    if (auto updated = update_metadata(cli, nb); !updated) return updated;
  }
  if (cli.set_kernel) set_kernel(cli, nb, announce);
  return Unit{};
}

// ---- Paired files ------------------------------------------------------------------------------

const ConfigEnvironment& process_environment() {
  static const ConfigEnvironment environment = ConfigEnvironment::from_process();
  return environment;
}

// The `formats` text of the notebook's own metadata; empty when absent or not text.
std::string notebook_formats(const Notebook& nb) {
  const std::string* formats = tool_metadata_text(nb.metadata, "formats");
  return formats ? *formats : std::string();
}

// The format a path stands for by its extension alone; empty without a text extension.
FormatSpec current_format(const std::string& path) {
  FormatSpec format;
  std::optional<std::string_view> extension = path_extension(path);
  if (extension && is_valid_utf8(*extension)) format["extension"] = "." + std::string(*extension);
  return format;
}

// The paired formats with every "auto" extension replaced by the notebook's script extension. A
// notebook that names no language cannot say which script "auto" means: that is an error, since
// dropping the entry would leave its script unwritten and unread while the sync reports success.
Result<std::vector<FormatSpec>, CliError> resolved_formats(const FormatList& list, const Json& metadata) {
  const std::string context = "Cannot resolve 'auto' in the paired formats '" + list.text + "': ";
  std::vector<FormatSpec> specs;
  for (const Result<FormatSpec, NbweaverFormatError>& parsed : list.entries) {
    if (parsed) specs.push_back(*parsed);
  }
  for (FormatSpec& spec : specs) {
    if (spec_text(spec, "extension") != ".auto") continue;
    if (!resolve_auto_extension(spec, metadata)) {
      return fail(CliError(context +
                           "the notebook has no language information. Name its language with --set-kernel "
                           "(for example --set-kernel python), or replace 'auto' with an actual script extension "
                           "(for example py:percent)."));
    }
    if (!check_format(spec)) {
      return fail(CliError(context + "the notebook's script extension '" + std::string(spec_text(spec, "extension")) +
                           "' has no text format. Replace 'auto' with an actual script extension."));
    }
  }
  return specs;
}

Result<std::vector<PairedPath>, CliError> paired_files(const std::string& path, const FormatList& list,
                                                       const Json& metadata) {
  Result<std::vector<FormatSpec>, CliError> specs = resolved_formats(list, metadata);
  if (!specs) return fail(std::move(specs.error()));
  Result<std::vector<PairedPath>, PairingError> paired =
      list_paired_paths(path, current_format(path), *specs, process_environment());
  if (!paired) return fail(CliError(paired.error().display()));
  return std::move(paired).value();
}

std::string extension_of(const FormatSpec& format) {
  std::string_view extension = spec_text(format, "extension");
  return extension.empty() ? std::string(".ipynb") : std::string(extension);
}

// The modification time of an existing file, as (seconds, nanoseconds); none when it cannot be read.
std::optional<std::pair<long long, long>> modification_time(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair<long long, long>(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

// The newest existing paired file; the earlier one in the list on equal times.
std::string newest_file(const std::vector<PairedPath>& files, const std::string& fallback) {
  std::optional<std::pair<long long, long>> newest;
  std::string source = fallback;
  for (const PairedPath& file : files) {
    std::optional<std::pair<long long, long>> time = modification_time(file.path);
    if (time && (!newest || *time > *newest)) {
      newest = time;
      source = file.path;
    }
  }
  return source;
}

Result<std::string, CliError> read_text_file(const std::string& path) {
  Result<std::string, IoError> text = read_file(path);
  if (!text) return fail(CliError::with_context("Cannot read " + path, std::move(text.error().message)));
  if (!is_valid_utf8(*text)) {
    return fail(CliError::with_context("Cannot read " + path, "the content is not valid UTF-8 text"));
  }
  return std::move(text).value();
}

Result<Notebook, CliError> read_ipynb_file(const std::string& path) {
  Result<std::string, CliError> text = read_text_file(path);
  if (!text) return fail(std::move(text.error()));
  Result<Notebook, NotebookError> nb = read_ipynb(*text);
  if (!nb) {
    const NotebookError& error = nb.error();
    return fail(CliError::with_context("Cannot parse " + path + " as ipynb",
                                       error.kind == NotebookError::Kind::Json ? error.message : error.display()));
  }
  return std::move(nb).value();
}

// The source file read by its extension only: ipynb parsed, anything else read as a text notebook
// whose format name is guessed.
Result<Notebook, CliError> read_source(const std::string& path, const FormatSpec& format, const FormatSpec* defaults,
                                       ParsedFormats* formats) {
  std::string extension = extension_of(format);
  if (extension == ".ipynb") return read_ipynb_file(path);
  Result<std::string, CliError> text = read_text_file(path);
  if (!text) return fail(std::move(text.error()));
  std::vector<std::string> warnings;
  Result<Notebook, NotebookError> nb =
      read_notebook_text(*text, FormatSpec{{"extension", extension}}, &warnings, defaults, path, formats);
  print_plain_warnings(warnings);
  if (!nb) return fail(CliError::from(nb.error()));
  return std::move(nb).value();
}

// What identifies the content of a file on disk without reading it: a save by another program
// changes at least one of these.
struct FileState {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long seconds = 0;
  long nanoseconds = 0;

  bool operator==(const FileState&) const = default;
};

FileState file_state(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return FileState{true, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// The ipynb pair: a text source brings its cells, the existing notebook (when there is one) keeps
// its outputs.
Status<CliError> write_ipynb_pair(const Cli& cli, const PairedPath& pair, const Notebook& source,
                                  const FormatSpec& source_format, const Notebook* existing,
                                  const NbweaverConfig* config, ParsedFormats* formats) {
  Status<IoError> written =
      existing ? write_ipynb_output(cli, pair.path,
                                    combine_keeping_unchanged_cells(source, *existing, &source_format, formats), config)
               : write_ipynb_output(cli, pair.path, source, config);
  if (!written) return fail(CliError::cannot_write(pair.path, written.error().message));
  print_info(cli, "Wrote " + pair.path);
  return Unit{};
}

Status<CliError> write_text_pair(const Cli& cli, const PairedPath& pair, const Notebook& source,
                                 const FormatSpec* defaults, ParsedFormats* formats) {
  std::vector<std::string> warnings;
  Status<NotebookError> written = write_notebook_file(source, pair.path, &pair.format, &warnings, defaults, formats);
  print_plain_warnings(warnings);
  if (!written) return fail(CliError::writing(pair.path, written.error()));
  print_info(cli, "Wrote " + pair.path);
  return Unit{};
}

}  // namespace

std::string paired_formats(const Notebook& nb, const NbweaverConfig* config) {
  std::string formats = notebook_formats(nb);
  if (formats.empty() && config && config->formats) formats = *config->formats;
  return formats;
}

PairedFormats paired_formats_of(const Notebook& nb, const NbweaverConfig* config) {
  PairedFormats paired{parse_entries(paired_formats(nb, config)), {}};
  paired.reading = notebook_reading(paired.list, nb.metadata);
  return paired;
}

namespace {

// Formats the user gave (on the command line, in a configuration file) may name any folder;
// those that came inside the notebook were written by whoever wrote the notebook.
bool formats_are_trusted(const Cli& cli, const Notebook& nb, const NbweaverConfig* config) {
  std::string own = notebook_formats(nb);
  return cli.set_formats.has_value() || own.empty() || (config && config->formats == own);
}

// The folder the paired files of `path` are placed from: its own folder less the prefix folders
// its format says it sits in (so a script in "scripts/" has its notebook's folder); empty when
// it cannot be told.
std::string base_folder(const std::string& path, const std::vector<PairedPath>& files, const FormatList& list) {
  // The entries as written: an "auto" entry names no folder of its own.
  std::vector<FormatSpec> written;
  for (const Result<FormatSpec, NbweaverFormatError>& parsed : list.entries) {
    if (parsed && spec_text(*parsed, "extension") != ".auto") written.push_back(*parsed);
  }
  for (const PairedPath& file : files) {
    if (file.path != path) continue;
    Result<std::string, PairingError> base = compute_base_path(path, file.format, written, process_environment());
    if (!base) return {};
    std::string_view folder = *base;
    if (size_t marker = folder.find("//"); marker != std::string_view::npos) folder = folder.substr(0, marker);
    size_t slash = folder.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return std::string(folder.substr(0, slash == 0 ? 1 : slash));
  }
  return {};
}

// Paired files stay inside the project of the notebook at `path` (the file itself, named by the
// user, excepted): by their names when the formats are not trusted, and through symbolic links always.
Status<CliError> check_pairs_in_project(const std::string& path, const std::vector<PairedPath>& files,
                                        const FormatList& list, bool trusted) {
  std::string root = project_root(path, process_environment(), base_folder(path, files, list));
  for (const PairedPath& file : files) {
    if (file.path == path) continue;
    if (auto inside = check_inside_project(file.path, root, !trusted, process_environment()); !inside) {
      return fail(CliError("Not syncing " + path + ": " + inside.error()));
    }
  }
  return Unit{};
}

// The format options of the configuration, or none.
std::optional<FormatSpec> config_defaults(const NbweaverConfig* config) {
  if (!config) return std::nullopt;
  return config_format_options(*config);
}

// --use-source-timestamp: a paired file written from `source_path` gets its modification time.
Status<CliError> stamp_pair(const Cli& cli, const PairedPath& pair, const std::string& source_path) {
  if (!cli.use_source_timestamp || pair.path == source_path) return Unit{};
  if (auto stamped = copy_modification_time(source_path, pair.path); !stamped) {
    return fail(CliError::with_context("Cannot set the modification time of " + pair.path, stamped.error().message));
  }
  return Unit{};
}

// Every paired file written from `source`, the notebook read from `source_path`, in list order; a
// text source keeps the outputs of an existing notebook. `formats` is the paired list as read.
Status<CliError> write_pairs(const Cli& cli, const std::vector<PairedPath>& files, const Notebook& source,
                             const std::string& source_path, const NbweaverConfig* config, const FormatSpec* defaults,
                             ParsedFormats& formats) {
  FormatSpec source_format = current_format(source_path);
  bool source_is_text = extension_of(source_format) != ".ipynb";
  for (const PairedPath& pair : files) {
    if (auto writable = check_writable(pair.path); !writable) {
      return fail(CliError::cannot_write(pair.path, writable.error().message));
    }
  }
  for (const PairedPath& pair : files) {
    if (extension_of(pair.format) != ".ipynb") {
      if (auto written = write_text_pair(cli, pair, source, defaults, &formats); !written) return written;
      if (auto stamped = stamp_pair(cli, pair, source_path); !stamped) return stamped;
      continue;
    }
    std::optional<Notebook> existing;
    if (source_is_text && modification_time(pair.path)) {
      Result<Notebook, CliError> read = read_ipynb_file(pair.path);
      if (!read) return fail(std::move(read.error()));
      existing = std::move(read).value();
    }
    if (auto written =
            write_ipynb_pair(cli, pair, source, source_format, existing ? &*existing : nullptr, config, &formats);
        !written) {
      return written;
    }
    if (auto stamped = stamp_pair(cli, pair, source_path); !stamped) return stamped;
  }
  return Unit{};
}

// ---- Out-of-step check --------------------------------------------------------------------------

// The inputs of two notebooks agree: the same cells, of the same types, with the same sources.
// Outputs, execution counts and metadata are the notebook's business alone.
bool same_inputs(const Notebook& a, const Notebook& b) {
  if (a.cells.size() != b.cells.size()) return false;
  for (size_t i = 0; i < a.cells.size(); ++i) {
    if (a.cells[i].cell_type != b.cells[i].cell_type || a.cells[i].source != b.cells[i].source) return false;
  }
  return true;
}

// Whether the paired file already holds what --sync would write there, as far as inputs go. A text
// twin counts as in step when its bytes are what sync writes, or when it reads back to the same
// inputs as that text (a hand-spaced script is not out of step).
Result<bool, CliError> pair_in_step(const PairedPath& pair, const Notebook& source, const FormatSpec* defaults) {
  if (!modification_time(pair.path)) return false;
  if (extension_of(pair.format) == ".ipynb") {
    Result<Notebook, CliError> existing = read_ipynb_file(pair.path);
    if (!existing) return fail(std::move(existing.error()));
    return same_inputs(*existing, source);
  }
  const FormatSpec& format = pair.format;
  Result<std::string, NotebookError> expected = write_notebook_text(source, format, nullptr, defaults);
  if (!expected) return fail(CliError::from(expected.error()));
  Result<std::string, CliError> actual = read_text_file(pair.path);
  if (!actual) return fail(std::move(actual.error()));
  if (*actual == *expected) return true;
  Result<Notebook, NotebookError> expected_nb = read_notebook_text(*expected, format, nullptr, defaults);
  Result<Notebook, NotebookError> actual_nb = read_notebook_text(*actual, format, nullptr, defaults);
  return expected_nb && actual_nb && same_inputs(*expected_nb, *actual_nb);
}

// --sync --check-only: lists the paired files that --sync would change, writing nothing.
Status<CliError> report_out_of_step(const std::string& path, const std::vector<PairedPath>& files,
                                    const std::string& source_path, const Notebook& source,
                                    const FormatSpec* defaults) {
  std::string out_of_step;
  for (const PairedPath& pair : files) {
    if (pair.path == source_path) continue;
    Result<bool, CliError> in_step = pair_in_step(pair, source, defaults);
    if (!in_step) return fail(std::move(in_step.error()));
    if (*in_step) continue;
    out_of_step += out_of_step.empty() ? "" : ", ";
    out_of_step += pair.path;
  }
  if (out_of_step.empty()) return Unit{};
  return fail(CliError("Paired files out of step with " + source_path + ": " + out_of_step + " (run nbweaver --sync " +
                       path + ")"));
}

// True when some cell's source holds more than white space.
bool has_content(const Notebook& nb) {
  return std::any_of(nb.cells.begin(), nb.cells.end(), [](const Cell& cell) {
    return cell.source.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
  });
}

// An empty or cut-off text (a crashed editor, a bad checkout: no cell, or only blank ones) must
// not wipe the cells and outputs of the notebook it is paired with.
Status<CliError> refuse_empty_source(const std::string& source_path, const Notebook& source,
                                     const std::string& notebook_path, const Notebook& notebook) {
  if (has_content(source) || !has_content(notebook)) return Unit{};
  return fail(CliError("Not syncing: " + source_path + " has no cell with content while " + notebook_path + " has " +
                       std::to_string(notebook.cells.size()) +
                       " cells; nothing was written. Restore the text or delete it to sync from the notebook"));
}

}  // namespace

Status<CliError> apply_metadata_edits(const Cli& cli, Notebook& nb) { return edit_metadata(cli, nb, true); }

Status<CliError> print_paired_paths(const Cli& cli, const std::string& path, const Notebook& nb,
                                    const NbweaverConfig* config) {
  std::string formats = paired_formats(nb, config);
  std::string listing;
  if (formats.empty()) {
    listing = path + "\n";
  } else {
    Result<std::vector<PairedPath>, CliError> files = paired_files(path, parse_entries(formats), nb.metadata);
    if (!files) {
      if (!cli.warn_only) return fail(std::move(files.error()));
      print_warning(files.error().message());
      return Unit{};
    }
    for (const PairedPath& file : *files) listing += file.path + "\n";
  }
  if (auto written = write_stdout(listing); !written) return fail(CliError::from(written.error()));
  return Unit{};
}

Status<CliError> sync_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                               const NbweaverConfig* config, const BeforeReplaceHook& before_replace) {
  if (!path) return fail(CliError("--sync requires a file path"));
  std::string formats = paired_formats(nb, config);
  if (formats.empty()) {
    print_info(cli, "No paired formats found. Nothing to sync.");
    return Unit{};
  }
  const FormatList list = parse_entries(formats);
  if (auto checked = check_format_list(list, nb.metadata); !checked) return checked;
  Result<std::vector<PairedPath>, CliError> files = paired_files(*path, list, nb.metadata);
  if (!files) return fail(std::move(files.error()));
  if (auto inside = check_pairs_in_project(*path, *files, list, formats_are_trusted(cli, nb, config)); !inside) {
    return inside;
  }

  // Every paired file as it stands now: a file saved by someone else after this point is not
  // overwritten.
  std::vector<FileState> states;
  states.reserve(files->size());
  for (const PairedPath& file : *files) states.push_back(file_state(file.path));

  std::string source_path = newest_file(*files, *path);
  FormatSpec source_format = current_format(source_path);
  std::optional<FormatSpec> defaults = config_defaults(config);
  const FormatSpec* config_options = defaults ? &*defaults : nullptr;
  ParsedFormats parsed = notebook_reading(list, nb.metadata);
  Result<Notebook, CliError> source = read_source(source_path, source_format, config_options, &parsed);
  if (!source) return fail(std::move(source.error()));
  // The edits were made to the notebook as first read; the source read from disk needs them too,
  // or --set-formats and its kin given with --sync would never reach a file.
  if (auto edited = edit_metadata(cli, *source, false); !edited) return edited;
  if (cli.check_only) return report_out_of_step(*path, *files, source_path, *source, config_options);
  bool source_is_text = extension_of(source_format) != ".ipynb";

  // The existing notebook a text source is merged into, read before anything is written.
  std::optional<Notebook> existing;
  std::string existing_path;
  if (source_is_text) {
    for (size_t i = 0; i < files->size(); ++i) {
      if (extension_of((*files)[i].format) != ".ipynb" || !states[i].exists) continue;
      Result<Notebook, CliError> read = read_ipynb_file((*files)[i].path);
      if (!read) return fail(std::move(read.error()));
      existing = std::move(read).value();
      existing_path = (*files)[i].path;
      break;
    }
    Status<CliError> refused = existing ? refuse_empty_source(source_path, *source, existing_path, *existing)
                                        : refuse_empty_source(source_path, *source, *path, nb);
    if (!refused) return refused;
  }

  // A write-protected file would stop the sync halfway; it is found before anything is written.
  for (const PairedPath& pair : *files) {
    if (auto writable = check_writable(pair.path); !writable) {
      return fail(CliError::cannot_write(pair.path, writable.error().message));
    }
  }

  for (size_t i = 0; i < files->size(); ++i) {
    const PairedPath& pair = (*files)[i];
    if (before_replace) before_replace(pair.path);
    if (file_state(pair.path) != states[i]) {
      return fail(CliError(pair.path + " changed while it was being synced; it was left as it is and nothing more "
                                       "was written. Sync again to take in the change"));
    }
    const Notebook* merged_into = existing ? &*existing : nullptr;
    Status<CliError> written = extension_of(pair.format) == ".ipynb"
                                   ? write_ipynb_pair(cli, pair, *source, source_format, merged_into, config, &parsed)
                                   : write_text_pair(cli, pair, *source, config_options, &parsed);
    if (!written) return written;
    if (auto stamped = stamp_pair(cli, pair, source_path); !stamped) return stamped;
  }
  return Unit{};
}

Result<bool, CliError> write_paired_files(const Cli& cli, const std::string& path, const Notebook& nb,
                                          const NbweaverConfig* config, PairedFormats* known) {
  std::string formats = paired_formats(nb, config);
  if (formats.empty()) return false;
  // The caller's parsing serves while the notebook still holds that list.
  std::optional<PairedFormats> own;
  if (!known || known->list.text != formats) {
    own.emplace(PairedFormats{parse_entries(std::move(formats)), {}});
    own->reading = notebook_reading(own->list, nb.metadata);
  }
  PairedFormats& paired = own ? *own : *known;
  const FormatList& list = paired.list;
  if (auto checked = check_format_list(list, nb.metadata); !checked) return fail(std::move(checked.error()));
  Result<std::vector<PairedPath>, CliError> files = paired_files(path, list, nb.metadata);
  if (!files) return fail(std::move(files.error()));
  if (auto inside = check_pairs_in_project(path, *files, list, formats_are_trusted(cli, nb, config)); !inside) {
    return fail(std::move(inside.error()));
  }
  std::optional<FormatSpec> defaults = config_defaults(config);
  if (auto written = write_pairs(cli, *files, nb, path, config, defaults ? &*defaults : nullptr, paired.reading);
      !written) {
    return fail(std::move(written.error()));
  }
  return true;
}

}  // namespace nbw
