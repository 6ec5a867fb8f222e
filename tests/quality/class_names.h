// Spot classes and gates from their printed names, so that tables of test
// cases read as the report does.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "quality/engine/classes.h"

namespace kdv::quality {

inline SpotClass ClassNamed(std::string_view name) {
  for (size_t i = 0; i < kSpotClassNames.size(); ++i) {
    if (kSpotClassNames[i] == name) return static_cast<SpotClass>(i);
  }
  ADD_FAILURE() << "no spot class is named " << name;
  return SpotClass::kNotChecked;
}

// The empty name is no gate.
inline Gate GateNamed(std::string_view name) {
  for (size_t i = 0; i < kGateNames.size(); ++i) {
    if (kGateNames[i] == name) return static_cast<Gate>(i);
  }
  ADD_FAILURE() << "no gate is named " << name;
  return Gate::kNone;
}

}  // namespace kdv::quality
