#include "cli/driver.h"

#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include "cli/check_actions.h"
#include "cli/execute.h"
#include "cli/file_changes.h"
#include "cli/ipynb_output.h"
#include "cli/messages.h"
#include "cli/pairing_actions.h"
#include "cli/path_names.h"
#include "cli/pipe_actions.h"
#include "convert/combine_unchanged.h"
#include "convert/read_text.h"
#include "convert/write_text.h"
#include "formats/guess.h"
#include "pairing/config.h"
#include "util/files.h"
#include "util/utf8.h"

namespace nbw {

namespace {

constexpr std::string_view NOT_UTF8 = "the content is not valid UTF-8 text";

// ---- Reading -----------------------------------------------------------------------------------

// --from, else the file's extension, else nothing (standard input, or a file without extension);
// the command line's format options go with it, since they steer reading as much as writing.
FormatSpec input_format_of(const Cli& cli, const std::optional<std::string>& path) {
  if (cli.from_fmt) return format_from_option(*cli.from_fmt, cli.format_option_values);
  if (path) return format_from_path(*path, cli.format_option_values).value_or(FormatSpec{});
  return {};
}

// The whole input as UTF-8 text; anything else is as unreadable as a missing file.
Result<SharedBytes, CliError> read_input_text(const std::optional<std::string>& path) {
  std::string context = path ? "Cannot read " + *path : std::string("Failed to read from stdin");
  Result<SharedBytes, IoError> text = IoError{};
  if (path) {
    text = read_file_shared(*path);
  } else if (Result<std::string, IoError> read = read_stdin()) {
    auto owner = std::make_shared<const std::string>(std::move(read).value());
    text = SharedBytes{*owner, owner};
  } else {
    text = read.error();
  }
  if (!text) return fail(CliError::with_context(std::move(context), std::move(text.error().message)));
  if (!is_valid_utf8(text->bytes)) return fail(CliError::with_context(std::move(context), std::string(NOT_UTF8)));
  return std::move(text).value();
}

// What went wrong in an ipynb text: the parser's own words with the line and column.
std::string parse_failure_reason(const NotebookError& error) {
  return error.kind == NotebookError::Kind::Json ? error.message : error.display();
}

Result<Notebook, CliError> parse_input(const SharedBytes& input, const std::optional<std::string>& path,
                                       const FormatSpec& format, const FormatSpec* defaults, ParsedFormats* formats,
                                       const IpynbReadOptions& ipynb_options) {
  if (extension_or_ipynb(format) == ".ipynb") {
    // The outputs view the text read rather than copying it.
    Result<Notebook, NotebookError> nb = read_ipynb(input.bytes, input.owner, ipynb_options);
    if (nb) return std::move(nb).value();
    std::string context = path ? "Cannot parse " + *path + " as ipynb" : std::string("Cannot parse stdin as ipynb");
    return fail(CliError::with_context(std::move(context), parse_failure_reason(nb.error())));
  }
  std::vector<std::string> warnings;
  Result<Notebook, NotebookError> nb = read_notebook_text(input.bytes, format, &warnings, defaults,
                                                          path ? std::string_view(*path) : "standard input", formats);
  print_plain_warnings(warnings);
  if (!nb) return fail(CliError::from(nb.error()));
  return std::move(nb).value();
}

// Standard input has no extension to go by: a text that is not JSON is read in the format its
// content betrays. What starts like JSON, is blank or holds NUL bytes (never a text notebook)
// stays ipynb, so a damaged notebook still reports its JSON error.
FormatSpec guessed_stdin_format(std::string_view text, const FormatOptions& options) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] == '{' || text[first] == '[' ||
      text.find('\0') != std::string_view::npos) {
    return {};
  }
  std::string guess = format_of_text(text);
  if (guess == "ipynb") return {};
  return format_from_option(guess, options);
}

