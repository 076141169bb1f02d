// Matching the cells of a text notebook with the cells of an existing notebook whose outputs they take.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/notebook.h"

namespace nbw {

/// `source` without tabs, line feeds, spaces, quotes, apostrophes, parentheses, commas and
/// backslashes, so that re-quoting a string or re-spacing a call does not hide a cell's identity.
std::string normalise_cell_source(std::string_view source);

/// For each cell of `text`, the index of the cell of `notebook` it is matched with, or nothing.
/// No index is used twice and matched cells have the same type. Cells are matched, in four passes,
/// by equal normalised sources in order, then equal sources anywhere, then a notebook source ending
/// with the text source, then by position right after the previous match. Near-linear in the
/// number of cells (hashing, a sorted suffix index), never a scan of every pair.
std::vector<std::optional<size_t>> match_text_cells(const std::vector<Cell>& text, const std::vector<Cell>& notebook);

}  // namespace nbw
