/*
 * Puts off parsing a JSON array until its values are needed, then replaces the text with them for
 * good. An unset `values_` means `text_` is current; const reads can make the switch, without a
 * lock.
 */
#include "model/lazy_json_array.h"

#include "model/json_io.h"

namespace nbw {

LazyJsonArray LazyJsonArray::from_text(std::string text) {
  auto buffer = std::make_shared<const std::string>(std::move(text));
  // The view stays valid when `buffer` is moved, since the string itself stays put.
  std::string_view whole = *buffer;
  return from_shared_text(std::move(buffer), whole);
}

LazyJsonArray LazyJsonArray::from_shared_text(std::shared_ptr<const void> buffer, std::string_view text) {
  LazyJsonArray a;
  a.buffer_ = std::move(buffer);
  a.text_ = text;
  // A default list counts as built and empty; unsetting `values_` makes the text current.
  a.values_.reset();
  return a;
}

const std::vector<Json>& LazyJsonArray::values() const {
  if (!values_) {
    Result<Json, std::string> parsed = parse_json(text_);
    // The text was validated when it was read, so building it can only fail for want of memory.
    if (!parsed || !parsed->is_array()) throw std::bad_alloc();
    // The text is dropped only once the values are stored, so a throw above leaves it intact.
    values_ = std::move(*parsed->get_ptr<Json::array_t*>());
    text_ = std::string_view();
    buffer_.reset();
  }
  return *values_;
}

std::vector<Json>& LazyJsonArray::values() {
  return const_cast<std::vector<Json>&>(static_cast<const LazyJsonArray&>(*this).values());
}

bool LazyJsonArray::operator==(const LazyJsonArray& other) const {
  // Different texts can still be equal, as [1] and [ 1 ] are, so both sides are then built.
  if (!values_ && !other.values_ && text_ == other.text_) return true;
  return values() == other.values();
}

}  // namespace nbw