Result<Notebook, CliError> read_notebook_input(const std::optional<std::string>& path, FormatSpec& format,
                                               bool format_given, const FormatOptions& options,
                                               const FormatSpec* defaults, ParsedFormats* formats,
                                               const IpynbReadOptions& ipynb_options) {
  Result<SharedBytes, CliError> text = read_input_text(path);
  if (!text) return fail(std::move(text.error()));
  if (!path && !format_given) format = guessed_stdin_format(text->bytes, options);
  return parse_input(*text, path, format, defaults, formats, ipynb_options);
}

// A plain conversion only lays the notebook out again: its metadata values that no writing step
// reads may stay the text they were read from. Every other command compares, merges, edits or
// executes the notebook, and reads it whole.
IpynbReadOptions ipynb_read_options(const Cli& cli) {
  const bool plain_conversion = (cli.to_fmt || cli.output) && !cli.paired_paths && !cli.sync && !cli.test &&
                                !cli.test_strict && !cli.diff && !cli.pipe && !cli.check && !cli.execute &&
                                !cli.update && !cli.update_metadata && !cli.set_formats && !cli.set_kernel;
  return IpynbReadOptions{.keep_metadata_text = plain_conversion};
}

// The environment the configuration search depends on, read from the process once per run.
const ConfigEnvironment& process_environment() {
  static const ConfigEnvironment environment = ConfigEnvironment::from_process();
  return environment;
}

// The configuration governing a file. One that fails to load counts as none, after a warning that
// names it (once per run: a batch of notebooks under one broken file would repeat it otherwise).
std::optional<NbweaverConfig> load_configuration(const std::string& path) {
  Result<std::optional<NbweaverConfig>, ConfigError> loaded = load_config_for(path, process_environment());
  if (loaded) return std::move(loaded).value();
  static std::set<std::string> warned;
  std::string warning = loaded.error().message;
  if (!loaded.error().cause.empty()) warning += ": " + loaded.error().cause;
  if (warned.insert(warning).second) print_warning(warning + " (the configuration is ignored)");
  return std::nullopt;
}

// ---- Writing -----------------------------------------------------------------------------------

// Creates the folder a file is about to be written into (with its missing ancestors).
Status<IoError> create_parent_directories(const std::string& path) {
  std::string_view directory = path_directory(path);
  if (directory.empty()) return Unit{};
  return create_directories(std::string(directory));
}

Status<CliError> write_ipynb_to(const Cli& cli, const std::string& path, const Notebook& nb) {
  if (auto created = create_parent_directories(path); !created) {
    return fail(CliError::cannot_write(path, created.error().message));
  }
  if (auto written = write_ipynb_output(cli, path, nb); !written) {
    return fail(CliError::cannot_write(path, written.error().message));
  }
  print_info(cli, "Wrote " + path);
  return Unit{};
}

Status<CliError> write_text_to(const Cli& cli, const std::string& path, const Notebook& nb, const FormatSpec& format,
                               const FormatSpec* defaults, ParsedFormats* formats) {
  if (auto created = create_parent_directories(path); !created) {
    return fail(CliError::cannot_write(path, created.error().message));
  }
  std::vector<std::string> warnings;
  Status<NotebookError> written = write_notebook_file(nb, path, &format, &warnings, defaults, formats);
  print_plain_warnings(warnings);
  if (!written) return fail(CliError::writing(path, written.error()));
  print_info(cli, "Wrote " + path);
  return Unit{};
}

// An ipynb in the layout `as_ipynb` when given, else the text in `format`.
Status<CliError> print_to_stdout(const Notebook& nb, const FormatSpec& format, std::optional<IpynbLayout> as_ipynb,
                                 const FormatSpec* defaults, ParsedFormats* formats) {
  std::string text;
  if (as_ipynb) {
    text = write_ipynb(nb, *as_ipynb);
  } else {
    std::vector<std::string> warnings;
    Result<std::string, NotebookError> converted = write_notebook_text(nb, format, &warnings, defaults, formats);
    print_plain_warnings(warnings);
    if (!converted) return fail(CliError::from(converted.error()));
    text = std::move(converted).value();
  }
  if (auto written = write_stdout(text); !written) {
    return fail(CliError::with_context("Cannot write to standard output", written.error().message));
  }
  return Unit{};
}

