// The ordered value: lookups, truth and the words a value prints as.
#include <charconv>
#include <string>
#include <system_error>

#include "pyfmt/pyfmt.h"

namespace kdv::pyfmt {

const Value& Value::Get(std::string_view key) const {
  static const Value missing;
  const int i = index(key);
  return i < 0 ? missing : Vals[static_cast<size_t>(i)];
}

int Value::index(std::string_view key) const {
  if (Kind != pyfmt::Kind::kObject) return -1;
  for (size_t i = 0; i < Keys.size(); ++i) {
    if (Keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

bool Value::Truthy() const {
  switch (Kind) {
    case pyfmt::Kind::kNull:
      return false;
    case pyfmt::Kind::kBool:
      return Bool;
    case pyfmt::Kind::kNumber: {
      double x = 0;
      const auto [ptr, ec] = std::from_chars(Num.data(), Num.data() + Num.size(), x);
      // Out of range: pyNumber keeps the text of a number too large to read (not
      // 0) and prints one too small to tell from zero as a zero.
      if (ptr != Num.data() + Num.size()) return false;
      if (ec == std::errc::result_out_of_range) return pyNumber(Num) == Num;
      return ec == std::errc() && x != 0;
    }
    case pyfmt::Kind::kString:
      return !Str.empty();
    case pyfmt::Kind::kList:
    case pyfmt::Kind::kObject:
      return !Vals.empty();
  }
  return false;
}

std::string Value::Text(std::string_view def) const {
  if (!exists) return std::string(def);
  switch (Kind) {
    case pyfmt::Kind::kNull:
      return "None";
    case pyfmt::Kind::kBool:
      return Bool ? "True" : "False";
    case pyfmt::Kind::kNumber:
      return pyNumber(Num);
    case pyfmt::Kind::kString:
      return Str;
    case pyfmt::Kind::kList:
    case pyfmt::Kind::kObject:
      return Dumps(*this, -1);
  }
  return std::string(def);
}

std::string Value::Or(std::string_view def) const {
  return Truthy() ? Text(def) : std::string(def);
}

}  // namespace kdv::pyfmt
