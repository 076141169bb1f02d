// Program entry: parse the command line, run, and map the result to the exit status.
#include <csignal>
#include <iostream>
#include <new>
#include <stdexcept>

#include "cli/driver.h"
#include "cli/messages.h"
#include "cli/options.h"

int main(int argc, char** argv) {
  // A write past the file-size limit, or into a closed pipe, must come back as an error the tool
  // reports (leaving the old file whole), not as a signal that kills it mid-write.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  // Files are only ever replaced whole, so running out of memory anywhere leaves them as they were:
  // it is reported like any other failure instead of aborting.
  try {
    nbw::ParsedCommandLine parsed = nbw::parse_command_line(argc, argv, std::cout, std::cerr);
    if (!parsed.cli) return parsed.exit_status;

    nbw::Status<nbw::CliError> status = nbw::run(*parsed.cli);
    if (!status) {
      nbw::print_error(status.error().message());
      return 1;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    nbw::print_error("out of memory");
  } catch (const std::length_error&) {
    nbw::print_error("out of memory: a value is larger than this system can hold");
  }
  return 1;
}
