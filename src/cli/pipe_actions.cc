#include "cli/pipe_actions.h"

#include <cstdint>
#include <filesystem>
#include <vector>

#include "cli/ipynb_output.h"
#include "cli/messages.h"
#include "cli/pairing_actions.h"
#include "cli/path_names.h"
#include "convert/combine_unchanged.h"
#include "convert/read_text.h"
#include "convert/write_text.h"
#include "text/languages.h"
#include "util/files.h"
#include "util/interrupts.h"
#include "util/process.h"
#include "util/temp_folder.h"
#include "util/utf8.h"

namespace nbw {

namespace {

// Output is held in memory; past this a runaway command is stopped rather than exhausting it.
constexpr size_t kMaxCommandOutput = size_t{1} << 30;
constexpr std::string_view kMaxCommandOutputText = "1 GiB";
// Long enough for any real notebook name, short enough for every file system's name limit.
constexpr size_t kMaxStemBytes = 100;

bool names_file(const std::string& command) { return command.find("{}") != std::string::npos; }

std::string replace_placeholders(const std::string& command, const std::string& word) {
  std::string result;
  size_t from = 0;
  for (size_t at = command.find("{}"); at != std::string::npos; at = command.find("{}", from)) {
    result.append(command, from, at - from).append(word);
    from = at + 2;
  }
  result.append(command, from, std::string::npos);
  return result;
}

// The notebook's name with the pipe format's extension, so tools pick their language from it. Every
// character the shell would treat specially becomes "_": the path then means the same written bare,
// in double quotes or in single quotes, and a file name can never run as code.
std::string text_file_name(const std::optional<std::string>& path, const FormatSpec& format) {
  std::string stem = "notebook";
  if (path) {
    std::optional<std::string_view> own = path_stem(*path);
    if (own && !own->empty() && is_valid_utf8(*own)) stem = std::string(*own);
  }
  if (stem.size() > kMaxStemBytes) {
    size_t cut = kMaxStemBytes;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  std::string name = stem + extension_or_ipynb(format);
  for (char& c : name) {
    if (c == '/' || !is_plain_shell_word(std::string_view(&c, 1))) c = '_';
  }
  return name;
}

std::string temp_base() {
  std::string base = system_temp_folder();
  return is_plain_shell_word(base) ? base : std::string("/tmp");
}

// A child's words end on their own line, so the error that follows starts at the left.
void pass_on(std::string_view text) {
  if (text.empty()) return;
  write_stderr_bytes(text);
  if (!text.ends_with('\n')) write_stderr_bytes("\n");
}

CliError process_failure(const std::string& command, const ProcessError& error) {
  switch (error.kind) {
    case ProcessError::Kind::Spawn: return CliError::with_context("Failed to spawn pipe command", error.detail);
    case ProcessError::Kind::Write: return CliError::with_context("Failed to write to pipe stdin", error.detail);
    case ProcessError::Kind::OutputLimit:
      return CliError("Command '" + command + "' wrote more than " + std::string(kMaxCommandOutputText) +
                      " of output; it was stopped");
    case ProcessError::Kind::Interrupted:
      return CliError("Command '" + command + "' was interrupted by signal " + std::to_string(error.signal));
    case ProcessError::Kind::Wait: break;
  }
  return CliError::with_context("Failed to wait for pipe command", error.detail);
}

// A formatter or linter given ipynb JSON (no --pipe-fmt on a notebook) fails or answers with
// something that is no notebook; the fix is nearly always a script format for the command.
CliError with_pipe_fmt_hint(const Cli& cli, const Notebook& nb, const FormatSpec& format, CliError error) {
  if (cli.pipe_fmt || extension_or_ipynb(format) != ".ipynb") return error;
  std::string extension = extension_from_metadata(nb.metadata).value_or(".py");
  return CliError(error.message() + "\nHint: the command received the notebook as ipynb JSON; --pipe-fmt " +
                  extension.substr(1) + ":percent is probably wanted");
}

Result<FormatSpec, CliError> pipe_format(const Cli& cli, const Notebook& nb, const FormatSpec& input_format) {
  if (cli.pipe_fmt) return format_from_option_for(*cli.pipe_fmt, nb.metadata, cli.format_option_values);
  return input_format;
}

// `formats` as for write_notebook_text.
Result<std::string, CliError> notebook_text(const Notebook& nb, const FormatSpec& format, ParsedFormats* formats) {
  std::vector<std::string> warnings;
  Result<std::string, NotebookError> text = write_notebook_text(nb, format, &warnings, nullptr, formats);
  print_plain_warnings(warnings);
  if (!text) return fail(CliError::from(text.error()));
  return std::move(text).value();
}

// What the command made of `text`: the file it edited in place, else what it printed. An in-place
// tool that found nothing to change prints nothing, which then means "no change", not "no cells".
std::string piped_text(const std::string& command, const std::string& text, CommandOutcome outcome) {
  if (!names_file(command)) return std::move(outcome.output);
  if (outcome.file_text && *outcome.file_text != text) return std::move(*outcome.file_text);
  if (outcome.output.empty()) return text;
  return std::move(outcome.output);
}

bool has_code_or_text(const Notebook& nb) {
  for (const Cell& cell : nb.cells) {
    if (cell.source.find_first_not_of(" \t\r\n") != std::string::npos) return true;
  }
  return false;
}

Status<CliError> write_piped(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                             const FormatSpec& input_format, const NbweaverConfig* config, PairedFormats& paired) {
  if (!path) {
    std::string text = write_ipynb(nb, ipynb_layout_for_stdout(cli, path));
    if (auto written = write_stdout(text); !written) return fail(CliError::from(written.error()));
    return Unit{};
  }
  Result<bool, CliError> wrote_pairs = write_paired_files(cli, *path, nb, config, &paired);
  if (!wrote_pairs) return fail(std::move(wrote_pairs.error()));
  if (*wrote_pairs) return Unit{};
  if (is_ipynb_path(*path)) {
    if (auto written = write_ipynb_output(cli, *path, nb); !written) {
      return fail(CliError::cannot_write(*path, written.error().message));
    }
  } else {
    std::vector<std::string> warnings;
    // Written the way every other path writes a text under this configuration.
    std::optional<FormatSpec> defaults;
    if (config) defaults = config_format_options(*config);
    Status<NotebookError> written =
        write_notebook_file(nb, *path, &input_format, &warnings, defaults ? &*defaults : nullptr, &paired.reading);
    print_plain_warnings(warnings);
    if (!written) return fail(CliError::writing(*path, written.error()));
  }
  print_info(cli, "Wrote " + *path);
  return Unit{};
}

}  // namespace

Result<CommandOutcome, CliError> run_shell_command(const std::string& command, std::string_view input,
                                                   std::string_view file_name, bool read_back) {
  InterruptScope hold_interrupts;
  std::optional<TempFolder> folder;
  std::string file_path;
  std::string to_run = command;
  if (names_file(command)) {
    Result<TempFolder, IoError> made = TempFolder::create(temp_base(), "nbweaver-");
    if (!made) return fail(CliError::with_context("Cannot create a temporary folder", made.error().message));
    folder.emplace(std::move(made).value());
    file_path = folder->path() + "/" + std::string(file_name);
    if (auto written = write_file(file_path, input); !written) {
      return fail(CliError::with_context("Cannot write " + file_path, written.error().message));
    }
    to_run = replace_placeholders(command, shell_quote(file_path));
  }

  Result<ProcessOutput, ProcessError> ran = run_shell(to_run, input, RunLimits{kMaxCommandOutput});
  if (!ran) return fail(process_failure(command, ran.error()));
  if (!ran->status.success()) {
    pass_on(ran->output);
    pass_on(ran->error_output);
    if (!ran->status.exited) {
      return fail(CliError("Command '" + command + "' was killed by signal " + std::to_string(ran->status.signal)));
    }
    return fail(CliError("Command '" + command + "' exited with status " + std::to_string(ran->status.code)));
  }
  pass_on(ran->error_output);

  CommandOutcome outcome{replace_invalid_utf8(ran->output), std::nullopt};
  if (folder && read_back) {
    // Only a regular file is read back: whatever else the command left there is no edit of the text.
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file_path, error))) {
      std::uintmax_t size = std::filesystem::file_size(file_path, error);
      if (!error && size > kMaxCommandOutput) {
        return fail(CliError("Command '" + command + "' wrote more than " + std::string(kMaxCommandOutputText) +
                             " to its file"));
      }
      if (Result<std::string, IoError> after = read_file(file_path); after) {
        outcome.file_text = replace_invalid_utf8(*after);
      }
    }
  }
  return outcome;
}

