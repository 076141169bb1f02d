// Placeholder until the text readers and writers land; removed by the text-core work.
#include "convert/read_text.h"
#include "convert/write_text.h"

namespace nbw {

Result<Notebook, NotebookError> read_notebook_text(std::string_view, std::string_view, std::vector<std::string>*) {
  return NotebookError::other("Reading text notebooks is not supported yet");
}

Result<std::string, NotebookError> write_notebook_text(const Notebook&, std::string_view, std::vector<std::string>*) {
  return NotebookError::other("Writing text notebooks is not supported yet");
}

Status<NotebookError> write_notebook_file(const Notebook&, const std::string&, std::optional<std::string_view>,
                                          std::vector<std::string>*) {
  return NotebookError::other("Writing text notebooks is not supported yet");
}

}  // namespace nbw