// Write-back after a metadata edit: same path, same kind of file.
Status<CliError> write_back(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                            const FormatSpec& input_format, const FormatSpec* defaults, ParsedFormats* formats) {
  if (!path) return Unit{};
  if (is_ipynb_path(*path)) return write_ipynb_to(cli, *path, nb);
  return write_text_to(cli, *path, nb, input_format, defaults, formats);
}

// ---- Conversion --------------------------------------------------------------------------------

Result<FormatSpec, CliError> destination_format(const Cli& cli, const Notebook& nb) {
  if (cli.to_fmt) return format_from_option_for(*cli.to_fmt, nb.metadata, cli.format_option_values);
  if (cli.output) return format_from_path(*cli.output, cli.format_option_values).value_or(FormatSpec{});
  return fail(CliError("Either --to or --output must be specified for conversion"));
}

// The file a conversion writes, or none for standard output.
std::optional<std::string> destination_path(const Cli& cli, const std::optional<std::string>& path,
                                            const FormatSpec& destination) {
  if (cli.output) return *cli.output == "-" ? std::nullopt : cli.output;
  if (path) return default_output_path(*path, destination);
  return std::nullopt;
}

bool file_exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

bool stem_is_text(std::string_view path) {
  std::optional<std::string_view> stem = path_stem(path);
  return stem && is_valid_utf8(*stem);
}

// The stand-in name given to the output of a notebook whose own name is not text belongs to no
// notebook in particular, so an existing file of that name is someone else's work.
Status<CliError> refuse_stand_in_clobber(const Cli& cli, const std::optional<std::string>& path,
                                         const std::string& target) {
  if (cli.output || !path || stem_is_text(*path) || !file_exists(target)) return Unit{};
  std::error_code error;
  if (std::filesystem::equivalent(*path, target, error)) return Unit{};
  return fail(CliError("Not writing " + target + ": the name stands in for that of " + *path +
                       ", which is not valid text, and a file of that name exists; name the output with --output"));
}

// --check-source-is-newer: an output that is newer than its source may hold edits the source lacks.
Status<CliError> check_source_is_newer(const std::string& source, const std::string& target) {
  std::error_code error;
  if (!std::filesystem::exists(target, error)) return Unit{};
  auto source_time = std::filesystem::last_write_time(source, error);
  if (error) return Unit{};
  auto target_time = std::filesystem::last_write_time(target, error);
  if (error || source_time >= target_time) return Unit{};
  return fail(CliError(source + " is older than " + target +
                       ", which may hold changes it lacks: nothing was written (--check-source-is-newer)"));
}

// --update onto an existing ipynb: the text side's cells with the existing notebook's outputs.
Result<Notebook, CliError> update_existing_notebook(const std::string& existing_path, const Notebook& text_side,
                                                    const FormatSpec& input_format, ParsedFormats* formats) {
  Result<std::string, IoError> text = read_file(existing_path);
  if (!text) return fail(CliError::with_context("Cannot read " + existing_path, text.error().message));
  Result<Notebook, NotebookError> existing = read_ipynb(*text);
  if (!existing) {
    return fail(
        CliError::with_context("Cannot parse " + existing_path + " as ipynb", parse_failure_reason(existing.error())));
  }
  // The matching rules follow the text side's own format (recorded when it was read), not the
  // ipynb destination's.
  // A text whose header records no format is known by its extension (its format name by what the
  // notebook's own text shows).
  return combine_keeping_unchanged_cells(text_side, *existing, input_format.empty() ? nullptr : &input_format, formats);
}

