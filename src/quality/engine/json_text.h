// The JSON text of the engine's records, written by hand so that keys keep the
// order the report format fixes, with the same separators and number forms as
// Counter and Fields (", ", ": ", floatJSON).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kdv::quality {

// Builds one JSON object, key by key, in the order the keys are given.
class JSONObject {
 public:
  JSONObject& Str(std::string_view key, std::string_view value);
  JSONObject& Int(std::string_view key, int64_t value);
  JSONObject& Float(std::string_view key, double value);
  JSONObject& Bool(std::string_view key, bool value);
  // `json` is already JSON text (an object, a list, null).
  JSONObject& Raw(std::string_view key, std::string_view json);
  // The finished object; {} when no key was added.
  std::string Done() const;

 private:
  void key(std::string_view key);
  std::string text_;
};

// Builds one JSON list of items that are already JSON text.
class JSONList {
 public:
  JSONList& Raw(std::string_view json);
  // The finished list; [] when empty.
  std::string Done() const;

 private:
  std::string text_;
};

}  // namespace kdv::quality
