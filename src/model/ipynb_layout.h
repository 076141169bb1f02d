// The two layouts an .ipynb file is written in: nbweaver's own, and the one Jupyter saves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/notebook.h"
#include "util/files.h"
#include "util/result.h"

namespace nbw {

/// How the JSON of an .ipynb file is laid out. Jupyter's layout is the one its nbformat library
/// writes on every save; rewriting a file in the layout it already has keeps version-control diffs
/// down to what really changed.
enum class IpynbLayout { Nbweaver, Jupyter };

/// "nbweaver" or "jupyter".
std::string_view ipynb_layout_name(IpynbLayout layout);

/// The layout called `name` ("nbweaver" or "jupyter"); none for any other text.
std::optional<IpynbLayout> parse_ipynb_layout(std::string_view name);

/// How many leading bytes of a file `detect_ipynb_layout` looks at.
inline constexpr size_t kIpynbLayoutProbeBytes = 4;

/// The layout of an ipynb text judged from its first bytes: Jupyter's when the opening brace is
/// followed by a line feed and a member indented by exactly one blank, nbweaver's otherwise.
IpynbLayout detect_ipynb_layout(std::string_view head);

/// The layout of the regular file at `path`; none when there is no such file or it cannot be read.
std::optional<IpynbLayout> existing_ipynb_layout(const std::string& path);

/// The notebook exactly as Jupyter saves it: one blank per level, every object's keys sorted, cell
/// sources, stream texts and the textual entries of output and attachment bundles as lists of
/// lines, transient keys (cell "trusted", notebook "signature" and "orig_nbformat*") left out, and
/// a final line feed. Cells lacking an id get the same fresh ids as in `write_ipynb`.
std::string write_ipynb_jupyter(const Notebook& nb);

/// Hands `write_ipynb_jupyter(nb)` to `sink`, cell by cell.
void write_ipynb_jupyter_pieces(PieceSink& sink, const Notebook& nb);

/// The notebook in `layout`: `write_ipynb` or `write_ipynb_jupyter`.
std::string write_ipynb(const Notebook& nb, IpynbLayout layout);

/// Writes `write_ipynb(nb, layout)` to `path` (atomic replace of an existing file, written as it is laid out).
Status<IoError> write_ipynb_file(const std::string& path, const Notebook& nb, IpynbLayout layout);

}  // namespace nbw
