#include "cli/pipe_actions.h"

#include <vector>

#include "cli/messages.h"
#include "convert/combine.h"
#include "convert/read_text.h"
#include "convert/write_text.h"
#include "util/files.h"
#include "util/process.h"
#include "util/utf8.h"

namespace nbw {

namespace {

// The notebook text goes into the command as one quoted word: a cell holding "$(...)" or a quote
// must reach the program as data, never run as shell code.
std::string substitute_text(const std::string& command, std::string_view text) {
  size_t at = command.find("{}");
  if (at == std::string::npos) return command;
  std::string quoted = shell_quote(text);
  std::string result;
  size_t from = 0;
  for (; at != std::string::npos; at = command.find("{}", from)) {
    result.append(command, from, at - from).append(quoted);
    from = at + 2;
  }
  result.append(command, from, std::string::npos);
  return result;
}

std::string_view process_failure_message(ProcessError::Kind kind) {
  switch (kind) {
    case ProcessError::Kind::Spawn: return "Failed to spawn pipe command";
    case ProcessError::Kind::Write: return "Failed to write to pipe stdin";
    case ProcessError::Kind::Wait: break;
  }
  return "Failed to wait for pipe command";
}

Result<TextFormatSpec, CliError> pipe_format(const Cli& cli, const Notebook& nb, const TextFormatSpec& input_format) {
  if (cli.pipe_fmt) return format_from_option_for(*cli.pipe_fmt, nb.metadata);
  return input_format;
}

// The notebook's text in `format` handed to the command; its standard output on success.
Result<std::string, CliError> run_on_notebook(const std::string& command, const Notebook& nb,
                                              const TextFormatSpec& format) {
  std::vector<std::string> warnings;
  Result<std::string, NotebookError> text = write_notebook_text(nb, short_format_string(format), &warnings);
  print_plain_warnings(warnings);
  if (!text) return fail(CliError::from(text.error()));
  return run_shell_command(command, *text);
}

Status<CliError> write_piped(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                             const TextFormatSpec& input_format) {
  if (!path) {
    if (auto written = write_stdout(write_ipynb(nb)); !written) return fail(CliError::from(written.error()));
    return Unit{};
  }
  if (is_ipynb_path(*path)) {
    if (auto written = write_ipynb_file(*path, nb); !written) return fail(CliError::from(written.error()));
  } else {
    std::vector<std::string> warnings;
    Status<NotebookError> written = write_notebook_file(nb, *path, short_format_string(input_format), &warnings);
    print_plain_warnings(warnings);
    if (!written) return fail(CliError::from(written.error()));
  }
  print_info(cli, "Wrote " + *path);
  return Unit{};
}

}  // namespace

Result<std::string, CliError> run_shell_command(const std::string& command, std::string_view input) {
  Result<ProcessOutput, ProcessError> ran = run_shell(substitute_text(command, input), input);
  if (!ran) {
    return fail(CliError::with_context(std::string(process_failure_message(ran.error().kind)), ran.error().detail));
  }
  if (!ran->status.success()) {
    return fail(CliError("Command '" + command + "' exited with status " + ran->status.describe() + ": " +
                         replace_invalid_utf8(ran->error_output)));
  }
  return replace_invalid_utf8(ran->output);
}

Status<CliError> pipe_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                               const std::string& command, const TextFormatSpec& input_format) {
  Result<TextFormatSpec, CliError> format = pipe_format(cli, nb, input_format);
  if (!format) return fail(std::move(format.error()));
  Result<std::string, CliError> output = run_on_notebook(command, nb, *format);
  if (!output) return fail(std::move(output.error()));

  std::vector<std::string> warnings;
  Result<Notebook, NotebookError> piped = read_notebook_text(*output, short_format_string(*format), &warnings);
  print_plain_warnings(warnings);
  if (!piped) return fail(CliError::from(piped.error()));
  FormatSpec spec = to_format_spec(*format);
  Notebook combined = combine_text_with_notebook(std::move(piped).value(), nb, &spec);
  return write_piped(cli, path, combined, input_format);
}

Status<CliError> check_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                                const std::string& command, const TextFormatSpec& input_format) {
  Result<TextFormatSpec, CliError> format = pipe_format(cli, nb, input_format);
  if (!format) return fail(std::move(format.error()));
  Result<std::string, CliError> output = run_on_notebook(command, nb, *format);
  if (!output) return fail(std::move(output.error()));
  print_info(cli, "Check passed for " + (path ? *path : std::string("<stdin>")));
  return Unit{};
}

}  // namespace nbw
