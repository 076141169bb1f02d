// The option table. CLI11 is confined to this file: it is slow to compile.
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <ostream>

namespace nbw {

namespace {

constexpr const char* ABOUT = "Convert Jupyter notebooks to/from text formats, and keep paired files in step";
constexpr const char* VERSION_TEXT = "nbweaver 0.1.0";
// What the option list alone cannot say: where a format option's value comes from, and what
// --pre-commit-mode changes.
constexpr const char* EPILOG =
    "Format options: each key takes its value from the command line (--format-options), else from the\n"
    "notebook's own nbweaver metadata, else from the configuration file, else the format's default.\n"
    "\n"
    "--pre-commit-mode: a run that changed the content of any file it wrote exits with status 1 and\n"
    "lists those files, so a git hook stops the commit until they are reviewed and staged. The files\n"
    "are still written as without it.";

// A single-valued option stored in an optional text; a repeated option keeps its last value.
void add_text_option(CLI::App& app, const std::string& names, std::optional<std::string>& field,
                     const std::string& value_name, const std::string& help) {
  // The callback holds a reference to the field and runs during app.parse, so the field must
  // outlive the parse. It is not called for an option that was not given, which leaves the field
  // empty and lets later code tell "absent" from any value the user typed.
  app.add_option_function<std::string>(
         names, [&field](const std::string& value) { field = value; }, help)
      ->type_name(value_name)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// --format-options and its hidden alias --opt append to one list at each occurrence, so values
// given through both keep their command-line order.
void add_format_options(CLI::App& app, std::vector<std::string>& list) {
  // Both options get a copy of this lambda, but each copy refers to the same list.
  auto append = [&list](const std::string& value) { list.push_back(value); };
  // trigger_on_parse makes CLI11 run the callback as it reads each occurrence instead of after the
  // whole command line. For "--opt suffix=1 --format-options suffix=2" the list is therefore
  // suffix=1, suffix=2, and 2 wins; run afterwards, option by option, the order would follow the
  // definitions here and 1 would win.
  app.add_option_function<std::string>("--format-options", append,
                                       "Format options as key=value pairs (may be repeated); "
                                       "ipynb_layout=jupyter or =nbweaver sets the layout of new .ipynb files "
                                       "(existing ones keep theirs)")
      ->type_name("KEY=VALUE")
      ->trigger_on_parse();
  app.add_option_function<std::string>("--opt", append, "Alias of --format-options")
      ->type_name("KEY=VALUE")
      ->trigger_on_parse()
      ->group("");
}

void add_flag(CLI::App& app, const std::string& names, bool& field, const std::string& help) {
  app.add_flag(names, field, help);
}

// The order of these calls is the order of the help text, which options_test.cc checks. Each
// definition binds a reference into `cli`, so the record must not be moved or copied elsewhere
// before the parse is done.
void define_options(CLI::App& app, Cli& cli) {
  // Bound to a vector, so it takes any number of paths, including ones that stand between or after
  // options.
  app.add_option("NOTEBOOKS", cli.notebooks, "One or more notebook files (reads stdin if empty)")->type_name("");
  add_text_option(app, "--from", cli.from_fmt, "FORMAT", "Input format (e.g. py:percent, md, ipynb)");
  add_text_option(app, "--to", cli.to_fmt, "FORMAT", "Output format (e.g. py:percent, md, ipynb)");
  add_text_option(app, "-o,--output", cli.output, "FILE", "Output file (use '-' for stdout)");
  add_text_option(app, "--set-formats", cli.set_formats, "FMT", "Set paired formats in notebook metadata");
  add_format_options(app, cli.format_options);
  // The returned pointer is kept because --check-only names it in needs(): giving --check-only
  // without --sync is then a parse error, which ends with status 2.
  CLI::Option* sync = app.add_flag("-s,--sync", cli.sync, "Synchronize all paired representations");
  app.add_flag("--check-only", cli.check_only, "With --sync: write nothing, fail listing the paired files out of step")
      ->needs(sync);
  add_flag(app, "-p,--paired-paths", cli.paired_paths, "List paired file paths and exit");
  add_flag(app, "--test", cli.test, "Round-trip conversion test");
  add_flag(app, "--test-strict", cli.test_strict, "Strict round-trip conversion test");
  add_flag(app, "-d,--diff", cli.diff, "Show differences between notebook and text file");
  add_flag(app, "--execute", cli.execute, "Execute the notebook (Jupyter's nbclient) before writing it as ipynb");
  add_text_option(app, "-k,--set-kernel", cli.set_kernel, "KERNEL", "Set the kernel (language) for the notebook");
  add_text_option(app, "--pipe", cli.pipe, "CMD", "Pipe notebook to an external program");
  add_text_option(app, "--check", cli.check, "CMD", "Run external program as a check (non-zero exit = error)");
  add_flag(app, "--update", cli.update, "Preserve outputs when updating an existing .ipynb file");
  add_text_option(app, "--update-metadata", cli.update_metadata, "JSON", "Update notebook metadata with JSON string");
  add_flag(app, "--use-source-timestamp", cli.use_source_timestamp,
           "Set the output file timestamp to match the source file");
  add_text_option(app, "--pipe-fmt", cli.pipe_fmt, "FMT", "Format to use when piping (--pipe or --check)");
  add_text_option(app, "--diff-format", cli.diff_format, "FMT", "Format for diff output");
  add_text_option(app, "--run-path", cli.run_path, "PATH", "Working directory for --execute");
  add_flag(app, "--pre-commit-mode", cli.pre_commit_mode,
           "Fail (exit 1) when the run modified any file, so a git hook stops for review");
  add_flag(app, "--check-source-is-newer", cli.check_source_is_newer,
           "Check that the source file is newer than the output file");
  add_flag(app, "-q,--quiet", cli.quiet, "Suppress informational messages");
  add_flag(app, "--show-changes", cli.show_changes, "Show a diff for each file that is modified");
  add_flag(app, "-w,--warn-only", cli.warn_only, "Continue processing on errors (warn only)");
  add_flag(app, "-x,--stop", cli.stop, "Stop on first error");
}

}  // namespace

// Works in two steps: CLI11 fills `cli` through the bound references, then the collected format
// options are checked and typed. A failure in either step returns no options, only an exit status.
// `cli` is declared before `app`, so it outlives the references that `app` holds.
ParsedCommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Cli cli;
  CLI::App app(ABOUT, "nbweaver");
  app.footer(EPILOG);
  app.set_version_flag("-V,--version", VERSION_TEXT);
  define_options(app, cli);
  try {
    // Throws for --help and --version too, since CLI11 reports them as exceptions derived from
    // ParseError; the handler below thus serves both successes and mistakes.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Prints help or version to `out` and an error to `err`, then returns CLI11's own code. That
    // code differs by kind of error, so anything but 0 is folded into 2 below.
    int status = app.exit(e, out, err);
    // Help and version are successes; every other parse failure is a usage error.
    return ParsedCommandLine{std::nullopt, status == 0 ? 0 : 2};
  }
  // A misspelt option or a wrongly typed value is a command-line mistake: accepting it silently
  // would report success for a conversion that ignored the request.
  Result<FormatOptions, std::string> options = parse_format_options(cli.format_options);
  // This check comes after the parse because a later entry may replace a bad earlier one, so the
  // full list is needed: "comment_magics=maybe" followed by "comment_magics=false" passes.
  if (!options) {
    err << "Error: " << options.error() << "\n";
    return ParsedCommandLine{std::nullopt, 2};
  }
  // The raw list stays in `cli` beside the typed map, because requested_ipynb_layout reads the raw
  // entries.
  cli.format_option_values = std::move(options).value();
  // Moving `cli` out is possible only now, when no more callbacks will write through the
  // references into it.
  return ParsedCommandLine{std::move(cli), 0};
}

}  // namespace nbw
