// FormatSpec and parsing and printing of format strings such as "py:percent".
#include "formats/format_spec.h"

#include <algorithm>

#include "formats/markdown.h"
#include "formats/registry.h"
#include "model/tool_metadata.h"
#include "text/languages.h"
#include "util/comma_list.h"
#include "util/lines.h"
#include "util/utf8.h"

namespace nbw {

namespace {

// Format strings are turned into FormatSpec maps and back, checked against the table from
// text_formats(), and matched with a notebook's metadata to choose or record format names.
// parse_format does the central work: it peels alias, prefix, format name and suffix off the text
// in that order, resolves ".auto", applies overrides and ends in check_format. The list functions
// are built on it and on format_to_string, its inverse. The lists of extensions, names and options
// are built once, on first use, and the first two hold views into the table's texts. The
// default-name and pair-recording functions read the tool's own metadata, where "formats" holds
// such a list as text.
template <class Range>
std::string join(const Range& items, std::string_view sep) {
  return join_lines(items, sep);
}

bool contains(const std::vector<std::string_view>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// Makes no check against the table, so the extension may be one that check_format would reject.
FormatSpec extension_only(std::string_view text) {
  std::string ext = text.starts_with('.') ? std::string(text) : "." + std::string(text);
  return FormatSpec{{"extension", Json(std::move(ext))}};
}

// py, .py and nb.py all give .py.
std::string normalized_extension(std::string_view extension) {
  size_t dot = extension.rfind('.');
  std::string_view tail = dot == std::string_view::npos ? extension : extension.substr(dot + 1);
  return "." + std::string(tail);
}

// The pointer leads into `obj`, so it holds only while that value stays in place. A non-object
// `obj`, an absent key and a value of another type all give null.
const Json* object_at(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_object() ? &*it : nullptr;
}

const std::string* text_at(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Expects text already lower-cased, since the table's aliases are matched exactly. An empty result
// means "no alias", so no alias may have an empty replacement.
std::string_view alias_of(std::string_view lowered) {
  for (const auto& [alias, replacement] : format_aliases()) {
    if (alias == lowered) return replacement;
  }
  return {};
}

// Extensions and format names split into those the tool reads and writes and those it only
// recognises to refuse (a .qmd file, the pandoc format): a user picking from an error's list must
// not be offered a format that fails next.
struct ListedNames {
  std::vector<std::string_view> supported;
  std::vector<std::string_view> refused;
};

// One row without a refusal is enough to make an extension supported. With no matching row at all,
// all_of is true and the extension counts as refused, which is why listed_extensions tests
// ".ipynb" separately.
bool refused_extension(std::string_view extension) {
  return std::all_of(text_formats().begin(), text_formats().end(),
                     [&](const TextFormat& row) { return row.extension != extension || !row.family->refusal.empty(); });
}

// The same rule by name: a name is refused only when no row bearing it can be read and written.
bool refused_format_name(std::string_view name) {
  return std::all_of(text_formats().begin(), text_formats().end(),
                     [&](const TextFormat& row) { return row.format_name != name || !row.family->refusal.empty(); });
}

const ListedNames& listed_extensions() {
  static const ListedNames listed = [] {
    ListedNames l;
    for (std::string_view e : notebook_extensions()) {
      (e != ".ipynb" && refused_extension(e) ? l.refused : l.supported).push_back(e);
    }
    return l;
  }();
  return listed;
}

const ListedNames& listed_format_names() {
  static const ListedNames listed = [] {
    ListedNames l;
    for (std::string_view n : format_names()) {
      (refused_format_name(n) ? l.refused : l.supported).push_back(n);
    }
    return l;
  }();
  return listed;
}

NbweaverFormatError neither_extension_nor_format(std::string_view text) {
  // A copy, because the refused format names are appended to it and the shared static list must
  // stay as it is.
  std::vector<std::string_view> refused = listed_extensions().refused;
  refused.insert(refused.end(), listed_format_names().refused.begin(), listed_format_names().refused.end());
  return {"'" + std::string(text) + "' is not a notebook extension (one of " +
          join(listed_extensions().supported, ", ") + "), nor a notebook format (one of " +
          join(listed_format_names().supported, ", ") + "); recognised but not supported: " + join(refused, ", ")};
}

NbweaverFormatError no_language_information() {
  return {"No language information in this notebook. Please replace 'auto' with an actual script extension."};
}

// The format-name part of `rest` (after its last ':'), leaving the extension part in `rest`.
Status<NbweaverFormatError> split_format_name(std::string_view original, std::string_view& rest, FormatSpec& spec) {
  size_t colon = rest.rfind(':');
  // The name is stored unchecked, since check_format judges it later. "md:myst" gives the name
  // "myst" and leaves "md" in `rest`.
  if (colon != std::string_view::npos) {
    std::string_view name = rest.substr(colon + 1);
    spec["format_name"] = name == "bare" ? std::string("nomarker") : std::string(name);
    rest = rest.substr(0, colon);
    return Unit{};
  }
  // Text with a dot can only be an extension, perhaps with a suffix, so it is left for
  // parse_format to split and check_format to judge.
  if (rest.empty() || rest.find('.') != std::string_view::npos) return Unit{};
  // Extensions are tried before format names, so a word that is both is taken as the extension.
  if (is_notebook_extension("." + std::string(rest)) || rest == "auto") return Unit{};
  if (is_format_name(rest)) {
    spec["format_name"] = std::string(rest);
    // A name alone leaves no extension: parse_format then builds "." from the empty rest, and
    // `overrides` has to supply the real extension before check_format runs.
    rest = {};
    return Unit{};
  }
  return fail(neither_extension_nor_format(original));
}

}  // namespace

const std::vector<std::string_view>& notebook_extensions() {
  static const std::vector<std::string_view> extensions = [] {
    std::vector<std::string_view> e = {".ipynb"};
    for (const TextFormat& row : text_formats()) {
      if (!contains(e, row.extension)) e.push_back(row.extension);
    }
    return e;
  }();
  return extensions;
}

bool is_notebook_extension(std::string_view extension) { return contains(notebook_extensions(), extension); }

const std::vector<std::string_view>& format_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const TextFormat& row : text_formats()) {
      if (!contains(n, row.format_name)) n.push_back(row.format_name);
    }
    return n;
  }();
  return names;
}