Status<CliError> pipe_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                               const std::string& command, const FormatSpec& input_format,
                               const NbweaverConfig* config) {
  // A signal while the command runs or the files are written is acted on once both are done with.
  InterruptScope hold_interrupts;
  Result<FormatSpec, CliError> format = pipe_format(cli, nb, input_format);
  if (!format) return fail(std::move(format.error()));
  // The paired formats are parsed once for the text, its reading back, the combination and the
  // paired files written.
  PairedFormats paired = paired_formats_of(nb, config);
  Result<std::string, CliError> text = notebook_text(nb, *format, &paired.reading);
  if (!text) return fail(std::move(text.error()));
  Result<CommandOutcome, CliError> outcome = run_shell_command(command, *text, text_file_name(path, *format), true);
  if (!outcome) return fail(with_pipe_fmt_hint(cli, nb, *format, std::move(outcome.error())));
  if (int signal = held_interrupt()) {
    return fail(CliError("Interrupted by signal " + std::to_string(signal)));
  }

  std::string result = piped_text(command, *text, std::move(outcome).value());
  std::string format_name = format_to_string(*format);
  std::vector<std::string> warnings;
  Result<Notebook, NotebookError> piped =
      read_notebook_text(result, *format, &warnings, nullptr, "the text", &paired.reading);
  print_plain_warnings(warnings);
  if (!piped) {
    return fail(with_pipe_fmt_hint(cli, nb, *format,
                                   CliError("The result of command '" + command + "' cannot be read as " + format_name +
                                            ": " + CliError::from(piped.error()).message() + "; nothing was written")));
  }
  // A formatter never empties a notebook; a command that printed nothing or only blank lines (a wrong
  // flag, a tool that failed quietly) would otherwise wipe every cell.
  if ((piped->cells.empty() && !nb.cells.empty()) || (!has_code_or_text(*piped) && has_code_or_text(nb))) {
    return fail(CliError("The result of command '" + command + "' is empty (the notebook has " +
                         std::to_string(nb.cells.size()) + " cells); nothing was written"));
  }
  FormatSpec spec = *format;
  Notebook combined = combine_keeping_unchanged_cells(std::move(piped).value(), nb, &spec, &paired.reading);
  return write_piped(cli, path, combined, input_format, config, paired);
}

Status<CliError> check_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                                const std::string& command, const FormatSpec& input_format) {
  Result<FormatSpec, CliError> format = pipe_format(cli, nb, input_format);
  if (!format) return fail(std::move(format.error()));
  Result<std::string, CliError> text = notebook_text(nb, *format, nullptr);
  if (!text) return fail(std::move(text.error()));
  Result<CommandOutcome, CliError> outcome = run_shell_command(command, *text, text_file_name(path, *format), false);
  if (!outcome) return fail(with_pipe_fmt_hint(cli, nb, *format, std::move(outcome.error())));
  print_info(cli, "Check passed for " + (path ? *path : std::string("<stdin>")));
  return Unit{};
}

}  // namespace nbw