// ---- Batch summary -----------------------------------------------------------------------------

// What the run did to each notebook, as the closing summary says it.
std::string_view action_done(const Cli& cli) {
  if (cli.paired_paths) return "listed";
  if (cli.sync) return cli.check_only ? "checked" : "synced";
  if (cli.test || cli.test_strict) return "tested";
  if (cli.diff) return "compared";
  if (cli.pipe) return "piped";
  if (cli.check) return "checked";
  if (cli.to_fmt || cli.output) return "converted";
  return "updated";
}

// One closing line for a batch, so a long run's outcome is not lost among its progress messages:
// "[nbweaver] 63 notebooks converted, 1 failed" (and how many --stop left untouched).
void print_batch_summary(const Cli& cli, size_t done, size_t failed) {
  if (cli.notebooks.size() < 2) return;
  std::string line = std::to_string(done) + (done == 1 ? " notebook " : " notebooks ") + std::string(action_done(cli));
  if (failed) line += ", " + std::to_string(failed) + " failed";
  if (size_t left = cli.notebooks.size() - done - failed) line += ", " + std::to_string(left) + " not processed";
  print_info(cli, line);
}

}  // namespace

std::string default_output_path(std::string_view input_path, const FormatSpec& destination) {
  std::optional<std::string_view> stem = path_stem(input_path);
  std::string name = stem && is_valid_utf8(*stem) ? std::string(*stem) : std::string("notebook");
  name += spec_text(destination, "suffix");
  name += extension_or_ipynb(destination);
  return join_path(path_directory(input_path), name);
}

Status<CliError> convert_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                                  const FormatSpec* defaults, ParsedFormats* formats) {
  Result<FormatSpec, CliError> destination = destination_format(cli, nb);
  if (!destination) return fail(std::move(destination.error()));
  bool to_ipynb = extension_or_ipynb(*destination) == ".ipynb";
  if (cli.execute && !to_ipynb)
    return fail(CliError("--execute writes the outputs it makes into an ipynb file: use --to ipynb"));
  std::optional<std::string> target = destination_path(cli, path, *destination);
  if (target) {
    if (auto refused = refuse_stand_in_clobber(cli, path, *target); !refused) return refused;
  }
  if (target && path && cli.check_source_is_newer) {
    if (auto newer = check_source_is_newer(*path, *target); !newer) return newer;
  }
  std::optional<Notebook> executed;
  if (cli.execute) {
    Result<Notebook, CliError> ran = execute_notebook(nb, cli.run_path);
    if (!ran) return fail(std::move(ran.error()));
    executed = std::move(ran).value();
  }
  const Notebook& result = executed ? *executed : nb;
  if (!target) {
    std::optional<IpynbLayout> layout;
    if (to_ipynb) layout = ipynb_layout_for_stdout(cli, path);
    return print_to_stdout(result, *destination, layout, defaults, formats);
  }
  Status<CliError> written = Unit{};
  if (!to_ipynb) {
    written = write_text_to(cli, *target, result, *destination, defaults, formats);
  } else if (cli.update && !executed && file_exists(*target)) {
    Result<Notebook, CliError> updated = update_existing_notebook(*target, result, input_format_of(cli, path), formats);
    if (!updated) return fail(std::move(updated.error()));
    written = write_ipynb_to(cli, *target, *updated);
  } else {
    written = write_ipynb_to(cli, *target, result);
  }
  if (!written || !path || !cli.use_source_timestamp) return written;
  if (auto stamped = copy_modification_time(*path, *target); !stamped) {
    return fail(CliError::with_context("Cannot set the modification time of " + *target, stamped.error().message));
  }
  return Unit{};
}

