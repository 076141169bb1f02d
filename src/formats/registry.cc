// The format registry.
#include "formats/registry.h"

#include "formats/light.h"
#include "formats/markdown.h"
#include "formats/percent.h"
#include "formats/sphinx.h"
#include "formats/spin.h"
#include "text/languages.h"

namespace nbw {

namespace {

using ExporterResult = Result<std::unique_ptr<CellExporter>, NotebookError>;
using Language = std::optional<std::string_view>;

// Formats with no place for a cell's language (nomarker, sphinx) keep its cell magic line in the
// cell, or the cell would read back in the notebook's language.
constexpr ExporterTraits NO_PLACE_FOR_A_LANGUAGE{.language_from_cell_magic = false, .comment_magics_default = true};
// Differs from NO_PLACE_FOR_A_LANGUAGE in language_from_cell_magic alone. A trait not named in
// these initialisers takes its default from ExporterTraits, so changing a default there reaches
// each family that leaves the trait out.
constexpr ExporterTraits USUAL{.language_from_cell_magic = true, .comment_magics_default = true};
// Markdown texts of format version 1.0 held no cell metadata, and a Markdown text combined with its
// notebook leaves no record of its own format there.
constexpr FamilyLosses MARKDOWN_LOSSES{.no_cell_metadata_in_version = MARKDOWN_VERSION_WITHOUT_CELL_METADATA,
                                       .no_text_representation_in_notebook = true};

// The lambdas capture nothing, which lets them convert to the plain function pointers of
// FormatFamily; whatever varies has to come in as an argument or be a literal such as the
// rmarkdown flag. With make_text_read_rules left null, create_text_read_rules answers nullptr for
// this family.
const FormatFamily MARKDOWN{
    .name = "markdown",
    .exporter_traits = {.language_from_cell_magic = true,
                        .comment_magics_default = false,
                        .cell_start_escape = &MARKDOWN_FENCE_ESCAPE},
    .make_reader = [](const ReaderOptions& o, Language l) { return make_markdown_reader(o, l, /*rmarkdown=*/false); },
    .make_exporter = [](ExporterState s, const Cell& c, const FormatSpec&) -> ExporterResult {
      return make_markdown_exporter(std::move(s), c, /*rmarkdown=*/false);
    },
    .make_text_write_rules = make_markdown_text_write_rules,
    .losses = MARKDOWN_LOSSES,
};
// An R Markdown chunk header names the chunk's language, so the metadata need not repeat it.
const FormatFamily RMARKDOWN{
    .name = "rmarkdown",
    .exporter_traits = {.language_from_cell_magic = true,
                        .comment_magics_default = true,
                        .magic_language_in_metadata = false,
                        .cell_start_escape = &RMARKDOWN_CHUNK_ESCAPE},
    .make_reader = [](const ReaderOptions& o, Language l) { return make_markdown_reader(o, l, /*rmarkdown=*/true); },
    .make_exporter = [](ExporterState s, const Cell& c, const FormatSpec&) -> ExporterResult {
      return make_markdown_exporter(std::move(s), c, /*rmarkdown=*/true);
    },
    .make_text_write_rules = make_markdown_text_write_rules,
    .losses = MARKDOWN_LOSSES,
};
// No losses are named, so all keep their defaults: comparing a light text with its notebook makes
// no allowance, and combining takes nothing extra from the notebook.
const FormatFamily LIGHT{
    .name = "light",
    .exporter_traits = USUAL,
    .make_reader = [](const ReaderOptions& o, Language l) { return make_light_reader(o, l); },
    .make_exporter = [](ExporterState s, const Cell& cell, const FormatSpec&) -> ExporterResult {
      // Has to run before the next line, which moves the state into the exporter and leaves `s`
      // unfit for further use.
      keep_cell_magic_of_text(s, cell);
      return make_light_exporter(std::move(s), /*use_cell_markers=*/true);
    },
    .make_text_write_rules = make_light_text_write_rules,
};
// The bare format writes what the light reader reads, in every language: an R text without
// markers read by the spin rules would take its commented Markdown for code.
const FormatFamily NOMARKER{
    .name = "nomarker",
    .exporter_traits = NO_PLACE_FOR_A_LANGUAGE,
    .make_reader = [](const ReaderOptions& o, Language l) { return make_light_reader(o, l); },
    .make_exporter = [](ExporterState s, const Cell&, const FormatSpec&) -> ExporterResult {
      // The light exporter again, with cell markers off. The traits already keep the magic line in
      // the cell, so there is no keep_cell_magic_of_text step as in LIGHT.
      return make_light_exporter(std::move(s), /*use_cell_markers=*/false);
    },
    .make_text_write_rules = make_nomarker_text_write_rules,
    .losses = {.no_cell_metadata_in_text = true},
};
// The percent, hydrogen and spin readers take a commented text cell back without looking for
// magics, so a magic in a text cell is written as it is.
const FormatFamily PERCENT{
    .name = "percent",
    .exporter_traits = {.language_from_cell_magic = true,
                        .comment_magics_default = true,
                        .comment_magics_in_text = false,
                        .raw_quotes_for_backslashes = true},
    .make_reader = [](const ReaderOptions& o, Language l) { return make_percent_reader(o, l, /*hydrogen=*/false); },
    .make_exporter = [](ExporterState s, const Cell&, const FormatSpec&) -> ExporterResult {
      // make_percent_exporter returns a bare unique_ptr; the lambda's declared return type wraps
      // it in a Result. Without that declaration the lambda would not convert to the pointer type
      // of make_exporter.
      return make_percent_exporter(std::move(s));
    },
    .make_text_write_rules = make_percent_text_write_rules,
};
// Shares its reader, exporter and write rules with PERCENT. The reader's hydrogen flag and
// comment_magics_default belong together: each settles what happens to magic commands when the
// options are silent, one on reading and the other on writing, so change them as a pair.
const FormatFamily HYDROGEN{
    .name = "hydrogen",
    .exporter_traits = {.language_from_cell_magic = false,
                        .language_from_cell_magic_before_blank_end = true,
                        .comment_magics_default = false,
                        .comment_magics_in_text = false},
    .make_reader = [](const ReaderOptions& o, Language l) { return make_percent_reader(o, l, /*hydrogen=*/true); },
    .make_exporter = [](ExporterState s, const Cell&, const FormatSpec&) -> ExporterResult {
      // No hydrogen flag is passed here: what separates the two formats on writing reaches the
      // exporter through the state, which is built from the traits above.
      return make_percent_exporter(std::move(s));
    },
    .make_text_write_rules = make_percent_text_write_rules,
};
// The two losses serve different uses: text_cell_metadata excuses the difference when a notebook
// is compared with its round trip, while no_text_cell_metadata_in_text makes combining keep the
// paired notebook's values.
const FormatFamily SPIN{
    .name = "spin",
    .exporter_traits = {.language_from_cell_magic = true,
                        .comment_magics_default = true,
                        .comment_magics_in_text = false},
    .make_reader = [](const ReaderOptions& o, Language l) { return make_spin_reader(o, l); },
    .make_exporter = [](ExporterState s, const Cell& c, const FormatSpec&) -> ExporterResult {
      return make_spin_exporter(std::move(s), c);
    },
    .make_text_write_rules = make_spin_text_write_rules,
    .losses = {.text_cell_metadata = true, .no_text_cell_metadata_in_text = true},
};
const FormatFamily SPHINX{
    .name = "sphinx",
    .exporter_traits = NO_PLACE_FOR_A_LANGUAGE,
    .make_reader = [](const ReaderOptions& o, Language l) { return make_sphinx_reader(o, l); },
    .make_exporter = [](ExporterState s, const Cell&, const FormatSpec& f) -> ExporterResult {
      // Unlike the other exporter lambdas, this one passes on the format options, because the
      // family can refuse some of them; the Result then carries the error instead of an exporter.
      return make_sphinx_exporter(std::move(s), f);
    },
    .make_text_read_rules = make_sphinx_text_read_rules,
    .make_text_write_rules = make_sphinx_text_write_rules,
    .losses = {.code_cell_metadata = true,
               .text_cell_metadata = true,
               .raw_cells = true,
               .no_cell_metadata_in_text = true,
               .leading_cell = SPHINX_LEADING_CELL},
};

// Formats recognised only to be refused with a clear message.
const FormatFamily PANDOC{
    .name = "pandoc", .refusal = "The 'pandoc' format requires an external converter not yet implemented in nbweaver"};
// The function pointers stay null, so the non-empty refusal text must be checked before any of
// them is called. The losses remain readable without a reader or exporter.
const FormatFamily QUARTO{
    .name = "quarto",
    .refusal = "The 'quarto' format requires an external converter not yet implemented in nbweaver",
    .losses = {.kernelspec = true},
};
const FormatFamily MARIMO{
    .name = "marimo",
    .refusal = "The 'marimo' format requires an external converter not yet implemented in nbweaver",
    .losses = {.code_cell_metadata = true,
               .text_cell_metadata = true,
               .notebook_metadata = true,
               .no_cell_metadata_in_text = true},
};
const FormatFamily MYST{
    .name = "myst",
    .refusal = "The MyST format requires an external converter, which this implementation (nbweaver) does not provide",
};

// find_family searches this list, not the rows, so a family missing here cannot be found by name
// even when text_formats() has rows for it. Names must be unique, since the first match wins.
constexpr const FormatFamily* FAMILIES[] = {&MARKDOWN, &RMARKDOWN, &LIGHT,  &NOMARKER, &PERCENT, &HYDROGEN,
                                            &SPIN,     &SPHINX,    &PANDOC, &QUARTO,   &MARIMO,  &MYST};

// The script families with one row for each language of the language table, in table order.
constexpr const FormatFamily* EVERY_LANGUAGE_FAMILIES[] = {&LIGHT, &NOMARKER, &PERCENT, &HYDROGEN};

}  // namespace

// The table is built on the first call, by a lambda that runs once even if several threads arrive
// together. The returned reference, and pointers to its rows, stay valid because the vector is not
// changed afterwards.
const std::vector<TextFormat>& text_formats() {
  static const std::vector<TextFormat> rows = [] {
    // Row order is behaviour: find_family_of_extension takes the first match, so ".md" leads to
    // MARKDOWN although pandoc and myst have rows for it too.
    std::vector<TextFormat> r = {
        {"markdown", ".md", "", "", &MARKDOWN},
        {"markdown", ".markdown", "", "", &MARKDOWN},
        {"rmarkdown", ".Rmd", "", "", &RMARKDOWN},
    };
    // Families are the outer loop, so all light rows precede the nomarker, percent and hydrogen
    // ones, and a language's extension looked up alone gives LIGHT. With 20 languages this adds 80
    // rows, making 90 with the 3 above and the 7 below.
    for (const FormatFamily* family : EVERY_LANGUAGE_FAMILIES) {
      for (const ScriptLanguage& lang : language_table()) {
        r.push_back({family->name, lang.extension, lang.comment, lang.comment_suffix, family});
      }
    }
    // Coming last, these rows lose an extension lookup to any earlier row with the same extension:
    // ".py" reaches sphinx before marimo at best, so marimo has to be asked for by name. Spin rows
    // carry their own "#'" prefix rather than a comment from the language table.
    r.insert(r.end(), {
                          {"spin", ".r", "#'", "", &SPIN},
                          {"spin", ".R", "#'", "", &SPIN},
                          {"sphinx", ".py", "#", "", &SPHINX},
                          {"pandoc", ".md", "", "", &PANDOC},
                          {"quarto", ".qmd", "", "", &QUARTO},
                          {"marimo", ".py", "", "", &MARIMO},
                          {"myst", ".md", "", "", &MYST},
                      });
    return r;
  }();
  return rows;
}

const FormatFamily* find_family(std::string_view name) {
  for (const FormatFamily* family : FAMILIES) {
    if (family->name == name) return family;
  }
  return nullptr;
}

// The comparison is case-sensitive, so ".r" and ".R" are separate extensions. The result may be a
// family that is recognised only to be refused, so finding one does not mean it can read or write.
const FormatFamily* find_family_of_extension(std::string_view extension) {
  for (const TextFormat& row : text_formats()) {
    if (row.extension == extension) return row.family;
  }
  return nullptr;
}

// An empty refusal text is the sole sign of a usable family. The create functions for readers and
// exporters rely on this check to keep them from calling a null pointer.
std::optional<NotebookError> refusal(const TextFormat& row) {
  if (row.family->refusal.empty()) return std::nullopt;
  return NotebookError::other(std::string(row.family->refusal));
}

Result<std::unique_ptr<CellReader>, NotebookError> create_cell_reader(const TextFormat& row,
                                                                      const ReaderOptions& options,
                                                                      std::optional<std::string_view> language) {
  if (std::optional<NotebookError> refused = refusal(row)) return *refused;
  return row.family->make_reader(options, language);
}

std::unique_ptr<TextReadRules> create_text_read_rules(const TextFormat& row) {
  // A null pointer here is a normal answer, not an error, and refused formats get the same nullptr
  // as families without read rules. SPHINX is the one family that sets this function.
  if (!row.family->make_text_read_rules) return nullptr;
  return row.family->make_text_read_rules();
}

std::unique_ptr<TextWriteRules> create_text_write_rules(const TextFormat& row, const FormatSpec& fmt) {
  // Each family that can be written sets this function, so nullptr comes back just for the refused
  // formats.
  if (!row.family->make_text_write_rules) return nullptr;
  return row.family->make_text_write_rules(fmt);
}

Result<std::unique_ptr<CellExporter>, NotebookError> create_cell_exporter(const TextFormat& row, const Cell& cell,
                                                                          std::string_view default_language,
                                                                          const FormatSpec& fmt) {
  if (std::optional<NotebookError> refused = refusal(row)) return *refused;
  const FormatFamily& family = *row.family;
  // The state is built afresh for this cell from the family's traits and then handed over by
  // value, while `cell` and `fmt` go on as references.
  return family.make_exporter(make_exporter_state(family.exporter_traits, cell, default_language, fmt), cell, fmt);
}

// Depends on the row's traits and `fmt` but on no cell, which is what lets one result serve a
// whole text. There is no refusal check: a refused format simply yields settings from default
// traits.
ExporterSettings cell_exporter_settings(const TextFormat& row, const FormatSpec& fmt) {
  return make_exporter_settings(row.family->exporter_traits, fmt);
}

// Saves working out the settings again for each cell. Nothing here checks that `settings` belongs
// to this `row` and `fmt`, so the caller must keep the three together.
Result<std::unique_ptr<CellExporter>, NotebookError> create_cell_exporter(const TextFormat& row,
                                                                          const ExporterSettings& settings,
                                                                          const Cell& cell,
                                                                          std::string_view default_language,
                                                                          const FormatSpec& fmt) {
  // The refusal is tested on each call, even with settings in hand, because obtaining settings
  // succeeds for refused formats too and their make_exporter is null.
  if (std::optional<NotebookError> refused = refusal(row)) return *refused;
  const FormatFamily& family = *row.family;
  return family.make_exporter(make_exporter_state(family.exporter_traits, settings, cell, default_language, fmt), cell,
                              fmt);
}

}  // namespace nbw