bool is_format_name(std::string_view name) { return contains(format_names(), name); }

// Aliases must be written in lower case, as lookups use lowered text. A replacement is parsed like
// user input but is not looked up again: "myst" becomes "md:myst", giving extension ".md" and name
// "myst". Adding an alias also affects printing, because format_to_string keeps the dot on text
// that would read as one.
const std::vector<std::pair<std::string_view, std::string_view>>& format_aliases() {
  static const std::vector<std::pair<std::string_view, std::string_view>> aliases = {
      {"notebook", "ipynb"}, {"rmarkdown", "Rmd"}, {"quarto", "qmd"},   {"marimo", "py"},        {"markdown", "md"},
      {"script", "auto"},    {"c++", "cpp"},       {"myst", "md:myst"}, {"pandoc", "md:pandoc"},
  };
  return aliases;
}

namespace {

// Each key, and whether it names the file (where the text goes) rather than steering conversion.
struct FormatOptionRow {
  std::string_view name;
  bool names_file = false;
};

// The four rows that name the file must stay first: check_format_options skips exactly four
// entries when it lists the valid options. The order here is also the order in that message.
constexpr FormatOptionRow FORMAT_OPTIONS[] = {
    {"extension", true},
    {"format_name", true},
    {"suffix", true},
    {"prefix", true},
    {"comment_magics"},
    {"hide_notebook_metadata"},
    {"root_level_metadata_as_raw_cell"},
    {"split_at_heading"},
    {"rst2md"},
    {"cell_metadata_json"},
    {"use_runtools"},
    {"doxygen_equation_markers"},
    {"notebook_metadata_filter"},
    {"root_level_metadata_filter"},
    {"cell_metadata_filter"},
    {"cell_markers"},
    {"custom_cell_magics"},
};

// The names of the rows that `names_file` or not, in table order.
std::vector<std::string_view> option_names(bool naming) {
  std::vector<std::string_view> names;
  for (const FormatOptionRow& row : FORMAT_OPTIONS) {
    if (row.names_file == naming) names.push_back(row.name);
  }
  return names;
}

}  // namespace

