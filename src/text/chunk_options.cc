#include "text/chunk_options.h"

#include <algorithm>
#include <cmath>

#include "model/json_io.h"
#include "text/cell_options.h"
#include "text/option_text.h"
#include "util/utf8.h"

namespace nbw {

using option_text::Budget;
using option_text::can_start_json;
using option_text::is_quoted;
using option_text::read_float;
using option_text::read_integer;
using option_text::read_json;
using option_text::scan_top_level;
using option_text::trim;
using option_text::unquote;

namespace {

// The value of one `name=value` chunk option, R literals turned into JSON values.
Json chunk_option_value(std::string_view value) {
  if (value == "TRUE" || value == "T") return Json(true);
  if (value == "FALSE" || value == "F") return Json(false);
  Budget budget(value.size());
  // A double-quoted text with backslash escapes is read the way R reads it (the escapes JSON
  // shares with R), which is how texts holding line breaks or both quote kinds are written.
  if (value.starts_with('"') && value.find('\\') != std::string_view::npos) {
    if (auto text = read_json(value, budget); text && text->is_string()) return std::move(*text);
  }
  if (is_quoted(value)) return Json(std::string(unquote(value)));
  if ((value.starts_with("c(") || value.starts_with("list(")) && value.ends_with(")")) {
    const size_t open = value.find('(');
    std::string list = "[";
    list += value.substr(open + 1, value.size() - open - 2);
    list += "]";
    if (auto json = read_json(list, budget)) return std::move(*json);
  }
  if (auto integer = read_integer(value)) return Json(*integer);
  // R's Inf and NaN are R code, not numbers JSON could hold: only decimal notation counts.
  if (auto number = read_float(value, false); number && std::isfinite(*number)) return Json(*number);
  if (!value.empty() && can_start_json(value.front())) {
    if (auto json = read_json(value, budget)) return std::move(*json);
  }
  return Json("#R_CODE#" + std::string(value));
}

// "`name` = value", R's way to name an option with any characters: the name (escapes read as in a
// JSON text) and the value text; nullopt for any other piece.
std::optional<std::pair<std::string, std::string_view>> backquoted_option(std::string_view option) {
  option = trim(option);
  if (!option.starts_with('`')) return std::nullopt;
  size_t close = 1;
  while (close < option.size() && option[close] != '`') close += option[close] == '\\' ? 2 : 1;
  if (close >= option.size()) return std::nullopt;
  const std::string_view after = trim(option.substr(close + 1));
  if (!after.starts_with('=')) return std::nullopt;
  const std::string_view inside = option.substr(1, close - 1);
  std::string name(inside);
  if (inside.find('\\') != std::string_view::npos) {
    Budget budget(inside.size() + 2);
    if (auto text = read_json("\"" + name + "\"", budget); text && text->is_string()) name = text->get<std::string>();
  }
  return std::pair{std::move(name), after.substr(1)};
}

// An option name the chunk reader takes back as written between the separators: no character
// that quotes, brackets, separates or assigns, no control character, no white space it trims.
bool is_plain_chunk_key(std::string_view key) {
  if (key.empty() || trim(key).size() != key.size()) return false;
  return std::none_of(key.begin(), key.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f ||
           std::string_view("=,\"'`()[]{}").find(c) != std::string_view::npos;
  });
}

constexpr std::string_view kWolfram = "wolfram language";

// The two-word language is a whole word: "wolfram language=..." is the language "wolfram" with an
// option, as the writer writes it.
bool starts_with_two_word_language(std::string_view t) {
  return t.starts_with(kWolfram) &&
         (t.size() == kWolfram.size() || std::string_view(" ,").find(t[kWolfram.size()]) != std::string_view::npos);
}

}  // namespace

ChunkOptions parse_chunk_options(std::string_view text) {
  const std::string_view t = trim(text);
  ChunkOptions chunk;
  std::string_view rest;
  if (starts_with_two_word_language(t)) {
    chunk.language = std::string(kWolfram);
    rest = t.substr(kWolfram.size());
  } else {
    const size_t end = t.find_first_of(" ,");
    chunk.language = std::string(t.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : t.substr(end);
  }
  while (!chunk.language.empty() && chunk.language.back() == ',') chunk.language.pop_back();
  if (chunk.language == "r") chunk.language = "R";
  rest.remove_prefix(std::min(rest.find_first_not_of(", "), rest.size()));

  Json& metadata = chunk.metadata;
  bool named = false;
  auto on_option = [&](std::string_view option) {
    // An empty option (a doubled or trailing comma) names nothing.
    if (trim(option).empty()) return true;
    if (std::optional<std::pair<std::string, std::string_view>> pair = backquoted_option(option)) {
      metadata[std::move(pair->first)] = chunk_option_value(trim(pair->second));
      return true;
    }
    const size_t eq = option.find('=');
    const std::string_view name = eq == std::string_view::npos ? std::string_view() : trim(option.substr(0, eq));
    const std::string_view value = trim(eq == std::string_view::npos ? option : option.substr(eq + 1));
    if (name.empty() && !named) {
      metadata["name"] = std::string(value);
      named = true;
    } else {
      metadata[std::string(name)] = chunk_option_value(value);
    }
    return true;
  };
  scan_top_level(rest, nullptr, on_option, /*backquotes=*/true);

  if (metadata.contains("eval") && !is_cell_active(".Rmd", metadata, true)) metadata.erase("eval");
  if (auto language = metadata.find("language"); language != metadata.end() && language->is_string()) {
    chunk.language = language->get<std::string>();
    metadata.erase(language);
  }
  return chunk;
}

namespace {

// A text that plain quotes cannot carry in a one-line chunk header: a line break or another
// control character, both quote kinds, or a backslash (which reads as an escape).
bool needs_escapes_in_chunk(std::string_view s) {
  bool control = std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  bool both_quotes = s.find('"') != std::string_view::npos && s.find('\'') != std::string_view::npos;
  return control || both_quotes || s.find('\\') != std::string_view::npos;
}

// A chunk name that reads back as the name when written bare after the language: the reader takes
// the first piece without "=" as the name, so the name must hold no "=", nothing that opens a
// quote (a backquote too) or a bracket or separates pieces, and no space it would trim.
bool is_bare_chunk_name(std::string_view s) {
  if (s.empty() || s.starts_with("#R_CODE#") || trim(s).size() != s.size()) return false;
  return std::none_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("=,\"'`()[]{}\\").find(c) != std::string_view::npos;
  });
}

