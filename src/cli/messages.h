// What the tool tells the user on standard error: progress, warnings and the final error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace nbw {

/// Prints "[nbweaver] {message}" on standard error, unless --quiet was given.
void print_info(const Cli& cli, std::string_view message);

/// Prints "[nbweaver] Warning: {message}" on standard error, even with --quiet.
void print_warning(std::string_view message);

/// Prints the library's own warnings (nbformat version notes) as they are, one per line, even with --quiet.
void print_plain_warnings(const std::vector<std::string>& warnings);

/// Prints "Error: {message}" on standard error.
void print_error(std::string_view message);

/// Writes `line` and a line feed to standard error in one write; bytes that are not UTF-8 (from a
/// file name, say) are shown as U+FFFD so the terminal only ever receives text.
void write_stderr_line(std::string_view line);

/// Writes `text` to standard error byte for byte (what a child program wrote, passed on).
void write_stderr_bytes(std::string_view text);

}  // namespace nbw