const std::vector<std::string_view>& format_option_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const FormatOptionRow& row : FORMAT_OPTIONS) all.push_back(row.name);
    return all;
  }();
  return names;
}

// The span views a static vector, so it stays valid after the call.
std::span<const std::string_view> conversion_option_names() {
  static const std::vector<std::string_view> names = option_names(/*naming=*/false);
  return names;
}

// Kept apart from FORMAT_OPTIONS, so a new boolean option must be added to both. If it is missing
// here, values of other types are accepted; if it is missing there, the key is rejected as
// unknown.
const std::vector<std::string_view>& boolean_format_options() {
  static const std::vector<std::string_view> names = {
      "rst2md",
      "use_runtools",
      "comment_magics",
      "split_at_heading",
      "cell_metadata_json",
      "hide_notebook_metadata",
      "doxygen_equation_markers",
      "root_level_metadata_as_raw_cell",
  };
  return names;
}

// The view points into `spec` and ends with that entry. An absent key and an empty text look the
// same here, so code that must tell them apart uses find instead.
std::string_view spec_text(const FormatSpec& spec, std::string_view key) {
  auto it = spec.find(key);
  if (it == spec.end() || !it->second.is_string()) return {};
  return it->second.get_ref<const std::string&>();
}

bool spec_bool(const FormatSpec& spec, std::string_view key, bool fallback) {
  auto it = spec.find(key);
  if (it == spec.end() || !it->second.is_boolean()) return fallback;
  return it->second.get<bool>();
}

// For "notebooks///py:percent" the last slash splits off the prefix "notebooks//", the colon
// splits off the name "percent", and "py" becomes ".py". format_to_string puts the single slash
// back, so the text survives a round trip.
Result<FormatSpec, NbweaverFormatError> parse_format(std::string_view text, const Json* metadata,
                                                     const FormatSpec* overrides, bool require_language_info) {
  FormatSpec spec;
  // Returns before the check, which would fail on the missing extension, and before `overrides`
  // are applied.
  if (text.empty()) return spec;

  std::string_view rest = text;
  // Only the whole text can be an alias: "Quarto" becomes "qmd", but "docs/quarto" is not
  // replaced. The result views the static alias table rather than the lowered temporary.
  std::string_view replacement = alias_of(to_lower(text));
  if (!replacement.empty()) rest = replacement;

  size_t slash = rest.rfind('/');
  // The prefix goes first so that a colon inside a directory name is not taken for the start of a
  // format name: "a:b/py" has prefix "a:b" and no name. A slash at position 0 is not split off, as
  // it would leave an empty prefix.
  if (slash != std::string_view::npos && slash != 0) {
    spec["prefix"] = std::string(rest.substr(0, slash));
    rest = rest.substr(slash + 1);
  }

  // The full `text` is passed along so that the error quotes what the user wrote, not the
  // remainder after alias and prefix.
  if (auto named = split_format_name(text, rest, spec); !named) return fail(std::move(named.error()));

  size_t dot = rest.rfind('.');
  // The last dot starts the extension: ".nb.py" splits at index 3 into suffix ".nb" and extension
  // ".py". In ".py" the dot is at 0, so there is no suffix.
  if (dot != std::string_view::npos && dot != 0) {
    spec["suffix"] = std::string(rest.substr(0, dot));
    rest = rest.substr(dot);
  }
  std::string extension = rest.starts_with('.') ? std::string(rest) : "." + std::string(rest);

  // Without metadata ".auto" stays in the spec and passes check_format, even when
  // `require_language_info` is set. record_format_name_in_pairs relies on this to keep such
  // entries.
  if (extension == ".auto" && metadata) {
    if (std::optional<std::string> resolved = extension_from_metadata(*metadata)) {
      extension = std::move(*resolved);
    } else if (require_language_info) {
      return fail(no_language_information());
    }
  }
  spec["extension"] = std::move(extension);

  // Applied after ".auto" is resolved, so an override that sets ".auto" stays unresolved. Applied
  // before the check, so overridden values are validated too.
  if (overrides) {
    for (const auto& [key, value] : *overrides) spec[key] = value;
  }
  if (auto checked = check_format(spec); !checked) return fail(std::move(checked.error()));
  return spec;
}