// True when `code` reads back from a chunk header as this R code: one option value that leaves no
// quote or bracket open (an open one would take the options after it) and that no other value form
// claims first.
bool reads_back_as_r_code(std::string_view code) {
  if (code.empty() || trim(code).size() != code.size()) return false;
  if (std::any_of(code.begin(), code.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) return false;
  // A piece shorter than the code means a comma outside quotes and brackets split it.
  const option_text::TopLevelScan scan = scan_top_level(
      code, nullptr, [&](std::string_view piece) { return piece.size() == code.size(); }, true);
  if (!scan.finished || !scan.closed) return false;
  const Json back = chunk_option_value(code);
  return back.is_string() && back.get_ref<const std::string&>().size() == code.size() + 8 &&
         std::string_view(back.get_ref<const std::string&>()).substr(8) == code;
}

// A language the reader takes back from the front of the header: one piece up to the first space
// or comma, with nothing it would trim or strip, or the one two-word language it knows.
bool is_bare_chunk_language(std::string_view lowered) {
  if (lowered.starts_with(kWolfram)) return lowered == kWolfram;
  if (lowered.empty() || trim(lowered).size() != lowered.size()) return false;
  return std::none_of(lowered.begin(), lowered.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ' || c == ','; });
}

}  // namespace

std::string format_chunk_options(std::optional<std::string_view> language, const Json& metadata) {
  std::string out = language ? to_lower(*language) : std::string("r");
  const Json empty = Json::object();
  const Json* given = metadata.is_object() ? &metadata : &empty;
  // A language the front of the header cannot carry goes with the options, as language="...", which
  // the reader takes as the language, its case kept (unless the metadata names one itself).
  Json with_language;
  if (language && !language->empty() && !is_bare_chunk_language(out) && !given->contains("language")) {
    with_language = *given;
    with_language["language"] = std::string(*language);
    given = &with_language;
    out = "r";
  }
  const Json& options = *given;
  auto name = options.find("name");
  // Any other name goes with the options, as name="...", which reads back the same; so does a
  // name after "wolfram" that the reader would take with it for the two-word language.
  const bool has_name = name != options.end() && name->is_string() &&
                        is_bare_chunk_name(name->get_ref<const std::string&>()) &&
                        !(out == "wolfram" && starts_with_two_word_language("wolfram " + name->get<std::string>()));
  if (has_name) {
    out += ' ';
    out += name->get_ref<const std::string&>();
    out += ',';
  }
  for (const auto& [raw_key, value] : options.items()) {
    if (has_name && raw_key == "name") continue;
    // A first key after "wolfram" that the reader would take with it for the two-word language
    // goes in backquotes too.
    const bool joins_language = out == "wolfram" && starts_with_two_word_language("wolfram " + raw_key);
    out += ' ';
    if (is_plain_chunk_key(raw_key) && !joins_language) {
      out += raw_key;
    } else {
      // Any other name goes in backquotes, escaped as a JSON text with no backquote left in it.
      std::string escaped;
      append_json_string(escaped, raw_key);
      out += '`';
      for (char c : std::string_view(escaped).substr(1, escaped.size() - 2)) {
        out += c == '`' ? std::string_view("\\u0060") : std::string_view(&c, 1);
      }
      out += '`';
    }
    out += '=';
    if (value.is_boolean()) {
      out += value.get<bool>() ? "TRUE" : "FALSE";
    } else if (value.is_string()) {
      const std::string& s = value.get_ref<const std::string&>();
      if (raw_key != "active" && s.starts_with("#R_CODE#") && reads_back_as_r_code(std::string_view(s).substr(8))) {
        out += std::string_view(s).substr(8);
      } else if (raw_key != "active" && s.starts_with("#R_CODE#")) {
        // Code that would not read back as one option goes as the text it is held as.
        append_json_string(out, s);
      } else if (needs_escapes_in_chunk(s) || (raw_key == "active" && s.find('"') != std::string::npos)) {
        // `active` stays in double quotes, escaped where plain ones would not hold it.
        append_json_string(out, s);
      } else if (raw_key != "active" && s.find('"') != std::string::npos) {
        out += '\'' + s + '\'';
      } else {
        out += '"' + s + '"';
      }
    } else if (value.is_array()) {
      // Items as JSON (texts in double quotes) so that the list reads back through c(...).
      out += "c(";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ", ";
        append_json_compact(out, value[i]);
      }
      out += ')';
    } else {
      append_json_compact(out, value);
    }
    out += ',';
  }
  if (!language && out.starts_with("r ")) out.erase(0, 2);
  while (!out.empty() && out.back() == ',') out.pop_back();
  // With an empty language, a leading comma keeps the first option from being read as the language.
  if (language && language->empty() && !trim(out).empty()) return "," + out;
  return std::string(trim(out));
}

}  // namespace nbw
