/*
 * Checks a notebook's conversion to text and reports the outcome through messages, standard output
 * and the returned status. Both entry points first settle on a format and convert through the same
 * helper. The round-trip test then reads that text back and compares the cells with the notebook,
 * so a difference is a failure. The diff compares the text with the file at the output path and
 * succeeds whether or not they differ.
 */
#include "cli/check_actions.h"

#include <filesystem>
#include <vector>

#include "cli/messages.h"
#include "convert/combine.h"
#include "convert/compare.h"
#include "convert/read_text.h"
#include "convert/write_text.h"
#include "util/files.h"
#include "util/lines.h"
#include "util/utf8.h"

namespace nbw {

namespace {

// `formats`, when given, receives what was made of the notebook's paired formats.
Result<std::string, CliError> notebook_text(const Notebook& nb, const FormatSpec& format,
                                            ParsedFormats* formats = nullptr) {
  // Warnings are printed before the result is looked at, so they also appear when the conversion
  // fails.
  std::vector<std::string> warnings;
  Result<std::string, NotebookError> text = write_notebook_text(nb, format, &warnings, nullptr, formats);
  print_plain_warnings(warnings);
  if (!text) return fail(CliError::from(text.error()));
  return std::move(text).value();
}

Result<FormatSpec, CliError> round_trip_format(const Cli& cli, const Notebook& nb, const FormatSpec& input_format) {
  if (cli.to_fmt) return format_from_option_for(*cli.to_fmt, nb.metadata, cli.format_option_values);
  return input_format;
}

// An explicit target format wins over the diff format, and the input format is the fallback. The
// round-trip test does not consult the diff format.
Result<FormatSpec, CliError> diff_format(const Cli& cli, const Notebook& nb, const FormatSpec& input_format) {
  if (cli.to_fmt) return format_from_option_for(*cli.to_fmt, nb.metadata, cli.format_option_values);
  if (cli.diff_format) return format_from_option_for(*cli.diff_format, nb.metadata, cli.format_option_values);
  return input_format;
}

// Position by position, without aligning insertions: what the listing promises and nothing more.
std::string diff_listing(const std::string& old_path, std::string_view old_text, std::string_view new_text) {
  std::vector<std::string_view> old_lines = split_lines(old_text);
  std::vector<std::string_view> new_lines = split_lines(new_text);
  // Only the path is cleaned of invalid UTF-8; the lines below are appended as they are.
  std::string listing = "--- " + replace_invalid_utf8(old_path) + "\n+++ new\n";
  size_t count = std::max(old_lines.size(), new_lines.size());
  // One inserted line shifts all that follow: old lines a, b against new lines x, a, b list as -a,
  // +x, -b, +a, +b.
  for (size_t i = 0; i < count; ++i) {
    std::string_view old_line = i < old_lines.size() ? old_lines[i] : std::string_view();
    std::string_view new_line = i < new_lines.size() ? new_lines[i] : std::string_view();
    if (old_line == new_line) {
      listing.append(" ").append(old_line).append("\n");
      continue;
    }
    if (i < old_lines.size()) listing.append("-").append(old_line).append("\n");
    if (i < new_lines.size()) listing.append("+").append(new_line).append("\n");
  }
  return listing;
}

bool same_lines(std::string_view a, std::string_view b) { return split_lines(a) == split_lines(b); }

}  // namespace

Status<CliError> test_round_trip(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                                 const FormatSpec& input_format, ParsedFormats* formats) {
  if (!path) return fail(CliError("--test requires a file path"));
  print_info(cli, "Testing round-trip for " + *path);
  Result<FormatSpec, CliError> format = round_trip_format(cli, nb, input_format);
  if (!format) return fail(std::move(format.error()));
  // The text read back holds the notebook's own paired formats: they are parsed once for both ways.
  SharedParsedFormats shared(formats);
  Result<std::string, CliError> text = notebook_text(nb, *format, &shared.get());
  if (!text) return fail(std::move(text.error()));

  std::vector<std::string> warnings;
  Result<Notebook, NotebookError> round_trip =
      read_notebook_text(*text, *format, &warnings, nullptr, "the text", &shared.get());
  print_plain_warnings(warnings);
  if (!round_trip) return fail(CliError::from(round_trip.error()));
  // Combining and comparing share this copy, so any change combining makes to it reaches the
  // comparison, while the format used for the conversion stays as it was.
  FormatSpec spec = *format;
  Notebook candidate =
      cli.update ? combine_text_with_notebook(std::move(round_trip).value(), nb, &spec) : std::move(round_trip).value();

  // The result holds a description of the difference, and is empty when the two match. Strictness
  // is passed inverted.
  std::optional<std::string> difference = compare_notebook_pair(candidate, nb, &spec, !cli.test_strict, cli.stop);
  if (difference) return fail(CliError("Round-trip test failed for " + *path + ": " + *difference));
  print_info(cli, "Round-trip test passed for " + *path);
  return Unit{};
}

Status<CliError> diff_notebook(const Cli& cli, const std::optional<std::string>& path, const Notebook& nb,
                               const FormatSpec& input_format, ParsedFormats* formats) {
  if (!path) return fail(CliError("--diff requires a file path"));
  Result<FormatSpec, CliError> format = diff_format(cli, nb, input_format);
  if (!format) return fail(std::move(format.error()));
  // There is a single conversion here, so the parsed formats are handed on directly, null
  // included.
  Result<std::string, CliError> new_text = notebook_text(nb, *format, formats);
  if (!new_text) return fail(std::move(new_text.error()));

  std::error_code error;
  // With the error code overload, a failed lookup yields false instead of throwing, and the text
  // is then printed in full as if there were no file.
  if (!cli.output || !std::filesystem::exists(*cli.output, error)) {
    if (auto written = write_stdout(*new_text + "\n"); !written) return fail(CliError::from(written.error()));
    return Unit{};
  }
  Result<std::string, IoError> old_text = read_file(*cli.output);
  if (!old_text) return fail(CliError::from(old_text.error()));
  if (same_lines(*old_text, *new_text)) {
    print_info(cli, "Files are identical.");
    return Unit{};
  }
  std::string listing = diff_listing(*cli.output, *old_text, *new_text);
  if (auto written = write_stdout(listing); !written) return fail(CliError::from(written.error()));
  return Unit{};
}

}  // namespace nbw
