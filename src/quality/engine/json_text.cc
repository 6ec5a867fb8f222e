/*
 * Appends JSON text straight to a string, where an empty string means nothing was added yet and so
 * decides between the opening bracket and a separator. The setters return the builder for
 * chaining, and Done closes a copy.
 */
#include "quality/engine/json_text.h"

#include "pyfmt/pyfmt.h"
#include "quality/engine/counter.h"

namespace kdv::quality {

void JSONObject::key(std::string_view key) {
  text_ += text_.empty() ? "{" : ", ";
  text_ += pyfmt::Quote(key);
  text_ += ": ";
}

JSONObject& JSONObject::Str(std::string_view k, std::string_view value) {
  key(k);
  text_ += pyfmt::Quote(value);
  return *this;
}

JSONObject& JSONObject::Int(std::string_view k, int64_t value) {
  key(k);
  text_ += std::to_string(value);
  return *this;
}

JSONObject& JSONObject::Float(std::string_view k, double value) {
  key(k);
  AppendFloatJSON(text_, value);
  return *this;
}

JSONObject& JSONObject::Bool(std::string_view k, bool value) {
  key(k);
  text_ += value ? "true" : "false";
  return *this;
}

JSONObject& JSONObject::Raw(std::string_view k, std::string_view json) {
  key(k);
  text_ += json;
  return *this;
}

// The brace goes on a copy, so text_ stays open: more keys can follow and Done can be called
// again.
std::string JSONObject::Done() const { return text_.empty() ? "{}" : text_ + "}"; }

JSONList& JSONList::Raw(std::string_view json) {
  text_ += text_.empty() ? "[" : ", ";
  text_ += json;
  return *this;
}

std::string JSONList::Done() const { return text_.empty() ? "[]" : text_ + "]"; }

}  // namespace kdv::quality