FormatSpec parse_format_or_extension(std::string_view text) {
  Result<FormatSpec, NbweaverFormatError> parsed = parse_format(text);
  if (parsed) return std::move(parsed).value();
  return extension_only(text);
}

std::string format_to_string(const FormatSpec& spec) {
  std::string_view ext = spec_text(spec, "extension");
  std::string s;
  auto suffix = spec.find("suffix");
  if (suffix != spec.end() && suffix->second.is_string()) {
    // With a suffix the extension keeps its dot, as ".nb" and ".py" give ".nb.py"; without one the
    // dot is dropped and ".py" prints as "py".
    s = suffix->second.get<std::string>() + std::string(ext);
  } else {
    s = ext.starts_with('.') ? ext.substr(1) : ext;
  }
  auto prefix = spec.find("prefix");
  // The prefix must be added before the colon test below, which looks for colons in the whole path
  // part.
  if (prefix != spec.end() && prefix->second.is_string()) s = prefix->second.get<std::string>() + "/" + s;
  std::string_view name = spec_text(spec, "format_name");
  // A Markdown file is read as Markdown whether or not the name says so; any other name must stay,
  // or the printed form would read as another format.
  // A colon in the path part would be read as the start of a name, so the name is then printed too.
  const bool implied = is_markdown_extension(ext) && (name == "markdown" || name == "rmarkdown") &&
                       s.find(':') == std::string::npos;
  if (!name.empty() && !implied) {
    s += ':';
    s += name;
  }
  // An extension that is also a format alias ("markdown" stands for ".md") keeps its dot, so the
  // printed form reads back as the extension the user wrote.
  if (ext.starts_with('.') && !alias_of(to_lower(s)).empty()) s.insert(s.begin(), '.');
  return s;
}

std::vector<FormatSpec> parse_format_list(std::string_view text, const Json* metadata, bool require_language_info) {
  std::vector<FormatSpec> specs;
  for (const std::string& item : split_comma_list(text)) {
    std::string_view piece = trim_unicode(item);
    if (piece.empty()) continue;  // blank pieces too, which would parse to a spec printed as nothing
    Result<FormatSpec, NbweaverFormatError> parsed = parse_format(piece, metadata, nullptr, require_language_info);
    // A failing piece is skipped without a report and the others are still returned, so the result
    // can be shorter than the text's list.
    if (!parsed) continue;
    if (!require_language_info && spec_text(*parsed, "extension") == ".auto") continue;
    specs.push_back(std::move(parsed).value());
  }
  return specs;
}

std::string format_list_to_string(const std::vector<FormatSpec>& specs) {
  std::string out;
  for (size_t i = 0; i < specs.size(); ++i) {
    if (i) out += ',';
    out += format_to_string(specs[i]);
  }
  return out;
}

// Stops at the first bad key, in the map's byte order. Only boolean options have their value type
// checked here.
Status<NbweaverFormatError> check_format_options(const FormatSpec& spec) {
  const auto& options = format_option_names();
  for (const auto& [key, value] : spec) {
    if (!contains(options, key)) {
      // Leaves out the four options that name the file, so the message offers only conversion
      // options.
      std::vector<std::string_view> listed(options.begin() + 4, options.end());
      return fail(
          NbweaverFormatError{"Unknown format option '" + key + "' - should be one of '" + join(listed, "', '") + "'"});
    }
    if (contains(boolean_format_options(), key) && !value.is_boolean()) {
      return fail(NbweaverFormatError{"Format option '" + key + "' should be a bool, not '" + value.dump() + "'"});
    }
  }
  return Unit{};
}

