/*
 * Sends messages to standard error through write(2), with no stream buffer in between; complete
 * lines pass through write_stderr_line, while write_stderr_bytes skips its UTF-8 repair and line
 * feed.
 */
#include "cli/messages.h"

#include <unistd.h>

#include <cerrno>

#include "util/utf8.h"

namespace nbw {

namespace {

constexpr std::string_view PREFIX = "[nbweaver] ";

void write_all_stderr(std::string_view data) {
  // A write may take only part of the data, so the accepted bytes are dropped and the rest is sent
  // in the next round; a call interrupted by a signal is repeated unchanged.
  while (!data.empty()) {
    ssize_t n = ::write(STDERR_FILENO, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void write_stderr_line(std::string_view line) {
  std::string text = is_valid_utf8(line) ? std::string(line) : replace_invalid_utf8(line);
  text += '\n';
  write_all_stderr(text);
}

void print_info(const Cli& cli, std::string_view message) {
  if (cli.quiet) return;
  write_stderr_line(std::string(PREFIX) + std::string(message));
}

void print_warning(std::string_view message) {
  write_stderr_line(std::string(PREFIX) + "Warning: " + std::string(message));
}

void print_plain_warnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) write_stderr_line(warning);
}

void write_stderr_bytes(std::string_view text) { write_all_stderr(text); }

void print_error(std::string_view message) { write_stderr_line("Error: " + std::string(message)); }

}  // namespace nbw
