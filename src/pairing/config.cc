/*
 * Finds the configuration file that governs a notebook and turns it into a typed record. The
 * search walks from the notebook's folder towards the root, then tries user and system folders; it
 * takes its variables and working directory from a ConfigEnvironment and passes silently over what
 * it cannot use. Loading needs only a path and reports each failure as a ConfigError. TOML, YAML
 * and JSON first become one Json document, and a shared table of field readers then checks types
 * and fills the record, so all three obey the same rules. load_config_for joins the two halves,
 * and config_format_options turns a record into format options.
 */
#include "pairing/config.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <toml++/toml.h>

#include "formats/yaml.h"
#include "model/json.h"
#include "model/json_io.h"
#include "util/utf8.h"

namespace nbw {

namespace {

// Treated apart from the other names: the search must look inside it before accepting it, and
// loading reads one of its sub-tables instead of the top level.
constexpr std::string_view kPyproject = "pyproject.toml";

// toml++ builds one nested table per component of a dotted key and frees them recursively, so a
// key with tens of thousands of components exhausts the stack. Every nesting level beyond those
// toml++ bounds itself (256 inline levels) needs a ".", so bounding the dots bounds the depth.
constexpr size_t kMaxTomlDots = 2048;

// from_process copies these names and no others. A variable that the search starts to read must be
// added here too, or it will count as unset in the real program while tests that fill the map by
// hand still pass.
const char* const kWatchedVariables[] = {
    "NBWEAVER_CEILING_DIRECTORIES", "XDG_CONFIG_HOME", "USERPROFILE", "HOME", "XDG_CONFIG_DIRS", "ALLUSERSPROFILE",
};

// ---- Paths -----------------------------------------------------------------------------------

bool is_regular_file(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts, while a dangling link or an
  // unreachable folder simply gives false.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// The path with all symbolic links, "." and ".." resolved; none when it cannot be resolved.
std::optional<std::string> canonical_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // With a null buffer realpath allocates the result itself, so the block has to go back through
  // free once it has been copied. The call fails when a component of the path does not exist.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string result(resolved);
  ::free(resolved);
  return result;
}

// The size check keeps the root: "/a//" becomes "/a", and "//" becomes "/" rather than an empty
// string. parent_directory needs this form, because cutting "/a/" at its last slash would give
// "/a", the same folder again.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An empty `dir` yields the bare name, which the system would resolve against the process's
// working directory, so callers keep empty folder names out. A folder that already ends in a
// slash, such as "/", gets no second one.
std::string join_path(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

/// The folder holding `path` (absolute, without trailing slashes); none for the root.
std::optional<std::string> parent_directory(const std::string& path) {
  // "/a/b" gives "/a", "/a" gives "/", and "/" gives none, which is what ends the upward walk in
  // find_config_file.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || path == "/") return std::nullopt;
  if (slash == 0) return std::string("/");
  // Doubled slashes leave one behind: "/a//b" is cut to "/a/" and must be trimmed before the next
  // step up.
  return without_trailing_slashes(path.substr(0, slash));
}

/// `path` made absolute against the environment's working directory; none when that is unknown.
std::optional<std::string> absolute_path(const std::string& path, const ConfigEnvironment& env) {
  // Nothing is normalised here: "." and ".." stay in the text, so the upward walk steps over the
  // components as they are written.
  if (!path.empty() && path.front() == '/') return path;
  if (!env.working_directory) return std::nullopt;
  return path.empty() ? *env.working_directory : join_path(*env.working_directory, path);
}

// Empty parts are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty part.
// Callers skip the empty entries themselves.
std::vector<std::string> split_colons(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t colon = text.find(':', start);
    parts.emplace_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return parts;
}

// ---- Reading ---------------------------------------------------------------------------------

std::string errno_text(int err) { return std::strerror(err); }

/// Reads a whole regular file of at most kMaxConfigFileSize bytes; the error is the
/// system's message (or why the file was refused).
Result<std::string, std::string> read_config_text(const std::string& path) {
  // Non-blocking open: a FIFO put in a configuration file's place must not stall the search.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno_text(errno));
  // Closes the descriptor on every way out below, the early error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  // Asking the open descriptor rather than the path makes the checks describe the very file that
  // is read, even if the path is replaced in the meantime.
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  // A folder can be opened read-only, so it gets this far and is refused with the system's own
  // message for folders.
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string("not a regular file"));
  // Refuses an oversized file before reading any of it. The second check in the loop is still
  // needed for a file that grows while it is read or that reports a smaller size than it delivers.
  if (static_cast<uintmax_t>(st.st_size) > kMaxConfigFileSize) {
    return fail("larger than " + std::to_string(kMaxConfigFileSize) + " bytes");
  }
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal can interrupt the read before any byte has arrived; that is no failure, so the
      // read is repeated.
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // Tested after each chunk, so the text overshoots the limit by at most one 64 KiB buffer
    // before it is refused. A file of exactly the limit is accepted.
    if (text.size() > kMaxConfigFileSize) {
      return fail("larger than " + std::to_string(kMaxConfigFileSize) + " bytes");
    }
  }
  return text;
}

/// Parses TOML text into a table; the error is toml++'s description with its position.
Result<toml::table, std::string> parse_toml(std::string_view text) {
  // Counts every dot, also those in strings, comments and numbers, which needs no parsing and can
  // only overestimate the nesting. Exactly 2048 dots pass and 2049 are refused.
  if (static_cast<size_t>(std::count(text.begin(), text.end(), '.')) > kMaxTomlDots) {
    return fail("more than " + std::to_string(kMaxTomlDots) + " '.' characters (nesting too deep)");
  }
  // toml++ throws on a syntax error; both handlers turn that into a failed Result, as callers only
  // test ok(). parse_error is itself a std::exception, so its handler has to come first or the
  // position would be lost.
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return fail(std::string(e.description()) + " at line " + std::to_string(at.line) + ", column " +
                std::to_string(at.column));
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

/// True when the file reads and parses as TOML and its `tool` table holds an `nbweaver` entry.
bool pyproject_has_nbweaver(const std::string& path) {
  auto text = read_config_text(path);
  // An unreadable or unparsable file means "no" instead of an error, because the search passes
  // over such a file and goes on.
  if (!text.ok()) return false;
  auto table = parse_toml(*text);
  if (!table.ok()) return false;
  // get_as gives null both for a missing key and for a value of another type, so `tool = 3` ends
  // as false.
  const toml::table* tool = table->get_as<toml::table>("tool");
  return tool && tool->contains("nbweaver");
}

// ---- Finding ---------------------------------------------------------------------------------

/// The first accepted configuration file inside `dir`, if `dir` is an existing folder.
std::optional<std::string> probe_directory(const std::string& dir) {
  // Rules out a missing folder with a single stat instead of one for each name, which is the usual
  // case for the first step from a notebook path that does not exist yet.
  if (!is_directory(dir)) return std::nullopt;
  for (std::string_view name : config_file_names()) {
    std::string candidate = join_path(dir, name);
    if (!is_regular_file(candidate)) continue;
    // This is the one name whose content is read during the search. The others are accepted
    // because they exist, and trouble in their content shows up only on loading.
    if (name == kPyproject && !pyproject_has_nbweaver(candidate)) continue;
    return candidate;
  }
  return std::nullopt;
}

/// The canonical forms of the ceiling directories; entries that do not resolve are left out, as
/// they can match no existing folder.
std::vector<std::string> ceiling_directories(const ConfigEnvironment& env) {
  std::vector<std::string> ceilings;
  // An unset variable and an empty one both split into a single empty entry, which the loop skips,
  // so the walk then has no ceiling.
  for (const std::string& entry : split_colons(env.get("NBWEAVER_CEILING_DIRECTORIES").value_or(""))) {
    if (entry.empty()) continue;
    // Made absolute first because realpath would resolve a relative entry against the process's
    // real working directory, which may differ from the one in `env`.
    auto absolute = absolute_path(entry, env);
    if (!absolute) continue;
    if (auto canonical = canonical_path(*absolute)) ceilings.push_back(std::move(*canonical));
  }
  return ceilings;
}

bool is_ceiling(const std::string& dir, const std::vector<std::string>& ceilings) {
  // Saves a realpath call at each level of the walk when there is nothing to compare with.
  if (ceilings.empty()) return false;
  auto canonical = canonical_path(dir);
  // A folder that does not exist has no canonical form and therefore never counts as a ceiling;
  // the walk continues with its parent, which may be one.
  return canonical && std::find(ceilings.begin(), ceilings.end(), *canonical) != ceilings.end();
}

/// Appends the non-empty entries of a ":"-separated list, made absolute.
void append_entries(std::vector<std::string>& dirs, std::string_view list, const ConfigEnvironment& env) {
  for (const std::string& entry : split_colons(list)) {
    if (entry.empty()) continue;
    if (auto absolute = absolute_path(entry, env)) dirs.push_back(std::move(*absolute));
  }
}

/// The user and then the system configuration folders, in search order. Empty values count as
/// unset: joining an empty folder name would probe the working directory instead.
std::vector<std::string> global_directories(const ConfigEnvironment& env) {
  auto set = [&](std::string_view name) -> std::optional<std::string_view> {
    auto value = env.get(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  };
  std::vector<std::string> dirs;
  // The three variables are alternatives and are not merged: once XDG_CONFIG_HOME is set,
  // USERPROFILE and HOME are ignored even if its folders hold no configuration.
  if (auto xdg = set("XDG_CONFIG_HOME")) {
    append_entries(dirs, *xdg, env);
  } else if (auto profile = set("USERPROFILE")) {
    append_entries(dirs, *profile, env);
  } else if (auto home = set("HOME")) {
    // HOME is one folder and is not split at colons, unlike the two lists above. Its ".config"
    // folder goes in first and so takes precedence over HOME itself.
    if (auto absolute = absolute_path(std::string(*home), env)) {
      dirs.push_back(join_path(*absolute, ".config"));
      dirs.push_back(*absolute);
    }
  }
  // System folders follow the user's in the list, so a user file wins. Here too the first variable
  // that is set hides the next, and the two fixed folders serve only when neither is set.
  if (auto xdg_dirs = set("XDG_CONFIG_DIRS")) {
    append_entries(dirs, *xdg_dirs, env);
  } else if (auto all_users = set("ALLUSERSPROFILE")) {
    append_entries(dirs, *all_users, env);
  } else {
    dirs.push_back("/usr/local/share/");
    dirs.push_back("/usr/share/");
  }
  return dirs;
}

// Tries both places in one folder before moving to the next. For "/u/.config" that means
// "/u/.config/nbweaver/nbweaver.toml" comes before "/u/.config/nbweaver.toml". If
// "/u/.config/nbweaver" is a regular file, the first probe finds no folder and the second accepts
// the file under its bare name.
std::optional<std::string> search_global_directories(const ConfigEnvironment& env) {
  for (const std::string& dir : global_directories(env)) {
    if (auto found = probe_directory(join_path(dir, "nbweaver"))) return found;
    if (auto found = probe_directory(dir)) return found;
  }
  return std::nullopt;
}

// ---- Loading ---------------------------------------------------------------------------------

enum class Syntax { Toml, Yaml, Json, Unsupported };

// Looks at the last path component only, so dots in folder names have no effect. The comparison is
// case-sensitive, and it accepts more names than the search probes: "my.yaml" is read as YAML when
// it is loaded directly.
Syntax syntax_of(const std::string& path) {
  std::string_view name(path);
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || !is_valid_utf8(name)) return Syntax::Unsupported;
  if (name.ends_with(".toml") || name == "nbweaver" || name == ".nbweaver") return Syntax::Toml;
  if (name.ends_with(".yml") || name.ends_with(".yaml")) return Syntax::Yaml;
  if (name.ends_with(".json")) return Syntax::Json;
  return Syntax::Unsupported;
}

// A value that no configuration key accepts, standing in for TOML values without a JSON twin
// (tables, dates, nested arrays) so that the one type check below rejects them.
Json rejected_value() { return Json::object(); }

// Each as_ call gives null for any other type, so exactly one branch applies. Integers and floats
// stay distinct here, and the number reader later takes both.
Json toml_scalar_to_json(const toml::node& node) {
  if (auto s = node.as_string()) return Json(s->get());
  if (auto b = node.as_boolean()) return Json(b->get());
  if (auto i = node.as_integer()) return Json(static_cast<int64_t>(i->get()));
  if (auto f = node.as_floating_point()) return Json(f->get());
  return rejected_value();
}

/// The JSON form of a configuration value: scalars and arrays of scalars, one level deep, which is
/// all the record's types can hold.
Json toml_value_to_json(const toml::node& node) {
  if (auto array = node.as_array()) {
    Json items = Json::array();
    // Items go through the scalar conversion, which turns a nested array into a rejected value:
    // [["ipynb"]] becomes [{}], and the list reader then refuses it.
    for (const toml::node& item : *array) items.push_back(toml_scalar_to_json(item));
    return items;
  }
  return toml_scalar_to_json(node);
}

/// The top-level table as a JSON object holding only the keys the record knows.
Json toml_table_to_json(const toml::table& table);

// Ties one key to its type check and its field. A reader writes only after the value has passed,
// so a refused value leaves the field empty. `key` is a view and must point at text that outlives
// the static table, as the literals there do.
struct FieldReader {
  std::string_view key;
  // Stores the value in the record; returns the expected type's name when the value does not fit.
  std::function<std::optional<std::string_view>(const Json&, NbweaverConfig&)> read;
};

// The field is a template argument, so the lambda captures nothing and pairing a key with a field
// of another type does not compile. The other helpers follow the same pattern.
template <std::optional<std::string> NbweaverConfig::*field>
FieldReader text_field(std::string_view key) {
  return {key, [](const Json& v, NbweaverConfig& c) -> std::optional<std::string_view> {
            if (!v.is_string()) return "a string";
            c.*field = v.get<std::string>();
            return std::nullopt;
          }};
}

template <std::optional<bool> NbweaverConfig::*field>
FieldReader bool_field(std::string_view key) {
  return {key, [](const Json& v, NbweaverConfig& c) -> std::optional<std::string_view> {
            if (!v.is_boolean()) return "a boolean";
            c.*field = v.get<bool>();
            return std::nullopt;
          }};
}

template <std::optional<double> NbweaverConfig::*field>
FieldReader number_field(std::string_view key) {
  return {key, [](const Json& v, NbweaverConfig& c) -> std::optional<std::string_view> {
            if (!v.is_number()) return "a number";
            c.*field = v.get<double>();
            return std::nullopt;
          }};
}

template <std::optional<std::vector<std::string>> NbweaverConfig::*field>
FieldReader text_list_field(std::string_view key) {
  return {key, [](const Json& v, NbweaverConfig& c) -> std::optional<std::string_view> {
            if (!v.is_array()) return "a sequence of strings";
            // Collected in a local list first, so a bad item halfway leaves the field untouched.
            // An empty array gives a present but empty list, which differs from an absent key.
            std::vector<std::string> items;
            for (const Json& item : v) {
              if (!item.is_string()) return "a sequence of strings";
              items.push_back(item.get<std::string>());
            }
            c.*field = std::move(items);
            return std::nullopt;
          }};
}

// One of the names `parse_ipynb_layout` knows.
FieldReader layout_field(std::string_view key) {
  return {key, [](const Json& v, NbweaverConfig& c) -> std::optional<std::string_view> {
            // A value that is not a string skips the parser and ends in the same refusal as an
            // unknown name.
            std::optional<IpynbLayout> layout = v.is_string() ? parse_ipynb_layout(v.get<std::string>()) : std::nullopt;
            if (!layout) return "\"nbweaver\" or \"jupyter\"";
            c.ipynb_layout = layout;
            return std::nullopt;
          }};
}

/// The recognised keys with their types, in the record's order.
const std::vector<FieldReader>& field_readers() {
  using C = NbweaverConfig;
  // The order decides which key is reported when several are wrong, since reading stops at the
  // first. A new field of the record needs an entry here, or its key is ignored like an unknown
  // one.
  static const std::vector<FieldReader> readers = {
      text_field<&C::formats>("formats"),
      text_field<&C::default_nbweaver_formats>("default_nbweaver_formats"),
      text_field<&C::preferred_nbweaver_formats_save>("preferred_nbweaver_formats_save"),
      text_field<&C::preferred_nbweaver_formats_read>("preferred_nbweaver_formats_read"),
      text_field<&C::notebook_metadata_filter>("notebook_metadata_filter"),
      text_field<&C::default_notebook_metadata_filter>("default_notebook_metadata_filter"),
      bool_field<&C::hide_notebook_metadata>("hide_notebook_metadata"),
      bool_field<&C::root_level_metadata_as_raw_cell>("root_level_metadata_as_raw_cell"),
      text_field<&C::root_level_metadata_filter>("root_level_metadata_filter"),
      text_field<&C::cell_metadata_filter>("cell_metadata_filter"),
      text_field<&C::default_cell_metadata_filter>("default_cell_metadata_filter"),
      bool_field<&C::comment_magics>("comment_magics"),
      bool_field<&C::split_at_heading>("split_at_heading"),
      bool_field<&C::sphinx_convert_rst2md>("sphinx_convert_rst2md"),
      bool_field<&C::doxygen_equation_markers>("doxygen_equation_markers"),
      number_field<&C::outdated_text_notebook_margin>("outdated_text_notebook_margin"),
      text_field<&C::cm_config_log_level>("cm_config_log_level"),
      text_field<&C::cell_markers>("cell_markers"),
      text_field<&C::default_cell_markers>("default_cell_markers"),
      text_list_field<&C::notebook_extensions>("notebook_extensions"),
      text_field<&C::custom_cell_magics>("custom_cell_magics"),
      layout_field("ipynb_layout"),
  };
  return readers;
}

// Walks the known keys instead of the table's own, so an unknown key may hold any type without
// causing an error.
Json toml_table_to_json(const toml::table& table) {
  Json object = Json::object();
  for (const FieldReader& field : field_readers()) {
    if (const toml::node* node = table.get(field.key)) object[std::string(field.key)] = toml_value_to_json(*node);
  }
  return object;
}

/// Checks and reads a configuration mapping; the error is the reader's complaint. A null value
/// (YAML and JSON only) counts as an absent key.
Result<NbweaverConfig, std::string> read_config_object(const Json& document) {
  // Catches documents that parse but are lists, plain values or, for YAML, empty. An empty TOML
  // file passes, because it parses to an empty table.
  if (!document.is_object()) return fail(std::string("invalid type: expected a mapping at the top level"));
  NbweaverConfig config;
  for (const FieldReader& field : field_readers()) {
    auto it = document.find(std::string(field.key));
    if (it == document.end() || it->is_null()) continue;
    // The first misfit drops the partly filled record, so one wrong value voids the whole file.
    if (auto expected = field.read(*it, config)) {
      return fail("invalid type for `" + std::string(field.key) + "`: expected " + std::string(*expected));
    }
  }
  return config;
}

// Nothing is put between the message and the path, so `message` has to end with its own separator,
// as "No [tool] section in " does.
ConfigError config_error(std::string_view message, const std::string& path, std::string cause = {}) {
  return ConfigError{std::string(message) + path, std::move(cause)};
}

/// The configuration mapping of a TOML file as JSON; a pyproject file contributes its
/// [tool.nbweaver] table only.
Result<Json, ConfigError> toml_document(const std::string& path, std::string_view text) {
  auto table = parse_toml(text);
  if (!table.ok()) return fail(config_error("Cannot parse TOML config file: ", path, table.error()));
  if (!path.ends_with(kPyproject)) return toml_table_to_json(*table);
  const toml::table* tool = table->get_as<toml::table>("tool");
  // load_config_file can be given a path that the search never checked, so the absence of either
  // table is reported here and not taken for granted.
  if (!tool) return fail(config_error("No [tool] section in ", path));
  const toml::table* section = tool->get_as<toml::table>("nbweaver");
  if (!section) return fail(config_error("No [tool.nbweaver] section in ", path));
  return toml_table_to_json(*section);
}

// Brings the syntaxes to one form. TOML arrives already cut down to the known keys, while YAML and
// JSON arrive whole; read_config_object looks up known keys only, so the difference has no effect.
Result<Json, ConfigError> parse_config_document(const std::string& path, std::string_view text) {
  switch (syntax_of(path)) {
    case Syntax::Toml: return toml_document(path, text);
    case Syntax::Yaml: {
      auto doc = parse_yaml(text);
      if (!doc.ok()) return fail(config_error("Cannot parse YAML config file: ", path, doc.error().message));
      return std::move(doc).value();
    }
    case Syntax::Json: {
      auto doc = parse_json(text);
      if (!doc.ok()) return fail(config_error("Cannot parse JSON config file: ", path, doc.error()));
      return std::move(doc).value();
    }
    case Syntax::Unsupported: break;
  }
  return fail(config_error("Unsupported config file format: ", path));
}

}  // namespace

ConfigEnvironment ConfigEnvironment::from_process() {
  ConfigEnvironment env;
  for (const char* name : kWatchedVariables) {
    const char* value = ::getenv(name);
    // A value that is not UTF-8 counts as unset as a whole, so the next fallback variable applies
    // even if just one entry of a list was bad.
    if (value && is_valid_utf8(value)) env.variables.emplace(name, value);
  }
  char cwd[PATH_MAX];
  // getcwd fails when the folder has been removed or its path does not fit the buffer. The field
  // then stays empty and only absolute paths can be searched.
  if (::getcwd(cwd, sizeof cwd)) env.working_directory = std::string(cwd);
  return env;
}

// The returned view points into the map, so it must not outlive the environment or a change to
// that variable. The map's transparent comparison allows the lookup without building a string.
std::optional<std::string_view> ConfigEnvironment::get(std::string_view name) const {
  auto it = variables.find(name);
  if (it == variables.end()) return std::nullopt;
  return std::string_view(it->second);
}

// The order is the priority within one folder: plain names, then dotted ones, and the shared
// pyproject.toml last.
const std::vector<std::string_view>& config_file_names() {
  static const std::vector<std::string_view> names = {
      "nbweaver",       "nbweaver.toml", "nbweaver.yml",   "nbweaver.yaml",  "nbweaver.json", ".nbweaver",
      ".nbweaver.toml", ".nbweaver.yml", ".nbweaver.yaml", ".nbweaver.json", kPyproject,
  };
  return names;
}

std::optional<std::string> find_config_file(const std::string& notebook_path, const ConfigEnvironment& env) {
  auto absolute = absolute_path(notebook_path, env);
  if (!absolute) return std::nullopt;
  // Anything but a regular file is itself the first folder tried. For a missing "/p/nb.ipynb" that
  // probe finds no folder and the walk moves on to "/p", so an unsaved notebook gets the same
  // answer as a saved one.
  std::optional<std::string> dir = is_regular_file(*absolute)
                                       ? parent_directory(without_trailing_slashes(*absolute))
                                       : std::optional<std::string>(without_trailing_slashes(*absolute));
  const std::vector<std::string> ceilings = ceiling_directories(env);
  while (dir) {
    // Probing before the ceiling test means that the ceiling folder itself is still searched; only
    // its parents are cut off.
    if (auto found = probe_directory(*dir)) return found;
    // Returns instead of leaving the loop, so a ceiling also rules out the user and system
    // folders. Running past the root leaves the loop and does reach them.
    if (is_ceiling(*dir, ceilings)) return std::nullopt;
    auto parent = parent_directory(*dir);
    if (!parent) break;
    dir = std::move(parent);
  }
  return search_global_directories(env);
}

Result<NbweaverConfig, ConfigError> load_config_file(const std::string& path) {
  auto text = read_config_text(path);
  if (!text.ok()) return fail(config_error("Cannot read config file: ", path, text.error()));
  return parse_config_text(path, *text);
}

Result<NbweaverConfig, ConfigError> parse_config_text(const std::string& path, std::string_view text) {
  // Comes before the choice of syntax, so the parsers only get valid UTF-8, and bad bytes are
  // reported as a reading error even under an unsupported name.
  if (!is_valid_utf8(text)) {
    return fail(config_error("Cannot read config file: ", path, "stream did not contain valid UTF-8"));
  }
  auto document = parse_config_document(path, text);
  // This error already carries its message and path, whereas read_config_object returns bare text
  // that still has to be wrapped.
  if (!document.ok()) return fail(std::move(document).error());
  auto config = read_config_object(*document);
  if (!config.ok()) return fail(config_error("Invalid Nbweaver configuration in ", path, config.error()));
  return std::move(config).value();
}

Result<std::optional<NbweaverConfig>, ConfigError> load_config_for(const std::string& notebook_path,
                                                                   const ConfigEnvironment& env) {
  auto found = find_config_file(notebook_path, env);
  // Finding nothing is a normal outcome: a successful result around an empty optional, kept apart
  // from an error.
  if (!found) return std::optional<NbweaverConfig>();
  if (auto absolute = absolute_path(notebook_path, env); absolute && is_regular_file(*absolute)) {
    auto notebook = canonical_path(*absolute);
    // Canonical forms make a link or a "./" spelling match the file it stands for. The first test
    // is needed because two paths that cannot be resolved would compare as equal empty optionals.
    if (notebook && notebook == canonical_path(*found)) return std::optional<NbweaverConfig>();
  }
  auto config = load_config_file(*found);
  if (!config.ok()) return fail(std::move(config).error());
  return std::optional<NbweaverConfig>(std::move(config).value());
}

FormatSpec config_format_options(const NbweaverConfig& config) {
  FormatSpec options;
  auto set_text = [&](std::string_view key, const std::optional<std::string>& value,
                      const std::optional<std::string>& fallback) {
    // Presence decides, not content: an empty string in the specific key still wins over its
    // default_ counterpart.
    if (value) {
      options.emplace(std::string(key), *value);
    } else if (fallback) {
      options.emplace(std::string(key), *fallback);
    }
  };
  auto set_bool = [&](std::string_view key, const std::optional<bool>& value) {
    // An explicit false is stored as well, so it stays distinguishable from a key that was never
    // set.
    if (value) options.emplace(std::string(key), *value);
  };
  set_text("notebook_metadata_filter", config.notebook_metadata_filter, config.default_notebook_metadata_filter);
  set_text("cell_metadata_filter", config.cell_metadata_filter, config.default_cell_metadata_filter);
  set_text("root_level_metadata_filter", config.root_level_metadata_filter, std::nullopt);
  set_text("cell_markers", config.cell_markers, config.default_cell_markers);
  set_text("custom_cell_magics", config.custom_cell_magics, std::nullopt);
  set_bool("comment_magics", config.comment_magics);
  set_bool("hide_notebook_metadata", config.hide_notebook_metadata);
  set_bool("root_level_metadata_as_raw_cell", config.root_level_metadata_as_raw_cell);
  set_bool("split_at_heading", config.split_at_heading);
  set_bool("doxygen_equation_markers", config.doxygen_equation_markers);
  // The one entry whose option name differs from its configuration key.
  set_bool("rst2md", config.sphinx_convert_rst2md);
  return options;
}

}  // namespace nbw