// The format name is tested first, then the options, then the extension, and the first failure is
// the one reported. Recognised formats that the tool refuses still pass, because the tests use the
// full lists and not the supported ones.
Status<NbweaverFormatError> check_format(const FormatSpec& spec) {
  auto name = spec.find("format_name");
  if (name != spec.end() && name->second.is_string() && !is_format_name(name->second.get_ref<const std::string&>())) {
    return fail(
        NbweaverFormatError{name->second.get<std::string>() + " is not a valid format name. Please choose one of " +
                            join(listed_format_names().supported, ", ") +
                            " (recognised but not supported: " + join(listed_format_names().refused, ", ") + ")"});
  }
  if (auto options = check_format_options(spec); !options) return options;
  auto ext = spec.find("extension");
  if (ext == spec.end() || !ext->second.is_string()) return fail(NbweaverFormatError{"Missing format extension"});
  const std::string& extension = ext->second.get_ref<const std::string&>();
  // ".auto" is not in the extension list but is accepted as a placeholder, to be replaced later by
  // resolve_auto_extension.
  if (extension == ".auto" || is_notebook_extension(extension)) return Unit{};
  return fail(NbweaverFormatError{"Extension '" + extension + "' is not a notebook extension. Please use one of '" +
                                  join(listed_extensions().supported, "', '") + "' (recognised but not supported: '" +
                                  join(listed_extensions().refused, "', '") + "')."});
}

// Rows are tried in table order, so that order decides the default format of an extension. The
// pointer returned leads into the table itself.
Result<const TextFormat*, NbweaverFormatError> find_text_format(std::string_view extension,
                                                                std::optional<std::string_view> format_name) {
  std::string ext = normalized_extension(extension);
  std::vector<std::string_view> names_for_extension;
  for (const TextFormat& row : text_formats()) {
    if (row.extension != ext) continue;
    if (!format_name || row.format_name == *format_name) return &row;
    names_for_extension.push_back(row.format_name);
  }
  if (names_for_extension.empty()) {
    return fail(NbweaverFormatError{"No format associated to extension '" + ext + "'"});
  }
  // `format_name` has a value here: without one, the first row with this extension would already
  // have been returned.
  return fail(NbweaverFormatError{"Format '" + std::string(*format_name) + "' is not associated to extension '" + ext +
                                  "'. Please choose one of: " + join(names_for_extension, ", ") + "."});
}

bool same_format_path(const FormatSpec& a, const FormatSpec& b) {
  for (std::string_view key : {"extension", "prefix", "suffix"}) {
    auto ia = a.find(key);
    auto ib = b.find(key);
    bool in_a = ia != a.end();
    bool in_b = ib != b.end();
    // Presence counts as well as value: a spec with an empty suffix differs from one with no
    // suffix.
    if (in_a != in_b) return false;
    if (in_a && ia->second != ib->second) return false;
  }
  return true;
}