Status<CliError> process_notebook(const Cli& cli, const std::optional<std::string>& path) {
  // The layout of new .ipynb files is no text format option.
  if (auto layout = requested_ipynb_layout(cli); !layout) return fail(std::move(layout.error()));
  FormatSpec input_format = input_format_of(cli, path);
  // Every notebook read from a file is governed by its configuration; standard input by none.
  std::optional<NbweaverConfig> config;
  if (path) config = load_configuration(*path);
  std::optional<FormatSpec> config_options;
  if (config) config_options = config_format_options(*config);
  const FormatSpec* defaults = config_options ? &*config_options : nullptr;

  if (path) print_info(cli, "Reading " + *path);
  // What reading makes of the notebook's paired formats serves writing it too, where the list is the same.
  ParsedFormats formats;
  Result<Notebook, CliError> read =
      read_notebook_input(path, input_format, cli.from_fmt.has_value(), cli.format_option_values, defaults, &formats,
                          ipynb_read_options(cli));
  if (!read) return fail(std::move(read.error()));
  Notebook& nb = *read;

  if (path) {
    if (cli.paired_paths) return print_paired_paths(cli, *path, nb, config ? &*config : nullptr);
  } else if (cli.paired_paths) {
    return fail(CliError("--paired-paths requires a file path"));
  }

  if (auto edited = apply_metadata_edits(cli, nb); !edited) return edited;

  if (cli.sync) return sync_notebook(cli, path, nb, config ? &*config : nullptr);
  if (cli.test || cli.test_strict) return test_round_trip(cli, path, nb, input_format, &formats);
  if (cli.diff) return diff_notebook(cli, path, nb, input_format, &formats);
  if (cli.pipe) return pipe_notebook(cli, path, nb, *cli.pipe, input_format, config ? &*config : nullptr);
  if (cli.check) return check_notebook(cli, path, nb, *cli.check, input_format);
  if (cli.to_fmt || cli.output) return convert_notebook(cli, path, nb, defaults, &formats);
  if (cli.update_metadata || cli.set_formats || cli.set_kernel)
    return write_back(cli, path, nb, input_format, defaults, &formats);
  if (!path && cli.notebooks.empty()) {
    return fail(CliError("No notebook specified. Use --help for usage information."));
  }
  return Unit{};
}

namespace {

// Every notebook of the command line, each on its own; their failures folded into one.
Status<CliError> run_notebooks(const Cli& cli) {
  if (cli.notebooks.empty()) return process_notebook(cli, std::nullopt);

  std::vector<std::pair<std::string, CliError>> failures;
  size_t done = 0;
  size_t failed = 0;
  for (const std::string& path : cli.notebooks) {
    // "-" is standard input, as for every command-line tool that reads files.
    Status<CliError> status = process_notebook(cli, path == "-" ? std::nullopt : std::optional(path));
    if (status) {
      ++done;
      continue;
    }
    ++failed;
    if (cli.stop) {
      print_batch_summary(cli, done, failed);
      return status;
    }
    if (cli.warn_only) {
      print_warning(path + ": " + status.error().message());
      continue;
    }
    failures.emplace_back(path, std::move(status.error()));
  }
  print_batch_summary(cli, done, failed);
  if (failures.empty()) return Unit{};
  // One notebook keeps its own message; the summary is for several.
  if (cli.notebooks.size() == 1) return fail(std::move(failures.front().second));
  std::string summary = "Errors processing notebooks:";
  for (const auto& [path, error] : failures) summary += "\n  " + path + ": " + error.message();
  return fail(CliError(std::move(summary)));
}

}  // namespace

Status<CliError> run(const Cli& cli) {
  if (cli.show_changes || cli.pre_commit_mode) watch_file_changes(cli.show_changes);
  Status<CliError> status = run_notebooks(cli);
  if (!status || !cli.pre_commit_mode || changed_files().empty()) return status;
  std::string listing = "Files were modified (--pre-commit-mode); review and stage them:";
  for (const std::string& file : changed_files()) listing += "\n  " + file;
  return fail(CliError(std::move(listing)));
}

}  // namespace nbw
