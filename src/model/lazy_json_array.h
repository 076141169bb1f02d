// A JSON array kept as the validated text it was read from until someone looks inside.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"

namespace nbw {

/// A list of JSON values that may still be the text of a JSON array. Reading a notebook keeps cell
/// outputs this way: converting to text never builds them, and writing them back copies the text.
class LazyJsonArray {
 public:
  /// An empty list.
  LazyJsonArray() = default;

  /// The list of `values`.
  LazyJsonArray(std::vector<Json> values) : values_(std::move(values)) {}  // NOLINT: implicit on purpose

  /// The list that `text`, a non-empty JSON array already validated as the reader does, stands for.
  static LazyJsonArray from_text(std::string text);

  /// Same, for `text` lying inside `buffer`, which the list keeps alive instead of copying the text.
  static LazyJsonArray from_shared_text(std::shared_ptr<const void> buffer, std::string_view text);

  /// The text of the array while its values have not been built; none after that.
  std::optional<std::string_view> text() const {
    if (values_) return std::nullopt;
    return text_;
  }

  /// True when there are no values (an array kept as text is never empty).
  bool empty() const { return values_ ? values_->empty() : false; }

  /// The values, built from the text on first use.
  const std::vector<Json>& values() const;

  /// The values for changing; the text is dropped.
  std::vector<Json>& values();

  /// The number of values.
  size_t size() const { return values().size(); }

  /// The value at `i`.
  const Json& operator[](size_t i) const { return values()[i]; }

  /// The value at `i`, for changing.
  Json& operator[](size_t i) { return values()[i]; }

  /// Iteration over the values.
  std::vector<Json>::const_iterator begin() const { return values().begin(); }
  std::vector<Json>::const_iterator end() const { return values().end(); }

  /// Removes every value.
  void clear() { *this = LazyJsonArray(); }

  /// Equal values (the same text is the same values without building them).
  bool operator==(const LazyJsonArray& other) const;

 private:
  mutable std::shared_ptr<const void> buffer_;  // holds `text_`
  mutable std::string_view text_;
  mutable std::optional<std::vector<Json>> values_ = std::vector<Json>{};
};

}  // namespace nbw