namespace {

// The name a recorded text_representation gives `ext` (already normalised), if any.
std::optional<std::string> represented_format_name(const Json* own, const std::string& ext) {
  if (const Json* representation = own ? object_at(*own, "text_representation") : nullptr) {
    const std::string* e = text_at(*representation, "extension");
    const std::string* n = text_at(*representation, "format_name");
    std::string_view e_text = e ? std::string_view(*e) : std::string_view();
    // The recorded extension may carry a suffix, so only its end is compared: ".nb.py" matches
    // ".py". A missing one is empty text and cannot match, as `ext` holds at least a dot.
    if (n && e_text.ends_with(ext)) return *n;
  }
  return std::nullopt;
}

// default_format_name past the text_representation, `paired` being the formats that apply.
std::optional<std::string> paired_or_default_name(const std::string& ext, const std::vector<FormatSpec>& paired,
                                                  bool explicit_default) {
  // The first entry with this extension and a name wins. An unnamed entry ends the search only
  // when `explicit_default` is false, so the caller learns that no name was given. For
  // "py,.nb.py:percent" and ".py" the result is then none, whereas with `explicit_default` the
  // search goes on and finds "percent".
  for (const FormatSpec& entry : paired) {
    if (spec_text(entry, "extension") != ext) continue;
    auto name = entry.find("format_name");
    bool named = name != entry.end() && name->second.is_string();
    if (named) return name->second.get<std::string>();
    if (!explicit_default) return std::nullopt;
  }
  if (explicit_default && !is_markdown_extension(ext)) {
    // An extension without a table row makes the lookup fail, and the result is then none rather
    // than an error.
    auto row = find_text_format(ext);
    if (row) return std::string((*row)->format_name);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> default_format_name(const Json& metadata, std::string_view extension,
                                               std::optional<std::string_view> default_formats, bool explicit_default) {
  std::string ext = normalized_extension(extension);
  const Json* own = tool_metadata(metadata);
  if (std::optional<std::string> represented = represented_format_name(own, ext)) return represented;

  std::optional<std::string_view> formats = default_formats;
  // The notebook's own text replaces `default_formats` even when it is empty; no pairs are then
  // found and the table's default applies.
  if (const std::string* paired = own ? text_at(*own, "formats") : nullptr) formats = *paired;
  std::vector<FormatSpec> paired;
  // The metadata is passed so that an "auto" entry resolves to the notebook's script extension and
  // can match `ext`.
  if (formats) paired = parse_format_list(*formats, &metadata);
  return paired_or_default_name(ext, paired, explicit_default);
}

// There is no fallback list here: an empty `paired` leads straight to the table's default, or to
// none without `explicit_default`.
std::optional<std::string> default_format_name(const Json& metadata, std::string_view extension,
                                               const std::vector<FormatSpec>& paired, bool explicit_default) {
  std::string ext = normalized_extension(extension);
  if (std::optional<std::string> represented = represented_format_name(tool_metadata(metadata), ext)) {
    return represented;
  }
  return paired_or_default_name(ext, paired, explicit_default);
}

void record_format_name_in_pairs(Json& metadata, const FormatSpec& spec) {
  const Json* own = tool_metadata(metadata);
  const std::string* formats = own ? text_at(*own, "formats") : nullptr;
  if (!formats || formats->empty()) return;
  // No metadata is passed, and the flag is set, so that "auto" entries stay as they are:
  // "ipynb,auto:percent" is written back with "auto", not with the language's extension. Such an
  // entry therefore matches only a `spec` whose extension is also ".auto".
  record_format_name_in_pairs(metadata, spec, parse_format_list(*formats, nullptr, true));
}

// `paired` is taken by value because its entries are edited before printing. With "ipynb,py" and a
// spec of ".py" named "percent", the stored text becomes "ipynb,py:percent".
void record_format_name_in_pairs(Json& metadata, const FormatSpec& spec, std::vector<FormatSpec> paired) {
  Json* own = tool_metadata(metadata);
  if (!own) return;
  const std::string* formats = text_at(*own, "formats");
  // Tested even though the list is already parsed, so that a notebook without recorded formats
  // does not gain the key.
  if (!formats || formats->empty()) return;

  auto name = spec.find("format_name");
  // Without a name no entry changes, but the text is still rewritten below in its short printed
  // form.
  if (name != spec.end()) {
    for (FormatSpec& entry : paired) {
      if (same_format_path(entry, spec)) entry["format_name"] = name->second;
    }
  }
  (*own)["formats"] = format_list_to_string(paired);
}

Status<NbweaverFormatError> resolve_auto_extension(FormatSpec& spec, const Json& metadata) {
  if (spec_text(spec, "extension") != ".auto") return Unit{};
  std::optional<std::string> resolved = extension_from_metadata(metadata);
  // Returns before `spec` is touched, so a failed call leaves ".auto" in place.
  if (!resolved) return fail(no_language_information());
  spec["extension"] = std::move(*resolved);
  return Unit{};
}

}  // namespace nbw
